/*
 * Refuses a kind's table at construction when its descriptions have a problem, finds members in it
 * by id or name, and runs a found member's code from a parallel list.
 */
#include "drawhost/objects/member_table.h"

#include "drawhost/objects/dispatch_base.h"

#include <stdexcept>

namespace drawhost::objects::detail {

bool isWrite(const Call& call) { return call.isWrite(); }

KindTable::KindTable(ole::TypeDescription description, std::vector<Run> runs)
    : m_description(std::move(description)), m_runs(std::move(runs)) {
    if (const std::string problem = ole::descriptionProblem(m_description); !problem.empty()) {
        throw std::logic_error("the member table cannot be served: " + problem);
    }
}

const ole::MemberDescription* KindTable::find(ole::DispId id) const { return ole::findMember(m_description, id); }

const ole::MemberDescription* KindTable::find(std::string_view name) const {
    return ole::findMember(m_description, name);
}

void KindTable::run(const ole::MemberDescription& member, HostObject& self, Call& call, HostState& state) const {
    // The index is the member's distance from the first element, so `member` must be the element
    // itself, as `find` returns it; a copy would give a meaningless index.
    const auto index = static_cast<std::size_t>(&member - m_description.members.data());
    m_runs.at(index)(self, call, state);
}

} // namespace drawhost::objects::detail
