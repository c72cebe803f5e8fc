// The events of the real `drawhost --headless` on a private session bus: a subscriber on the bus and
// one on its direct connection hear what a client's calls and a person's command (a command line
// run as typed) change, from drawhost's unique name, and nothing once they unsubscribed.

#include "automation/invoke.h"
#include "automation/value.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/services.h"
#include "host/call_sites.h"
#include "testsupport/bus/private_session.h"
#include "testsupport/checks.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using automation::AutomationValue;
using automation::InvokeByName;
using namespace std::chrono_literals;

// Starts the real program for each test, attaches a client to it and compares the signals that
// separate subscriber connections receive with the edits made. An edit comes either from the
// client's calls or from command text sent to the console. A listener sets its match rule first,
// then subscribes by a method call, and gathers signals while its connection is processed in
// take() or drain(). Both hand the gathered events over and start anew, so each check sees what
// came since the one before it.
const std::string kDrawhost = DRAWHOST_PROGRAM;
constexpr const char* kEventsPath = "/org/drawlink/events";
constexpr const char* kEventsInterface = "org.drawlink.Events1";

// One received signal in a form that can be compared whole: a test lists the events it expects,
// and the vectors must agree in order, values and sender.
struct Heard {
    std::string member;
    std::vector<std::string> values; // the handles, or the one text
    std::string sender;              // as the message carries it (empty on a direct connection)
    friend bool operator==(const Heard&, const Heard&) = default;
};

// Lets a failed comparison print the events as text; without it googletest would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Heard& h) {
    out << h.member << "(";
    for (const std::string& v : h.values) {
        out << v << " ";
    }
    return out << ") from " << h.sender;
}

// A subscriber: a connection of its own, on the bus or straight to drawhost's socket.
class Listener {
public:
    // On the session bus, talking to drawhost's unique name.
    explicit Listener(const std::string& host) : m_host(host) {
        // sd_bus_open_user makes a new connection on each call, so two listeners in one test have
        // separate match rules and separate subscriptions.
        EXPECT_GE(sd_bus_open_user(&m_bus), 0);
        listen();
    }
    // Straight to the socket at `path`.
    Listener(const std::string& path, bool /*direct*/) {
        // A direct connection has no bus daemon in between, so the address is set by hand and
        // m_host stays empty; call() then names no destination.
        EXPECT_GE(sd_bus_new(&m_bus), 0);
        EXPECT_GE(sd_bus_set_address(m_bus, ("unix:path=" + path).c_str()), 0);
        EXPECT_GE(sd_bus_start(m_bus), 0);
        listen();
    }
    ~Listener() { sd_bus_flush_close_unref(m_bus); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void call(const char* method) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // Signals that arrive while this call waits for its reply are kept in the connection's
        // queue and reach onSignal at the next sd_bus_process, so none is lost between a call and
        // a take().
        const int r = sd_bus_call_method(m_bus, m_host.empty() ? nullptr : m_host.c_str(), kEventsPath,
                                         kEventsInterface, method, &error, nullptr, "");
        EXPECT_GE(r, 0) << method << ": " << (error.message != nullptr ? error.message : "");
        sd_bus_error_free(&error);
    }
    // Waits until `count` events were heard (false after 10 s), then hands them over.
    std::vector<Heard> take(std::size_t count) {
        const bool enough = testsupport::eventually([&] {
            // One sd_bus_process handles at most one message, so it is repeated until nothing is
            // left to do. More than `count` events may be gathered this way, and the caller's
            // comparison then shows the surplus.
            while (sd_bus_process(m_bus, nullptr) > 0) {
            }
            if (m_heard.size() >= count) {
                return true;
            }
            // Sleeps until something arrives, for at most 50 ms (the time is in microseconds), so
            // the condition is tried again without a busy loop.
            sd_bus_wait(m_bus, 50'000);
            return false;
        });
        EXPECT_TRUE(enough) << "heard " << m_heard.size() << " of " << count;
        return std::exchange(m_heard, {});
    }
    // What arrives within a short while (for "nothing more").
    std::vector<Heard> drain() {
        // Ten rounds of at most 20 ms each: about 200 ms of quiet is taken as "nothing more".
        for (int i = 0; i < 10; ++i) {
            while (sd_bus_process(m_bus, nullptr) > 0) {
            }
            sd_bus_wait(m_bus, 20'000);
        }
        return std::exchange(m_heard, {});
    }
    sd_bus* bus() const { return m_bus; }

private:
    void listen() {
        const std::string rule = std::string("type='signal',interface='") + kEventsInterface + "'";
        // No slot is kept, so the match lives as long as the connection. It passes `this` to the
        // callback, which is why a Listener can be neither copied nor assigned.
        EXPECT_GE(sd_bus_add_match(m_bus, nullptr, rule.c_str(), &Listener::onSignal, this), 0);
    }
    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
        auto* self = static_cast<Listener*>(userdata);
        Heard h;
        h.member = sd_bus_message_get_member(m);
        h.sender = sd_bus_message_get_sender(m) != nullptr ? sd_bus_message_get_sender(m) : "";
        const char* text = nullptr;
        // An event carries either one text or an array of texts; the signature of the whole
        // message tells which. The strings belong to the message and are copied before it goes
        // away.
        if (std::string(sd_bus_message_get_signature(m, 1)) == "s") {
            sd_bus_message_read(m, "s", &text);
            h.values.emplace_back(text != nullptr ? text : "");
        } else if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
            while (sd_bus_message_read(m, "s", &text) > 0) {
                h.values.emplace_back(text);
            }
            sd_bus_message_exit_container(m);
        }
        self->m_heard.push_back(std::move(h));
        // Zero means that the message was not consumed, so other handlers on the connection would
        // still see it.
        return 0;
    }

