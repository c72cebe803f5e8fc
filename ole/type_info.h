#pragma once
// Type information: what an object kind offers, member by member, in the terms of the dispatch
// interface (ids, invoke kinds, automation type codes). A server hands the same description to every
// transport: the bus (org.drawlink.Dispatch1.GetTypeInfo) and the system's type information on Windows.

#include "ole/dispatch.h"
#include "ole/variant.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ole {

// The invoke kinds a member accepts, as a bit set of the invoke flags (invoke::kMethod, ...).
using InvokeKinds = std::uint16_t;

enum class Optional : std::uint8_t { No, Yes };

struct ParamDescription {
    std::string name;
    VarType type = vt::kVariant; // the type code it is sent as; 0x400C for one the member writes through
    Optional optional = Optional::No;
};

struct MemberDescription {
    DispId id = kDispIdUnknown;
    std::string name;
    InvokeKinds kinds = invoke::kMethod;
    std::vector<ParamDescription> params; // in call order; optional ones last
    VarType result = vt::kVoid;           // vt::kVoid for none
    std::string help;                     // one line
};

struct TypeDescription {
    std::string kind; // the object kind's name: "Document", "Layer", ...
    std::string help; // one line: what an object of the kind stands for
    std::vector<MemberDescription> members;
};

// The member called `name` (ASCII case ignored, as member lookup does); null when there is none.
const MemberDescription* findMember(const TypeDescription& type, std::string_view name);
const MemberDescription* findMember(const TypeDescription& type, DispId id);

// Why a description cannot be served (empty: it can): a repeated id or name, an id below 1, no
// invoke kind or an unknown one, a required parameter after an optional one, an empty name.
std::string descriptionProblem(const TypeDescription& type);

} // namespace ole
