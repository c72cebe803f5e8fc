#pragma once
// 128-bit class and interface identifiers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ole {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string toString(const Guid& id);
// The 32 hex digits alone, upper case, no braces or dashes.
std::string toHexDigits(const Guid& id);
// Accepts the braced form, either case; nullopt for anything else.
std::optional<Guid> parseGuid(std::string_view text);

inline constexpr Guid kNullId{};
inline constexpr Guid kUnknownInterfaceId{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kDispatchInterfaceId{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

} // namespace ole
