#pragma once
// Module Unit1: the main window TForm1, with its creation handler FormCreate and the eleven scenario
// handlers. The handlers are one source for both front ends; the class is declared by the front end
// this build has:
//   ui/qt/form1.h     Qt Widgets, laid out in ui/Form1.ui (Linux)
//   ui/win32/form1.h  the Win32 window (Windows)
//
// The handlers are defined by module:
//   Unit1.cpp          FormCreate (the attach to the running host)
//   user_input.cpp     btnPromptClick ... btnGetEntityClick
//   selection_sets.cpp btnSelectOnScreenClick ... btnSelectByPolygonClick

#if defined(_WIN32)
#include "ui/win32/form1.h"
#else
#include "ui/qt/form1.h"
#endif
