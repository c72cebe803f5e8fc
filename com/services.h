#pragma once
// The automation services on Windows: COM for the one user-interface thread, as a single-threaded
// apartment. Every proxy and every served object of the process lives in that apartment.

#include "ole/status.h"

namespace com {

// CoInitializeEx, apartment-threaded. The status is returned for those who want it; a failure is
// remembered so that stopServices() leaves COM alone. Starting twice returns kFalse and needs no second
// stop.
ole::Status startServices();

// CoUninitialize, when startServices() succeeded; otherwise nothing.
void stopServices();

} // namespace com
