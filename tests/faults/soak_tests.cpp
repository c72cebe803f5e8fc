// The short form of the soak (bench/soak runs the long one and measures memory): rounds of scenario
// calls against drawhost --headless leave its object table where it started, and every call reaches
// its call log.

#include "fault_support.h"
#include "scenario_calls.h"

#include "automation/value.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/services.h"
#include "host/uautocad.h"
#include "ole/live.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace faults;

std::size_t linesOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
    }
    return n;
}

TEST(Soak, ScenarioRoundsLeaveTheObjectTableAtItsBaseline) {
    testsupport::PrivateSession session;
    const auto trace = std::filesystem::path(session.dataHome()) / "trace.jsonl";
    auto host = Host::drawhost({"--trace", trace.string()});
    RawBus console;
    const std::string& name = host->uniqueName();
    const auto baseline = exportedObjects(console.get(), name);
    ASSERT_EQ(baseline, 1u) << "the running object alone";
    const ole::LiveCounts before = ole::liveCounts();

    ASSERT_EQ(bus::startServices(), ole::status::kOk);
    ole::Dispatch* app = nullptr;
    ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), ole::status::kOk);
    UAutoCAD::AcadApp = automation::AutomationValue::fromObject(app);
    app->release();
    std::size_t calls = 0;
    {
        ScenarioCalls scenario(console.get(), name);
        for (int round = 0; round < 25; ++round) {
            scenario.workingSetRound();
            scenario.entityRound();
            // Between rounds the client holds the application and its picked-object variable only.
            ASSERT_EQ(exportedObjects(console.get(), name), 2u) << "after round " << round;
        }
        calls = scenario.calls();
    }
    // The picked entity went with the variable; the application is held by AcadApp and is the running
    // object anyway.
    EXPECT_TRUE(eventually([&] { return exportedObjects(console.get(), name) == baseline; }))
        << "the picked entity stayed exported";
    UAutoCAD::finalizeModule();
    EXPECT_TRUE(eventually([&] { return exportedObjects(console.get(), name) == baseline; }));
    bus::stopServices();
    EXPECT_EQ(ole::liveCounts(), before) << "the client kept a string, array or object";
    EXPECT_TRUE(host->stopsCleanly());
    EXPECT_EQ(linesOf(trace), calls) << "the call log lost or added requests";
}

} // namespace
