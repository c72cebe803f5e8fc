#pragma once
// Module Unit1: the main window TForm1, with its creation handler FormCreate and the eleven scenario
// handlers. The handlers are one source for both front ends (ui::ScenarioForm, ui/form.h); each
// front end declares TForm1 on top of them:
//   ui/linux/form1.h  Qt Widgets, laid out in ui/linux/Form1.ui (Linux)
//   ui/win32/form1.h  the Win32 window (Windows)
//
// The handlers are defined by module:
//   Unit1.cpp          FormCreate (the attach to the running host)
//   user_input.cpp     btnPromptClick ... btnGetEntityClick
//   selection_sets.cpp btnSelectOnScreenClick ... btnSelectByPolygonClick

#include "ui/form.h"
