/*
 * Answers threadLocale with the calling thread's locale as Windows reports it.
 */
#include "ole/dispatch.h"

#include <windows.h>

namespace ole {

LocaleId threadLocale() { return GetThreadLocale(); }

} // namespace ole
