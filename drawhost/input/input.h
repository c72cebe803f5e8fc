#pragma once
// drawhost_input: how drawhost asks for input, for a person and for a script alike.
//
//   command_language.h  parsing one typed line: points, numbers, integers, keywords, selection words
//   drafting.h          ortho, polar and grid snap: how a picked point is adjusted
//   osnap.h             object snaps: endpoint, midpoint, centre, ... of the entities in the pick box
//   request.h           InputRequest: one request's steps, answers and result (Qt-free)
//   session.h           InputSession: history, queued input lines, the modal run, cancel
//   text_case.h         letter case for keywords, from the platform's tables
//
// Each edition's half, included by its program: linux/qt_loop.h (QtInputLoop, the nested event loop
// the session waits in; linux/text_case.cpp, Qt's letter case) and win32/win_loop.h (WinInputLoop, the
// message pump; win32/text_case.cpp, the system's letter case).

#include "drawhost/input/command_language.h"
#include "drawhost/input/drafting.h"
#include "drawhost/input/request.h"
#include "drawhost/input/session.h"
#include "drawhost/input/text_case.h"
