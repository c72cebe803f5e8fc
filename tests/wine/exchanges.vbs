' A Windows scripting client that no one here wrote (the system's VBScript engine) drives drawhost.exe:
' a few of drawlink's exchanges, AddLine with VBScript's own arrays, geometry reads. Each line it
' echoes is checked by drawhost_wine_test.py (VBScript case); drawhost.exe's console answers GetPoint.
' Wine 8's VBScript cannot index an array of doubles it gets back (UBound and pt(0) fail, TypeName says
' "Variant()"), so such results are only passed back to drawhost here, and lengths are read instead (in units of
' 1/10000: its Round ignores the digits asked for).
Set app = CreateObject("AutoCAD.Application")
Set doc = app.ActiveDocument
doc.Utility.Prompt "Press any key..."
pt = doc.Utility.GetPoint(, "Pick a point: ")
WScript.Echo "picked " & TypeName(pt)
Dim p1(2), p2(2)
p1(0) = 1.5 : p1(1) = 2 : p1(2) = 0
p2(0) = 10 : p2(1) = 20.5 : p2(2) = 0
Set ln = doc.ModelSpace.AddLine(p1, p2)
WScript.Echo "added " & ln.ObjectName & " of length " & Int(ln.Length * 10000)
WScript.Echo "after the call " & p1(0) & " " & p1(1) & " " & p2(1)
Set picked = doc.ModelSpace.AddLine(pt, p2)
WScript.Echo "from the picked point " & Int(picked.Length * 10000)
Set ss = doc.SelectionSets.Add("ScriptSet")
ss.SelectAtPoint Array(5.75, 11.25, 0)
WScript.Echo "selected " & ss.Count & " " & ss.Item(0).ObjectName & " " & (ss.Item(0).Handle = ln.Handle)
WScript.Echo "colour " & ln.Color