    std::string m_host;
    sd_bus* m_bus = nullptr;
    std::vector<Heard> m_heard;
};

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        m_drawhost = std::make_unique<testsupport::ChildProcess>(
            kDrawhost, std::vector<std::string>{"--headless", "--wait-input"});
        // The ready line is printed once drawhost can be reached; attaching before it could find
        // no host.
        const auto ready = m_drawhost->readLine(20s);
        ASSERT_TRUE(ready.has_value()) << "drawhost did not come up";
        const std::string prefix = "drawhost: ready on the session bus as ";
        ASSERT_EQ(ready->rfind(prefix, 0), 0u) << *ready;
        // What follows the prefix is the unique name: "... session bus as :1.5" gives ":1.5", the
        // sender expected in each event from the bus.
        m_unique = ready->substr(prefix.size());
        ASSERT_FALSE(ole::failed(bus::startServices()));
        ole::Dispatch* app = nullptr;
        ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), ole::status::kOk);
        m_app = AutomationValue::fromObject(app);
        app->release();
    }
    void TearDown() override {
        // The proxy is let go while the services it was made with still run; stopping them comes
        // after.
        m_app.clear();
        bus::stopServices();
    }

    AutomationValue modelSpace() {
        AutomationValue doc;
        AutomationValue ms;
        InvokeByName(&doc, m_app, calls::kActiveDocument);
        InvokeByName(&ms, doc, calls::kModelSpace);
        return ms;
    }
    // A line added by the client; its handle.
    std::pair<AutomationValue, std::string> addLine() {
        // The bounds are inclusive, so {0, 2} makes three coordinates. The arrays are named
        // variables because they are passed by reference and must outlive the call.
        AutomationValue from = automation::createArray({0, 2}, ole::vt::kR8);
        AutomationValue to = automation::createArray({0, 2}, ole::vt::kR8);
        automation::storeElement(to, AutomationValue::fromDouble(5), 0);
        AutomationValue line;
        InvokeByName(&line, modelSpace(), calls::kAddLine, {CallArgumentOf(from), CallArgumentOf(to)});
        AutomationValue handle;
        InvokeByName(&handle, line, automation::CallDescriptor{automation::CallKind::Method, "Handle"});
        return {line, handle.toText()};
    }
    static automation::CallArgument CallArgumentOf(AutomationValue& v) { return automation::CallArgument::byRef(v); }
    // The console's Command: lines run as a person types them.
    void type(const std::string& lines) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // Sent on the services' own connection, so it works only between startServices in SetUp
        // and stopServices in TearDown.
        EXPECT_GE(sd_bus_call_method(bus::servicesBus(), "org.drawlink.Host", "/org/drawlink/console",
                                     "org.drawlink.Console1", "Command", &error, nullptr, "s", lines.c_str()),
                  0);
        sd_bus_error_free(&error);
    }
    std::string socketPath(Listener& asker) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string path;
        const char* text = nullptr;
        if (sd_bus_call_method(asker.bus(), m_unique.c_str(), "/org/drawlink/running", "org.drawlink.Direct1",
                               "Address", &error, &reply, "") >= 0 &&
            sd_bus_message_read(reply, "s", &text) > 0) {
            // The text points into the reply, so it is copied before the reply is released. On a
            // failure the path stays empty, which the test checks.
            path = text;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return path;
    }

    // Declared before the child process, so it is destroyed after it: the private bus outlasts the
    // drawhost that runs on it.
    testsupport::PrivateSession m_session;
    std::unique_ptr<testsupport::ChildProcess> m_drawhost;
    std::string m_unique;
    AutomationValue m_app;
};

