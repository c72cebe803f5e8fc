/*
 * Keeps COM initialisation and its release paired through one flag.
 */
#include "com/services.h"

#include <windows.h>

#include <ole2.h>

namespace com {

namespace {
bool g_started = false;
} // namespace

ole::Status startServices() {
    if (g_started) {
        return ole::status::kFalse;
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE counts as success too, since COM requires a CoUninitialize for it.
    g_started = SUCCEEDED(hr);
    return static_cast<ole::Status>(hr);
}

void stopServices() {
    if (g_started) {
        g_started = false;
        CoUninitialize();
    }
}

} // namespace com
