#pragma once
// What com/ offers: the automation services of Windows (COM), in the same shape as bus/ on Linux, so the
// front end and drawhost swap one for the other.
//
//   com/services.h  start/stop: the apartment of the user-interface thread
//   com/attach.h    the attach: ProgID -> class id -> running object -> dispatch interface
//   com/proxy.h     ole::Dispatch over a system IDispatch (the client side)
//   com/server.h    a system IDispatch over an ole::Dispatch, the running-object table, the class
//                   factory and the class registration (the server side)
//
// The program keeps its own ole:: values on Windows too; com/ converts them to and from the system's
// VARIANT, BSTR and SAFEARRAY once, at the IDispatch edge (com/convert.h).

#include "com/attach.h"
#include "com/proxy.h"
#include "com/server.h"
#include "com/services.h"
