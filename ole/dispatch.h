#pragma once
// The reference-counted object interface and the dispatch interface: member lookup by name and invoke
// with an argument list stored last-first.

#include "ole/guid.h"
#include "ole/status.h"
#include "ole/string.h"
#include "ole/variant.h"

#include <cstdint>

namespace ole {

using DispId = std::int32_t;
constexpr DispId kDispIdUnknown = -1;
constexpr DispId kDispIdPropertyPut = -3; // names the value written by a property put

using LocaleId = std::uint32_t;
constexpr LocaleId kUserDefaultLocale = 0x0400;
// The locale identifier of the calling thread.
LocaleId threadLocale();

namespace invoke {
constexpr std::uint16_t kMethod = 1;
constexpr std::uint16_t kPropertyGet = 2;
constexpr std::uint16_t kPropertyPut = 4;
constexpr std::uint16_t kPropertyPutRef = 8;
} // namespace invoke

class Unknown {
public:
    virtual Status queryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

protected:
    virtual ~Unknown() = default;
};

struct DispParams {
    Variant* args = nullptr; // last position first
    DispId* namedArgs = nullptr;
    std::uint32_t argCount = 0;
    std::uint32_t namedCount = 0;
};

// Filled by the server when invoke returns kException; the caller frees the strings (clearExcepInfo).
struct ExcepInfo {
    std::uint16_t code = 0;
    AutoString source = nullptr;
    AutoString description = nullptr;
    AutoString helpFile = nullptr;
    std::uint32_t helpContext = 0;
    Status scode = 0;
};
void clearExcepInfo(ExcepInfo& info);

class Dispatch : public Unknown {
public:
    virtual Status getIDsOfNames(const Guid& iid, const OleChar* const* names, std::uint32_t count, LocaleId locale,
                                 DispId* ids) = 0;
    virtual Status invoke(DispId member, const Guid& iid, LocaleId locale, std::uint16_t flags, DispParams& params,
                          Variant* result, ExcepInfo* exception, std::uint32_t* argumentError) = 0;
};

} // namespace ole
