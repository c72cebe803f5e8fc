// Start-up and shutdown against a private session bus: the attach in FormCreate with no host
// registered, with a host registered but not running, and with a running host (ui_test_host); the
// release of the host after the window is gone and before the services stop; and the real drawlink
// program's exit code.

#include "recording_boxes.h"

#include "bus/attach.h"
#include "ui/application.h"
#include "ui/linux/form1.h"

#include "bus/classes.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/services.h"
#include "host/uautocad.h"
#include "ole/live.h"
#include "testsupport/bus/private_session.h"

#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Asks the running ui_test_host over this process's services connection.
std::string askHost(const char* member, const char* peer = nullptr) {
    // The connection is borrowed from the services, so nothing here closes it. With the services
    // stopped the answer is a readable text, and a comparison in the calling test fails with that
    // text as its actual value.
    sd_bus* bus = bus::servicesBus();
    if (bus == nullptr) {
        return "no services";
    }
    const std::string host = bus::runningObjectName(bus::kDrawhostClassId);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The trailing arguments must match the type string: "s" takes the one peer name, the empty
    // string takes none. Both calls block until the host answers or the call fails.
    const int r = peer != nullptr ? sd_bus_call_method(bus, host.c_str(), "/org/drawlink/uitesthost",
                                                       "org.drawlink.UiTestHost1", member, &error, &reply, "s", peer)
                                  : sd_bus_call_method(bus, host.c_str(), "/org/drawlink/uitesthost",
                                                       "org.drawlink.UiTestHost1", member, &error, &reply, "");
    std::string answer;
    // A failure comes back as text, because this helper returns a string and can't use the QVERIFY
    // macros, which return from a void function.
    if (r < 0) {
        answer = std::string("error: ") + (error.message != nullptr ? error.message : "call failed");
    } else {
        // The text points into the reply message, so it has to be copied into the answer before
        // the reply is released below.
        const char* text = nullptr;
        answer = sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr ? text : "unreadable reply";
    }
    // Reached on failure too: the reply is then still null, which the unref call accepts.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return answer;
}

// The bus gives each connection its own unique name, so the name changes when the services are
// stopped and started again. Empty if it can't be read.
std::string ownBusName() {
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus::servicesBus(), &name) >= 0 ? name : "";
}

// Waits up to ten seconds for the host to print "ready", so the caller attaches to a host that is
// up. Any other line, or none in time, gives null, which each caller checks before going on.
std::unique_ptr<testsupport::ChildProcess> startTestHost() {
    auto host = std::make_unique<testsupport::ChildProcess>(DRAWLINK_UI_TEST_HOST, std::vector<std::string>{});
    const auto line = host->readLine(10s);
    if (line != "ready") {
        return nullptr;
    }
    return host;
}

// The termination signals stay pending in a child started meanwhile, until the child has its
// handlers in place.
class TerminationSignalsBlocked {
public:
    // A signal mask is inherited by a started child, which is what carries the block over to it.
    // The mask belongs to the calling thread, so the object must be destroyed on the thread that
    // made it.
    TerminationSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&set, s);
        }
        // The old mask is kept whole, so a signal that was already blocked before stays blocked
        // after the destructor.
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    // A copy would put the old mask back a second time, possibly after somebody else had changed
    // it.
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
    sigset_t m_previous;
};

} // namespace

