#pragma once
// drawhost_objects: the served object model and its call log.
//
//   host_model.h  HostModel: the dispatch objects over one drawing, selection sets, Describe
//   call_log.h    CallLog: one JSON record per request received, with observers

#include "drawhost/objects/call_log.h"
#include "drawhost/objects/host_model.h"
