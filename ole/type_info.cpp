/*
 * Finds members of a type description and decides whether the description can be served. Both
 * lookups scan the members in order and return the first match as a pointer into the caller's
 * vector, so it holds only while that vector is unchanged. descriptionProblem tests each member
 * alone, then against the ids and names before it, and stops at the first problem.
 */
#include "ole/type_info.h"

#include "ole/string.h"

#include <set>

namespace ole {

const MemberDescription* findMember(const TypeDescription& type, std::string_view name) {
    for (const MemberDescription& m : type.members) {
        if (equalsAsciiNoCase(m.name, name)) {
            return &m;
        }
    }
    return nullptr;
}

const MemberDescription* findMember(const TypeDescription& type, DispId id) {
    for (const MemberDescription& m : type.members) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string memberProblem(const MemberDescription& m) {
    constexpr InvokeKinds kAll =
        invoke::kMethod | invoke::kPropertyGet | invoke::kPropertyPut | invoke::kPropertyPutRef;
    if (m.name.empty()) {
        return "a member has no name";
    }
    if (m.id < 1) {
        return m.name + ": id " + std::to_string(m.id) + " is below 1";
    }
    // The mask keeps the bits outside the four flags: kinds 16 leaves 16 and is refused, 3 (method
    // and get) leaves 0 and passes.
    if (m.kinds == 0 || (m.kinds & ~kAll) != 0) {
        return m.name + ": invoke kinds " + std::to_string(m.kinds) + " are not a set of 1, 2, 4 and 8";
    }
    bool optionalSeen = false;
    for (const ParamDescription& p : m.params) {
        // The flag stays set once an optional parameter is seen, so No, Yes, No fails at the
        // third.
        if (p.optional == Optional::No && optionalSeen) {
            return m.name + ": the required parameter " + p.name + " follows an optional one";
        }
        optionalSeen = optionalSeen || p.optional == Optional::Yes;
    }
    return {};
}

} // namespace

std::string descriptionProblem(const TypeDescription& type) {
    std::set<DispId> ids;
    std::set<std::string> names;
    for (const MemberDescription& m : type.members) {
        if (std::string problem = memberProblem(m); !problem.empty()) {
            return type.kind + "." + problem;
        }
        if (!ids.insert(m.id).second) {
            return type.kind + "." + m.name + ": id " + std::to_string(m.id) + " is taken twice";
        }
        // Names are compared in lower case because findMember ignores case: with "Name" and "NAME"
        // the second could not be reached by name.
        if (!names.insert(lowerAscii(m.name)).second) {
            return type.kind + "." + m.name + ": the name is taken twice";
        }
    }
    return {};
}

} // namespace ole
