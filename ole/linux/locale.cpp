#include "ole/dispatch.h"

namespace ole {

// No per-thread locale here: calls carry the user's default.
LocaleId threadLocale() { return kUserDefaultLocale; }

} // namespace ole
