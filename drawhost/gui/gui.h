#pragma once
// drawhost_gui: drawhost's desktop window (Qt Widgets).
//
//   window.h          runWindow: the entry the program calls without --headless; HostBinding
//   main_window.h     MainWindow: canvas, command line, call-log panel, status bar, File and View menus
//   canvas.h          Canvas: the drawing view, pan and zoom, mouse answers to input requests
//   command_line.h    CommandLine: history, prompt and input line, keyword buttons
//   call_log_model.h  CallLogModel: the call log as a table
//   layers_panel.h    LayersPanel: the layer table, edited in place
//   properties_panel.h PropertiesPanel: the selection's properties, edited in place
//   renderer.h        Renderer: a drawing into an image through a view, drawingExtents
//   view_transform.h  ViewTransform: drawing <-> screen coordinates, zoom and pan
//   palette.h         the 256 colour numbers as screen colours
//   dialogs.h         Dialogs: file questions and error boxes behind a seam for tests

#include "drawhost/gui/call_log_model.h"
#include "drawhost/gui/canvas.h"
#include "drawhost/gui/command_line.h"
#include "drawhost/gui/dialogs.h"
#include "drawhost/gui/main_window.h"
#include "drawhost/gui/palette.h"
#include "drawhost/gui/renderer.h"
#include "drawhost/gui/view_transform.h"
#include "drawhost/gui/window.h"
