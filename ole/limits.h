#pragma once
// The sizes one call may carry, the same on every edition. They are the session bus's own (a daemon
// drops a connection that sends past them): the Linux edition's wire measures against them
// (bus/wire.h), and the Windows edition's crossing of the system's values (com/convert.cpp) refuses a
// text past them, so a text that one edition refuses the other refuses too.

#include <cstddef>

namespace ole {

inline constexpr std::size_t kMaxMessageBytes = std::size_t{128} * 1024 * 1024;
inline constexpr std::size_t kMaxArrayBytes = std::size_t{64} * 1024 * 1024;
// A text's UTF-16 code units travel as one array.
inline constexpr std::size_t kMaxTextUnits = kMaxArrayBytes / sizeof(char16_t);

} // namespace ole