// Each test, and each data row of a test, runs between its own init() and cleanup(), so
// registrations and hosts on one private bus are not seen by the next row.
class AttachTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::prepareApplication(); }

    // Order matters: the host object is released while the connection still stands, then the
    // connection goes, then the bus under it. This also runs after a check has failed and left the
    // test early, so each step has to cope with work the test already did itself.
    void cleanup() {
        UAutoCAD::finalizeModule();
        bus::stopServices();
        m_session.reset();
    }

    void init() { m_session = std::make_unique<testsupport::PrivateSession>(); }

    void failedAttachIsShownAndTheWindowOpensDetached_data() {
        // The column names are what QFETCH looks up in the test, so the two must be changed
        // together.
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no host registered") << false << "The class string is not valid.";
        QTest::newRow("host registered, not running")
            << true << "The operation is unavailable: no running instance is registered.";
    }

    void failedAttachIsShownAndTheWindowOpensDetached() {
        QFETCH(bool, registered);
        QFETCH(QString, shown);
        if (registered) {
            // Registers the class without starting a host, so the attach gets past the class
            // lookup and fails at the running instance instead.
            QCOMPARE(bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId), ole::status::kOk);
        }
        QCOMPARE(bus::startServices(), ole::status::kOk);
        // Must exist before the form: the attach runs inside the form's constructor and its error
        // box is shown there.
        RecordingBoxes boxes;

        TForm1 form(bus::attachRunningObject);
        QCOMPARE(boxes.errorTexts(), std::vector<std::string>{shown.toStdString()});
        QVERIFY(UAutoCAD::AcadApp.isEmpty());

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // With AcadApp empty the handler can't reach a host; its error becomes the second box,
        // after the one from the attach.
        QTest::mouseClick(form.btnPrompt, Qt::LeftButton);
        QCOMPARE(boxes.errorTexts().size(), std::size_t{2});
        QCOMPARE(boxes.errorTexts().back(), std::string("Invalid variant operation."));
        // The entity loop ends silently on any error.
        QTest::mouseClick(form.btnGetEntity, Qt::LeftButton);
        QCOMPARE(boxes.errorTexts().size(), std::size_t{2});
        QVERIFY(UAutoCAD::AcadApp.isEmpty());
    }

    void runningHostIsAttachedAndReleasedOnceAfterTheWindow() {
        const auto host = startTestHost();
        QVERIFY(host != nullptr);
        QCOMPARE(bus::startServices(), ole::status::kOk);
        // Taken now because stopping the services loses this name, and the end of the test asks
        // the host about it over a new connection.
        const std::string me = ownBusName();
        // The count is compared with this starting value and not with zero, so objects that exist
        // before the attach don't matter.
        const auto objectsBefore = ole::liveCounts().objects;
        RecordingBoxes boxes;
        {
            // The inner block ends the form's life before the module is finalised; AcadApp is not
            // part of the form and outlives it.
            TForm1 form(bus::attachRunningObject);
            QVERIFY(boxes.requests.empty());
            QCOMPARE(UAutoCAD::AcadApp.type(), ole::vt::kDispatch);
            QVERIFY(UAutoCAD::AcadApp.variant().dispatch != nullptr);
            // Exactly one: a second reference taken during the attach and never given back would
            // show up here.
            QCOMPARE(askHost("References", me.c_str()), std::string("1"));
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
        }
        // The window is gone; the host is still held.
        QCOMPARE(UAutoCAD::AcadApp.type(), ole::vt::kDispatch);
        QCOMPARE(askHost("References", me.c_str()), std::string("1"));

        UAutoCAD::finalizeModule();
        QVERIFY(UAutoCAD::AcadApp.isEmpty());
        QCOMPARE(ole::liveCounts().objects, objectsBefore);
        // Released over the bus while still connected, not dropped at the disconnect.
        QCOMPARE(askHost("References", me.c_str()), std::string("0"));
        // The host has seen no peer leave yet, so the zero above can't come from it tidying up
        // after a lost connection.
        QCOMPARE(askHost("PeersGone"), std::string(""));
        UAutoCAD::finalizeModule(); // a second finalisation has nothing left to release
        QCOMPARE(ole::liveCounts().objects, objectsBefore);

        // Dropping the connection makes the old name a departed peer; the new connection is needed
        // to ask about it. The host learns of the departure in its own time, hence the repeated
        // comparison.
        bus::stopServices();
        QCOMPARE(bus::startServices(), ole::status::kOk);
        QTRY_COMPARE(askHost("PeersGone"), me);
        QVERIFY(boxes.requests.empty());
    }

    void shutdownShowsNothingWhenTheHostHasEnded() {
        auto host = startTestHost();
        QVERIFY(host != nullptr);
        QCOMPARE(bus::startServices(), ole::status::kOk);
        const auto objectsBefore = ole::liveCounts().objects;
        RecordingBoxes boxes;
        {
            TForm1 form(bus::attachRunningObject);
            QCOMPARE(UAutoCAD::AcadApp.type(), ole::vt::kDispatch);
            // SIGKILL leaves the host no chance to say goodbye. Waiting for its end makes sure the
            // release below meets a dead host and not one still on its way out.
            host->kill(SIGKILL);
            QVERIFY(host->wait(5s).has_value());
        }
        UAutoCAD::finalizeModule();
        bus::stopServices();
        QVERIFY(boxes.requests.empty());
        // The local objects must be freed even though nobody is left to answer the release.
        QCOMPARE(ole::liveCounts().objects, objectsBefore);
    }

    void drawlinkExitsWithZero_data() {
        QTest::addColumn<bool>("hostRunning");
        QTest::newRow("no host registered") << false;
        QTest::newRow("host running") << true;
    }

    void drawlinkExitsWithZero() {
        QFETCH(bool, hostRunning);
        std::unique_ptr<testsupport::ChildProcess> host;
        if (hostRunning) {
            host = startTestHost();
            QVERIFY(host != nullptr);
        }
        // Optional, so that the process can be started inside the block that holds the signals
        // back and still be used after it.
        std::optional<testsupport::ChildProcess> drawlink;
        {
            TerminationSignalsBlocked blocked;
            drawlink.emplace(DRAWLINK_PROGRAM, std::vector<std::string>{});
        }
        // One request ends it, whatever is open: the attach's error box (no host) or the window.
        drawlink->kill(SIGTERM);
        // Stays empty if the program is still running after ten seconds. A program killed by the
        // signal itself fails the WIFEXITED check, so a zero status means it handled the request
        // and returned.
        const std::optional<int> status = drawlink->wait(10s);
        QVERIFY(status.has_value());
        QVERIFY2(WIFEXITED(*status), "drawlink did not exit normally");
        QCOMPARE(WEXITSTATUS(*status), 0);

        if (hostRunning) {
            // The host keeps running, and drawlink left it holding nothing.
            QVERIFY(!host->wait(0ms).has_value());
            QCOMPARE(bus::startServices(), ole::status::kOk);
            // This process doesn't know drawlink's bus name, so it reads it from the host's record
            // of departed peers. A comma would mean more than one name, and the question below
            // needs exactly one.
            const std::string gone = askHost("PeersGone");
            QVERIFY2(!gone.empty() && gone.find(',') == std::string::npos, gone.c_str());
            QCOMPARE(askHost("References", gone.c_str()), std::string("0"));
        }
    }

private:
    std::unique_ptr<testsupport::PrivateSession> m_session;
};

QTEST_MAIN(AttachTests)
#include "attach_tests.moc"