TEST_F(Events, ASubscriberOnTheBusHearsAClientsEditsFromDrawhostsUniqueName) {
    Listener listener(m_unique);
    listener.call("Subscribe");
    auto [line, handle] = addLine();
    InvokeByName(nullptr, line, calls::kColorPutByValue, {std::int32_t{3}});
    InvokeByName(nullptr, line, calls::kDelete);
    // The handle was copied as text when the line was added, so it still names the line after the
    // delete.
    EXPECT_EQ(listener.take(3), (std::vector<Heard>{{"EntityAdded", {handle}, m_unique},
                                                    {"EntityModified", {handle}, m_unique},
                                                    {"EntityErased", {handle}, m_unique}}));
    // A read changes nothing and tells nothing; after Unsubscribe an edit tells nothing either.
    InvokeByName(nullptr, modelSpace(), calls::kCount);
    listener.call("Unsubscribe");
    addLine();
    EXPECT_EQ(listener.drain(), std::vector<Heard>{});
}

TEST_F(Events, APersonsCommandIsToldWithWhatItDrewBetweenItsStartAndEnd) {
    Listener listener(m_unique);
    Listener other(m_unique); // never subscribes: hears nothing
    listener.call("Subscribe");
    type("CIRCLE\n1,1\n2");
    const std::vector<Heard> heard = listener.take(3);
    // Stops here if the count is wrong, since the next lines index the events.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], (Heard{"CommandStarted", {"CIRCLE"}, m_unique}));
    EXPECT_EQ(heard[1].member, "EntityAdded");
    // The handle of a circle drawn by a command is not known beforehand; this one is kept and must
    // come back in the EntityErased of the undo.
    EXPECT_EQ(heard[1].values.size(), 1u);
    EXPECT_EQ(heard[2], (Heard{"CommandEnded", {"CIRCLE"}, m_unique}));
    // Undoing it is a command too, which erases the circle.
    type("U");
    EXPECT_EQ(listener.take(3), (std::vector<Heard>{{"CommandStarted", {"U"}, m_unique},
                                                    {"EntityErased", heard[1].values, m_unique},
                                                    {"CommandEnded", {"U"}, m_unique}}));
    EXPECT_EQ(other.drain(), std::vector<Heard>{});
}

TEST_F(Events, ASubscriberOnItsDirectConnectionHearsThemThere) {
    Listener asker(m_unique);
    const std::string path = socketPath(asker);
    ASSERT_FALSE(path.empty());
    // The flag's value is not read; it selects the constructor that takes a socket path.
    Listener direct(path, true);
    direct.call("Subscribe");
    auto [line, handle] = addLine();
    // The sender is empty because it is the bus daemon that stamps a message with a unique name,
    // and none stands between the two ends here.
    EXPECT_EQ(direct.take(1), (std::vector<Heard>{{"EntityAdded", {handle}, ""}}));
    // Its bus connection, which did not subscribe, heard nothing.
    EXPECT_EQ(asker.drain(), std::vector<Heard>{});
}

} // namespace
