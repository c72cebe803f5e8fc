// How the recording double is meant to be used: a chain of objects sharing one log, scripted answers,
// and a check of the whole exchange as the host saw it.

#include "automation/errors.h"
#include "automation/invoke.h"

#include "host/call_sites.h"
#include "host/uautocad.h"
#include "testsupport/checks.h"
#include "testsupport/recording_dispatch.h"

#include <gtest/gtest.h>

namespace {

using automation::AutomationValue;
using automation::CallArgument;
using automation::InvokeByName;
using testsupport::RecordingDispatch;

using RecordingDispatchExample = testsupport::LiveCountsTest;

// The request sequence of the GetPoint scenario, written out by hand.
void pickTwoPointsAndDrawALine(const AutomationValue& app) {
    // All five values outlive the whole exchange, because the points are later passed by address
    // and not by copy.
    AutomationValue doc;
    AutomationValue utility;
    AutomationValue modelSpace;
    AutomationValue first;
    AutomationValue second;
    InvokeByName(&doc, app, calls::kActiveDocument);
    InvokeByName(&utility, doc, calls::kUtility);
    // With no base point, the log shows 000A 80020004 in front of the prompt, the automation
    // convention for an omitted optional argument.
    InvokeByName(&first, utility, calls::kGetPointMissingBase, {"Укажите первую точку: "});
    // The document and its utility object are fetched again instead of reused. The expected log
    // counts these repeats, so dropping them would break the comparison.
    InvokeByName(&doc, app, calls::kActiveDocument);
    InvokeByName(&utility, doc, calls::kUtility);
    // Passing the first point by reference makes it appear as 400C -> 2005, a reference to a
    // variant that holds an array of doubles.
    InvokeByName(&second, utility, calls::kGetPointWithBase, {CallArgument::byRef(first), "Укажите вторую точку: "});
    InvokeByName(&doc, app, calls::kActiveDocument);
    InvokeByName(&modelSpace, doc, calls::kModelSpace);
    // No result is requested here, and the expected AddLine entry ends without "-> result".
    InvokeByName(nullptr, modelSpace, calls::kAddLine, {CallArgument::byRef(first), CallArgument::byRef(second)});
}

TEST_F(RecordingDispatchExample, AChainReadsAsOneLog) {
    auto app = RecordingDispatch::create("App");
    auto doc = app->child("Doc");
    auto utility = app->child("Utility");
    auto modelSpace = app->child("ModelSpace");
    app->on("ActiveDocument").returns(doc);
    doc->on("Utility").returns(utility);
    doc->on("ModelSpace").returns(modelSpace);
    // The first pick answers 1, 2, 0 and the second, after then(), answers 3, 4, 0. AddLine must
    // later show both in that order.
    utility->on("GetPoint").returns(UAutoCAD::MakePoint3D(1, 2, 0)).then().returns(UAutoCAD::MakePoint3D(3, 4, 0));
    modelSpace->on("AddLine");

    pickTwoPointsAndDrawALine(AutomationValue::fromObject(app.get()));

    EXPECT_EQ(app->log().describe(),
              "App.ActiveDocument #3 () -> result\n"
              "Doc.Utility #3 () -> result\n"
              "Utility.GetPoint #1 (000A 80020004, 0008 \"Укажите первую точку: \") -> result\n"
              "App.ActiveDocument #3 () -> result\n"
              "Doc.Utility #3 () -> result\n"
              "Utility.GetPoint #1 (400C -> 2005 [0..2: 1, 2, 0], 0008 \"Укажите вторую точку: \") -> result\n"
              "App.ActiveDocument #3 () -> result\n"
              "Doc.ModelSpace #3 () -> result\n"
              "ModelSpace.AddLine #1 (400C -> 2005 [0..2: 1, 2, 0], 400C -> 2005 [0..2: 3, 4, 0])\n");
    // Nine calls give nine lookups even though names such as ActiveDocument repeat, so a name is
    // resolved again for every call.
    EXPECT_EQ(app->log().lookups.size(), 9u);
}

TEST_F(RecordingDispatchExample, RepliesFollowOneAnotherAndTheLastRepeats) {
    auto utility = RecordingDispatch::create("Utility");
    auto entity = utility->child("Entity");
    // Positions count from 1 in declared order: 1 is the picked object, 2 the point and 3 the
    // prompt.
    utility->on("GetEntity")
        .writes(1, entity)
        .writes(2, UAutoCAD::MakePoint3D(7, 8, 0))
        .then()
        .raises("Nothing picked.");
    const AutomationValue target = AutomationValue::fromObject(utility.get());

    // A raw pointer receives the object, so the reference written into it has to be released by
    // hand at the end.
    ole::Dispatch* picked = nullptr;
    AutomationValue point;
    for (int i = 0; i < 3; ++i) {
        try {
            InvokeByName(nullptr, target, calls::kGetEntity,
                         {CallArgument::byRef(picked), CallArgument::byRef(point), "Выделите объект "});
            // Reaching this line means nothing was raised, which may happen only on the first
            // pass. Passes 1 and 2 must both land in the handler.
            EXPECT_EQ(i, 0);
            EXPECT_EQ(picked, entity.get());
        } catch (const automation::HostException& e) {
            EXPECT_GT(i, 0);
            // The scripted text ends in a full stop, and the exception text arrives without it.
            EXPECT_STREQ(e.what(), "Nothing picked");
        }
    }
    // The second and third picks saw what the first one wrote.
    EXPECT_EQ(utility->log().calls.at(2).position(1).describe(), "4009 -> 0009 <Entity>");
    // One release is enough, since the two failing picks wrote nothing into the pointer.
    picked->release();
}

} // namespace
