#pragma once
// drawhost_io: drawings in and out of the drawing model.
//
//   dxf.h     readDxf / writeDxf
//   sample.h  the built-in sample drawing

#include "drawhost/io/dxf.h"
#include "drawhost/io/sample.h"
