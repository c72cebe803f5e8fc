/*
 * Writes an ole::TypeDescription into a D-Bus message and reads it back in the same field order.
 * appendTypeDescription sends the kind, then an array with one struct per member from
 * appendMember; readTypeDescription walks that array and leaves the parameters to readParams. The
 * signatures are spelled out in both directions and in kTypeInfoSignature, so a change of shape
 * has to be made in each of them.
 */
#include "bus/type_info.h"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace bus {

namespace {

int appendMember(sd_bus_message* m, const ole::MemberDescription& member) {
    int r = sd_bus_message_open_container(m, 'r', "isqa(sqb)qs");
    if (r >= 0) {
        r = sd_bus_message_append(m, "isq", member.id, member.name.c_str(), member.kinds);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "(sqb)");
    }
    // A failed append ends the loop through `r`; a member without parameters still sends an empty
    // array.
    for (std::size_t i = 0; r >= 0 && i < member.params.size(); ++i) {
        const ole::ParamDescription& p = member.params[i];
        r = sd_bus_message_append(m, "(sqb)", p.name.c_str(), p.type, p.optional == ole::Optional::Yes ? 1 : 0);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    if (r >= 0) {
        r = sd_bus_message_append(m, "qs", member.result, member.help.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int readParams(sd_bus_message* m, std::vector<ole::ParamDescription>* out) {
    int r = sd_bus_message_enter_container(m, 'a', "(sqb)");
    // Zero means there is no such container here. Callers test for negative values, so it becomes
    // -EBADMSG.
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    const char* name = nullptr;
    std::uint16_t type = 0;
    int optional = 0;
    while ((r = sd_bus_message_read(m, "(sqb)", &name, &type, &optional)) > 0) {
        out->push_back({name, type, optional != 0 ? ole::Optional::Yes : ole::Optional::No});
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

int appendTypeDescription(sd_bus_message* m, const ole::TypeDescription& type) {
    int r = sd_bus_message_append(m, "s", type.kind.c_str());
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "(isqa(sqb)qs)");
    }
    for (std::size_t i = 0; r >= 0 && i < type.members.size(); ++i) {
        r = appendMember(m, type.members[i]);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int readTypeDescription(sd_bus_message* m, ole::TypeDescription* out) {
    const char* kind = nullptr;
    int r = sd_bus_message_read(m, "s", &kind);
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    out->kind = kind;
    if ((r = sd_bus_message_enter_container(m, 'a', "(isqa(sqb)qs)")) <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    while ((r = sd_bus_message_enter_container(m, 'r', "isqa(sqb)qs")) > 0) {
        ole::MemberDescription member;
        const char* name = nullptr;
        const char* help = nullptr;
        // The reads follow appendMember's order: id, name, kinds, parameters, result, help, then
        // the end of the struct.
        if ((r = sd_bus_message_read(m, "isq", &member.id, &name, &member.kinds)) <= 0 ||
            (r = readParams(m, &member.params)) < 0 || (r = sd_bus_message_read(m, "qs", &member.result, &help)) <= 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r < 0 ? r : -EBADMSG;
        }
        member.name = name;
        member.help = help;
        // Members are added to what `out` already holds, and those read before a failure stay
        // there, so pass an empty description.
        out->members.push_back(std::move(member));
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace bus
