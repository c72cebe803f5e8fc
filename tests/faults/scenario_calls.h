#pragma once
// The calls of drawlink's scenarios, for a soak against a running drawhost: the working selection set
// (the real ObtainWorkingSelectionSet, ten requests once the set exists) and the entity loop of the
// GetEntity button (the picked object written back through a reference into the same variable every
// round, its colour read, highlighted and restored, a keyword asked). The answers a person would type
// are queued on drawhost's console just before the request that takes them.
//
// UAutoCAD::AcadApp must hold the attached application while rounds run.

#include "ole/dispatch.h"

#include <cstddef>
#include <string>

struct sd_bus;

namespace faults {

class ScenarioCalls {
public:
    // `console` (a connection of its own) and `host` (drawhost's unique name) feed the answers.
    ScenarioCalls(sd_bus* console, std::string host);
    ~ScenarioCalls();
    ScenarioCalls(const ScenarioCalls&) = delete;
    ScenarioCalls& operator=(const ScenarioCalls&) = delete;

    // One selection scenario's start: the working set, then its Count.
    void workingSetRound();
    // One round of the entity loop: pick at 50,50, highlight, ask, restore.
    void entityRound();
    // The requests sent so far (a lookup and its invoke count as one, as the host's call log counts).
    std::size_t calls() const { return m_calls; }

private:
    sd_bus* m_console;
    std::string m_host;
    ole::Dispatch* m_picked = nullptr; // the picked-object variable, written by every GetEntity
    bool m_setExists = false;
    std::size_t m_calls = 0;
};

} // namespace faults
