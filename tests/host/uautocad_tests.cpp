/*
 * Builds points and reads them back element by element, then hands a recording double to the
 * module-wide AcadApp value and watches the double's reference count. AcadApp outlives a single
 * test, so the second test expects it empty at the start and leaves it empty at the end.
 */
#include "host/uautocad.h"

#include "automation/value.h"
#include "testsupport/checks.h"
#include "testsupport/recording_dispatch.h"

#include <gtest/gtest.h>

namespace {

using automation::AutomationValue;
using UAutoCADTest = testsupport::LiveCountsTest;

TEST_F(UAutoCADTest, MakePoint3DBuildsADoubleArrayInParameterOrder) {
    const AutomationValue point = UAutoCAD::MakePoint3D(50, 50, 0);
    // The array flag 0x2000 combined with 5, the type code of a double.
    EXPECT_EQ(point.type(), 0x2005);
    EXPECT_EQ(automation::arrayLowerBound(point), 0);
    EXPECT_EQ(automation::arrayUpperBound(point), 2);
    EXPECT_EQ(automation::readElement(point, 0).toDouble(), 50.0);
    EXPECT_EQ(automation::readElement(point, 1).toDouble(), 50.0);
    EXPECT_EQ(automation::readElement(point, 2).toDouble(), 0.0);

    const AutomationValue corner = UAutoCAD::MakePoint3D(-1.5, 2.25, 7);
    EXPECT_EQ(automation::readElement(corner, 0).toDouble(), -1.5);
    EXPECT_EQ(automation::readElement(corner, 1).toDouble(), 2.25);
    EXPECT_EQ(automation::readElement(corner, 2).toDouble(), 7.0);
    EXPECT_EQ(automation::readElement(corner, 2).type(), ole::vt::kR8);
}

TEST_F(UAutoCADTest, AcadAppStartsEmptyAndFinalisationReleasesTheHost) {
    EXPECT_TRUE(UAutoCAD::AcadApp.isEmpty());
    auto host = testsupport::RecordingDispatch::create("App");
    UAutoCAD::AcadApp = AutomationValue::fromObject(host.get());
    // One reference belongs to the local `host`, the other to AcadApp; finalizeModule may give
    // back just the latter.
    EXPECT_EQ(host->referenceCount(), 2u);
    UAutoCAD::finalizeModule();
    EXPECT_TRUE(UAutoCAD::AcadApp.isEmpty());
    EXPECT_EQ(host->referenceCount(), 1u);
    UAutoCAD::finalizeModule(); // nothing left to release
    EXPECT_TRUE(UAutoCAD::AcadApp.isEmpty());
}

} // namespace
