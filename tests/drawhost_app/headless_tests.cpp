// The real `drawhost --headless` on a private session bus, driven by a script and by the client's own
// call layer, checked through Console1.Describe and the --trace file.

#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"
#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/proxy.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/services.h"
#include "bus/type_info.h"
#include "host/call_sites.h"
#include "host/uautocad.h"
#include "testsupport/bus/private_session.h"
#include "testsupport/checks.h"

#include "drawhost/io/dxf.h"
#include "drawhost/io/sample.h"
#include "drawhost/model/selection.h"

#include <systemd/sd-bus.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using automation::AutomationValue;
using automation::CallArgument;
using automation::HostException;
using automation::InvokeByName;
using namespace std::chrono_literals;
namespace model = drawhost::model;

// Runs the real program as a child process and drives it from two sides: the client's call layer,
// as drawlink would, and the console, as a person or script would. A test usually calls start(),
// then attach(), makes its calls, and ends with stop(), which checks a clean exit. Expected
// results mostly come from the same drawing model run inside the test, compared with what the host
// reports as JSON. The two sides use separate connections, so the console can look at the host and
// feed it while a client call is blocked. The last tests start the program without the fixture,
// for what needs no client.
const std::string kDrawhost = DRAWHOST_PROGRAM;
constexpr automation::CallDescriptor kName{automation::CallKind::Method, "Name"};

// A connection of its own to the console, so it works from any thread and beside the client's.
class Console {
public:
    // A fresh connection, not the shared default one: an sd-bus connection must not be used from
    // several threads at once, so a helper thread makes a Console of its own.
    Console() {
        if (sd_bus_open_user(&m_bus) < 0) {
            ADD_FAILURE() << "no bus for the console";
        }
    }
    ~Console() { sd_bus_flush_close_unref(m_bus); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::string describe() { return call("Describe", nullptr); }
    // Enqueue adds answers for requests to come, while Command below runs its text as if typed;
    // the tests rely on that difference.
    void enqueue(const std::string& lines) { call("Enqueue", lines.c_str()); }
    void command(const std::string& text) { call("Command", text.c_str()); }
    void cancel() { call("Cancel", nullptr); }
    QJsonObject describeJson() { return QJsonDocument::fromJson(QByteArray::fromStdString(describe())).object(); }
    // If Describe failed or gave no JSON, the object is empty and so is this text; a wait on it
    // then just tries again.
    std::string commandLine() { return describeJson()["commandLine"].toString().toStdString(); }
    // Waits until the command line shows `text` (as a request's prompt shows it); false after 10 s.
    bool waitForCommandLine(const std::string& text) {
        // Each try is a full Describe round trip, so the host must be serving the console even
        // while a request or a command waits for input.
        return testsupport::eventually([&] { return commandLine().find(text) != std::string::npos; });
    }

private:
    std::string call(const char* method, const char* argument) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = argument != nullptr
                          ? sd_bus_call_method(m_bus, "org.drawlink.Host", "/org/drawlink/console",
                                               "org.drawlink.Console1", method, &error, &reply, "s", argument)
                          : sd_bus_call_method(m_bus, "org.drawlink.Host", "/org/drawlink/console",
                                               "org.drawlink.Console1", method, &error, &reply, "");
        std::string out;
        const char* text = nullptr;
        if (r < 0) {
            // Records the failure without leaving the function, so the reply and error are still
            // released below and a helper thread can run to its end.
            ADD_FAILURE() << "Console1." << method << ": " << (error.message != nullptr ? error.message : "failed");
        } else if (sd_bus_message_read(reply, "s", &text) > 0 && text != nullptr) {
            // The text lies inside the reply, so it is copied before the unref. A method that
            // returns no text leaves `out` empty.
            out = text;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return out;
    }
    sd_bus* m_bus = nullptr;
};

class Headless : public ::testing::Test {
protected:
    // Done in the destructor body, which runs before the members go: the client's proxies and
    // services are gone before the host and the private bus. After stop() the same two steps
    // simply run again.
    ~Headless() override {
        m_app.clear();
        bus::stopServices();
    }

    std::string file(const std::string& name) const { return m_session.dataHome() + "/" + name; }

    // Starts drawhost with the script's lines (and more options) and waits until it serves.
    void start(const std::vector<std::string>& scriptLines, std::vector<std::string> options = {}) {
        // A script is passed even when there are no lines; an empty one means that the input has
        // run out from the start, unless --wait-input is among the options.
        std::ofstream script(file("script.txt"));
        for (const std::string& line : scriptLines) {
            script << line << '\n';
        }
        // Closed before the child starts, so that it finds all the lines on disk and not in this
        // stream's buffer.
        script.close();
        std::vector<std::string> args = {"--headless", "--script", file("script.txt"), "--trace", file("trace.jsonl")};
        args.insert(args.end(), options.begin(), options.end());
        m_host = std::make_unique<testsupport::ChildProcess>(kDrawhost, args);
        const auto ready = m_host->readLine(20s);
        ASSERT_TRUE(ready.has_value()) << "drawhost did not come up";
        // A rfind limited to position 0 tests for a prefix; the colon at its end is the first
        // character of a unique bus name.
        ASSERT_EQ(ready->rfind("drawhost: ready on the session bus as :", 0), 0u) << *ready;
        m_console = std::make_unique<Console>();
    }
    // The client side: the services and the attach, as drawlink makes them.
    void attach() {
        ASSERT_FALSE(ole::failed(bus::startServices()));
        ole::Dispatch* app = nullptr;
        ASSERT_EQ(bus::attachRunningObject(bus::kHostProgId, &app), ole::status::kOk);
        m_app = AutomationValue::fromObject(app);
        // Gives back the reference that the attach handed out, now that m_app holds the object.
        app->release();
    }
    // Ends drawhost as a person's session would, and gives its exit status.
    int stop() {
        // The client lets go of its objects and stops its services before the signal, so the host
        // does not end under a client still attached.
        m_app.clear();
        bus::stopServices();
        m_host->kill(SIGTERM);
        const auto status = m_host->wait(10s);
        EXPECT_TRUE(status.has_value()) << "drawhost did not end";
        // Gives -1 when drawhost did not end in time or was ended by a signal, so a check against
        // 0 fails in both cases.
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    AutomationValue read(const AutomationValue& target, const automation::CallDescriptor& d) {
        AutomationValue out;
        InvokeByName(&out, target, d);
        return out;
    }
    AutomationValue utility() { return read(read(m_app, calls::kActiveDocument), calls::kUtility); }
    AutomationValue sets() { return read(read(m_app, calls::kActiveDocument), calls::kSelectionSets); }
    // The client's working set rule: add it, or take the old one out and add it anew.
    AutomationValue workingSet() {
        // The first call in a test adds the set. Later ones find the name taken, and the error
        // leads to the second path: fetch the old set, delete it, add it again. So no row sees
        // what the row before it selected.
        AutomationValue set;
        try {
            InvokeByName(&set, sets(), calls::kSetsAdd, {"TestSelSet"});
            return set;
        } catch (const automation::Error&) {
        }
        InvokeByName(&set, sets(), calls::kSetsItemByName, {"TestSelSet"});
        InvokeByName(nullptr, set, calls::kDelete);
        InvokeByName(&set, sets(), calls::kSetsAdd, {"TestSelSet"});
        return set;
    }
    // The handles in the order the host lists them. A missing set and an empty one both give an
    // empty list.
    std::vector<std::string> describedSet() {
        std::vector<std::string> items;
        for (const QJsonValue s : m_console->describeJson()["selectionSets"].toArray()) {
            if (s.toObject()["name"].toString() == "TestSelSet") {
                for (const QJsonValue h : s.toObject()["items"].toArray()) {
                    items.push_back(h.toString().toStdString());
                }
            }
        }
        return items;
    }
    // Reads the file from its beginning on each call, one JSON object to a line. Tests call it
    // while drawhost still runs, so they rely on a record being written out by the time the call
    // it describes has ended.
    std::vector<QJsonObject> trace() const {
        std::vector<QJsonObject> records;
        std::ifstream in(file("trace.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        }
        return records;
    }

    // The order matters: members are destroyed from the last to the first, so the console and the
    // child process go before the private session they use.
    testsupport::PrivateSession m_session;
    std::unique_ptr<testsupport::ChildProcess> m_host;
    std::unique_ptr<Console> m_console;
    AutomationValue m_app;
};

// Keeps the order, so a comparison with describedSet() checks the order of the selection as well
// as its contents.
std::vector<std::string> texts(const std::vector<model::Handle>& handles) {
    std::vector<std::string> out;
    for (const model::Handle h : handles) {
        out.push_back(h.text());
    }
    return out;
}

// The square from 0,0 to 100,100 as a flat array: four corners of three coordinates, indexes 0 to
// 11. It has the same corners, in the same order, as `outline` in the selection test.
AutomationValue square() {
    AutomationValue o = automation::createArray({0, 11}, ole::vt::kR8);
    const double numbers[] = {0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0};
    for (std::int32_t i = 0; i < 12; ++i) {
        automation::storeElement(o, AutomationValue::fromDouble(numbers[i]), i);
    }
    return o;
}

TEST_F(Headless, GetPointReturnsThePointTypedInTheScriptAndTheTraceShowsBothEntries) {
    // The line names no command, so it stays queued until the client asks for a point.
    start({"10,20"});
    attach();
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Укажите первую точку: "});
    ASSERT_EQ(point.type(), ole::vt::kArray | ole::vt::kR8);
    EXPECT_EQ(automation::readElement(point, 0).toDouble(), 10);
    EXPECT_EQ(automation::readElement(point, 1).toDouble(), 20);
    // Two coordinates were typed, yet the point has three; the third is zero.
    EXPECT_EQ(automation::readElement(point, 2).toDouble(), 0);
    EXPECT_EQ(m_console->commandLine(), "Укажите первую точку: 10,20\n");

    const std::vector<QJsonObject> records = trace();
    // One record for each call: utility() reads the document and then the utility object, and
    // GetPoint is the third.
    ASSERT_EQ(records.size(), 3u);
    const QJsonObject& getPoint = records[2];
    EXPECT_EQ(getPoint["member"].toString(), "GetPoint");
    EXPECT_EQ(getPoint["invoke"].toInt(), 1);
    const QJsonArray args = getPoint["args"].toArray();
    // The base point that was left out still takes its place as the first argument; the prompt is
    // the second.
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0].toObject()["vt"].toInt(), 10);
    // Compared as a double because 2147614724 is above the largest 32-bit int, 2147483647.
    EXPECT_EQ(args[0].toObject()["value"].toDouble(), 2147614724.0);
    EXPECT_EQ(args[1].toObject()["vt"].toInt(), 8);
    EXPECT_EQ(args[1].toObject()["value"].toString().toStdString(), "Укажите первую точку: ");
    EXPECT_EQ(getPoint["result"].toObject()["value"].toArray(), (QJsonArray{10, 20, 0}));
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, EverySelectionMemberLeavesInDescribeWhatTheModelSelects) {
    // Read by the first three rows in turn. "ALL" and an empty line serve the first, "W" with two
    // corners and an empty line the second. The fence takes two empty lines: one ends its points,
    // the other the selection. The order of the rows must therefore follow the script.
    start({"ALL", "", "W", "0,0", "100,100", "", "F", "0,0", "100,0", "100,100", "0,100", "", ""});
    attach();
    // No drawing is named at the start, so the host serves the sample; the same sample built here
    // gives the expected handles.
    const model::Drawing d = drawhost::io::sampleDrawing();
    const std::vector<model::Point2> outline = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    // Codes and values go in pairs by index: the two -4 entries hold the opening "<or" and the
    // closing "or>", and the two 0 entries between them hold the types, so an arc or a circle
    // passes.
    const std::vector<int> codes = {-4, 0, 0, -4};
    const std::vector<model::FilterValue> values = {"<or", "Arc", "Circle", "or>"};
    const model::Filter arcsAndCircles = model::parseFilter(codes, values);

    struct Row {
        const char* name;
        std::function<void(const AutomationValue& set)> call;
        std::vector<model::Handle> expected;
    };
    const Row rows[] = {
        {"on screen with the arc and circle filter",
         [](const AutomationValue& set) {
             // The same filter as above, now as the two arrays that the client passes: one of
             // 16-bit codes, one of variants for the values.
             AutomationValue types = automation::createArray({0, 3}, ole::vt::kI2);
             AutomationValue data = automation::createArray({0, 3}, ole::vt::kVariant);
             const std::int64_t c[] = {-4, 0, 0, -4};
             const char* t[] = {"<or", "Arc", "Circle", "or>"};
             for (std::int32_t i = 0; i < 4; ++i) {
                 automation::storeElement(types, AutomationValue::fromConstant(c[i]), i);
                 automation::storeElement(data, AutomationValue::fromText(t[i]), i);
             }
             InvokeByName(nullptr, set, calls::kSelectOnScreenFiltered,
                          {CallArgument::byRef(types), CallArgument::byRef(data)});
         },
         model::selectAll(d, arcsAndCircles)},
        {"on screen by window",
         [](const AutomationValue& set) { InvokeByName(nullptr, set, calls::kSelectOnScreenMissing); },
         model::selectWindow(d, {0, 0}, {100, 100})},
        {"on screen by fence",
         [](const AutomationValue& set) { InvokeByName(nullptr, set, calls::kSelectOnScreenMissing); },
         model::selectFence(d, outline)},
        {"at the point 50,50",
         [](const AutomationValue& set) {
             // The point comes with the call, so this row takes no line from the script.
             InvokeByName(nullptr, set, calls::kSelectAtPoint, {UAutoCAD::MakePoint3D(50, 50, 0)});
         },
         {*model::pickAt(d, {50, 50}, 1.0)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AutomationValue set = workingSet();
        // Returns when the host has finished selecting, so the set can be described at once.
        row.call(set);
        EXPECT_EQ(describedSet(), texts(row.expected));
    }
    struct PolygonRow {
        std::int32_t mode;
        std::vector<model::Handle> expected;
    };
    // The same four corners go out with each mode; what differs is the model function whose result
    // is expected: the fence for 2, the window polygon for 6, the crossing polygon for 7.
    const PolygonRow polygons[] = {
        {2, model::selectFence(d, outline)},
        {6, model::selectWindowPolygon(d, outline)},
        {7, model::selectCrossingPolygon(d, outline)},
    };
    for (const PolygonRow& row : polygons) {
        SCOPED_TRACE(row.mode);
        AutomationValue set = workingSet();
        // A copy, since the argument is passed by reference to a variable that can be changed and
        // the row is const.
        std::int32_t mode = row.mode;
        AutomationValue o = square();
        InvokeByName(nullptr, set, calls::kSelectByPolygon, {CallArgument::byRef(mode), CallArgument::byRef(o)});
        EXPECT_EQ(describedSet(), texts(row.expected));
        // The count is also read through the client's own proxy, so both views of the set must
        // agree.
        EXPECT_EQ(read(set, calls::kCount).toInt32(), static_cast<std::int32_t>(row.expected.size()));
    }
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, WhenTheScriptRunsOutTheRequestIsCancelled) {
    // With no lines and no --wait-input, no answer can come any more; the request has to fail at
    // once and not block the client.
    start({});
    attach();
    AutomationValue n;
    EXPECT_THROW_MSG(InvokeByName(&n, utility(), calls::kGetInteger, {"Введите целое число <-32768...32767>: "}),
                     HostException, "GetInteger: the input was cancelled: there is no more script or console input");
    // The failed call left the result variable as it was.
    EXPECT_TRUE(n.isEmpty());
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, WithWaitInputTheConsoleFeedsAndCancelsAWaitingRequest) {
    start({}, {"--wait-input"});
    attach();
    // GetPoint blocks the main thread until it is answered, so the answers must come from a second
    // thread. It waits for each prompt first, so the cancel falls on the second request and not on
    // the first.
    std::thread person([] {
        Console console;
        if (console.waitForCommandLine("Pick: ")) {
            console.enqueue("3,4");
        }
        if (console.waitForCommandLine("Again: ")) {
            console.cancel();
        }
    });
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Pick: "});
    EXPECT_EQ(automation::readElement(point, 0).toDouble(), 3);
    EXPECT_THROW_MSG(InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Again: "}), HostException,
                     "GetPoint: the input was cancelled from the console");
    person.join();
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, AWaitingRequestIsCancelledAtOnceWhenItsClientDies) {
    start({}, {"--wait-input"});
    // The client that dies is a child of ours, forked before this process uses the bus.
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    // The child leaves through _exit on each path shown, so it does not run the fixture's
    // destructors or go on with the parent's tests.
    if (client == 0) {
        ole::Dispatch* app = nullptr;
        if (ole::failed(bus::startServices()) || bus::attachRunningObject(bus::kHostProgId, &app) != ole::status::kOk) {
            ::_exit(3);
        }
        AutomationValue target = AutomationValue::fromObject(app);
        AutomationValue doc;
        AutomationValue utility;
        AutomationValue point;
        InvokeByName(&doc, target, calls::kActiveDocument);
        InvokeByName(&utility, doc, calls::kUtility);
        InvokeByName(&point, utility, calls::kGetPointMissingBase, {"Waiting: "});
        ::_exit(4);
    }
    // The client is killed once its request is seen waiting; any earlier, there might be no
    // request to cancel.
    ASSERT_TRUE(m_console->waitForCommandLine("Waiting: "));
    ::kill(client, SIGKILL);
    int status = 0;
    // Reaps the child, so that no zombie is left and it is certain to have ended.
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    EXPECT_TRUE(m_console->waitForCommandLine("Waiting: *Cancel*\n"));

    // The host is free again for the next client.
    attach();
    // Queued before the request exists; the next GetPoint takes it without waiting.
    m_console->enqueue("1,2");
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Next: "});
    EXPECT_EQ(automation::readElement(point, 1).toDouble(), 2);
    const std::vector<QJsonObject> records = trace();
    bool cancelled = false;
    for (const QJsonObject& r : records) {
        // The dead client could not receive the error, so the trace is where its text can be
        // checked.
        cancelled = cancelled || r["error"].toObject()["description"].toString().toStdString() ==
                                     "GetPoint: the input was cancelled: the client that asked for it went away";
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, ScriptLinesThatNameACommandRunItAndTheRestWaitForTheClient) {
    // The layer lines make "walls" and set it current. LINE then draws two segments, 0,0 to 10,0
    // and on to 10,5, as "@0,5" is relative to the last point. The circle is undone, redone and
    // undone again, so it is gone at the end. "5,5" names no command and is left in the queue.
    start({"LA", "N", "walls", "S", "walls", "", "LINE", "0,0", "10,0", "@0,5", "", "CIRCLE", "0,0", "1", "U", "REDO",
           "U", "5,5"});
    attach();
    // The commands ran as if typed; the point behind them waited for the client's request.
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Pick: "});
    EXPECT_EQ(automation::readElement(point, 0).toDouble(), 5);
    std::vector<std::string> lines;
    for (const QJsonValue e : m_console->describeJson()["entities"].toArray()) {
        const QJsonObject o = e.toObject();
        if (o["layer"].toString() == "walls") {
            lines.push_back(o["type"].toString().toStdString());
        }
    }
    // The circle was drawn with the same layer current, so it would show up here if the last undo
    // had not removed it.
    EXPECT_EQ(lines, (std::vector<std::string>{"AcDbLine", "AcDbLine"}));
    const std::string history = m_console->commandLine();
    EXPECT_NE(history.find("Command: LINE\nSpecify first point: 0,0\n"), std::string::npos) << history;
    // The end of the history shows the order: the last command was finished before the client's
    // prompt appeared and took the remaining line.
    EXPECT_TRUE(history.ends_with("Command: U\nUndo CIRCLE\nPick: 5,5\n")) << history;
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, AClientsCallWaitsWhileACommandRunsAndIsServedAfterIt) {
    // The script stops short of the radius, and --wait-input keeps the command open at that prompt
    // instead of cancelling it.
    start({"CIRCLE", "1,1"}, {"--wait-input"});
    ASSERT_TRUE(m_console->waitForCommandLine("Specify radius of circle or [Diameter]: "));
    attach();
    // Set by the client thread and read by this one, hence atomic. It shows that the thread has
    // started, not that its call has arrived.
    std::atomic<bool> calling = false;
    std::thread client([&] {
        calling = true;
        AutomationValue point;
        // An exception that left the thread function would end the whole test program, so it is
        // caught here and reported as a failure.
        try {
            InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Pick: "});
            EXPECT_EQ(automation::readElement(point, 0).toDouble(), 7);
        } catch (const automation::Error& e) {
            ADD_FAILURE() << "the call was served inside the command: " << e.what();
        }
    });
    ASSERT_TRUE(testsupport::eventually([&] { return calling.load(); }));
    // A few round trips on the console, which is served at once: the client's call has reached the host
    // meanwhile, and the host has not served it.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m_console->commandLine().find("Pick: "), std::string::npos);
    }
    // Goes to the open command as its radius although a client's call is pending. The client's
    // point is not sent until its own prompt shows.
    m_console->enqueue("2");
    ASSERT_TRUE(m_console->waitForCommandLine("Pick: "));
    m_console->enqueue("7,7");
    client.join();
    const std::string history = m_console->commandLine();
    // The radius and the client's prompt stand next to each other: the call was served right after
    // the command ended, with nothing in between.
    EXPECT_NE(history.find("Specify radius of circle or [Diameter]: 2\nPick: 7,7\n"), std::string::npos) << history;
    EXPECT_EQ(stop(), 0);
}

// A client's answers queued ahead of its call are input for that call, whatever command they might
// name; only its explicit command text runs as typed, and what that starts never waits for anyone.
TEST_F(Headless, AClientsQueuedInputAnswersItsCallAndOnlyItsCommandTextRunsCommands) {
    start({}, {"--wait-input"});
    // The sample's size is the base of the counts below: one more after the circle, two more after
    // the line at the end.
    const std::size_t sampleSize = drawhost::io::sampleDrawing().size();
    m_console->command("CIRCLE\n50,50\n1");
    // Waits for the echo of the radius, the last answer CIRCLE needs, before the entities are
    // counted.
    ASSERT_TRUE(m_console->waitForCommandLine("Specify radius of circle or [Diameter]: 1\n"));
    const QJsonArray drawn = m_console->describeJson()["entities"].toArray();
    ASSERT_EQ(drawn.size(), static_cast<qsizetype>(sampleSize + 1));
    // A new entity is listed last, which gives the circle's handle.
    const std::string circle = drawn.last().toObject()["handle"].toString().toStdString();

    // The crossing of a SelectOnScreen, queued first: its "C" and its empty line (which would repeat
    // CIRCLE) wait for the call. A few round trips give the host time to go wrong.
    m_console->enqueue("C\n0,0\n100,100\n");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(m_console->commandLine().find("Command: C\n"), std::string::npos) << "the queued C ran CIRCLE";
    }
    // The entity count is checked too: had the queued lines run as a command, they could have
    // drawn a second circle.
    ASSERT_EQ(m_console->describeJson()["entities"].toArray().size(), static_cast<qsizetype>(sampleSize + 1));
    attach();
    AutomationValue set = workingSet();
    InvokeByName(nullptr, set, calls::kSelectOnScreenMissing);
    std::vector<std::string> expected = texts(model::selectCrossing(drawhost::io::sampleDrawing(), {0, 0}, {100, 100}));
    // The model's sample has no such circle, so it is added by hand: with its centre at 50,50 and
    // a radius of 1 it lies inside the crossing from 0,0 to 100,100.
    expected.push_back(circle);
    std::vector<std::string> selected = describedSet();
    // Both sides are sorted because the circle was appended to the expected list without regard to
    // where the host puts it.
    std::sort(expected.begin(), expected.end());
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, expected);

    // A command text that leaves its command asking is cancelled when its lines run out: the client's
    // next call is served, not held behind a prompt no one answers.
    m_console->command("LINE\n0,0\n10,0");
    ASSERT_TRUE(m_console->waitForCommandLine("Specify next point or [Undo]: *Cancel*\n")) << m_console->commandLine();
    m_console->enqueue("7,7");
    AutomationValue point;
    InvokeByName(&point, utility(), calls::kGetPointMissingBase, {"Pick: "});
    EXPECT_EQ(automation::readElement(point, 0).toDouble(), 7);
    // The circle and one line: the segment from 0,0 to 10,0 was drawn before the command was
    // cancelled, and it stays.
    EXPECT_EQ(m_console->describeJson()["entities"].toArray().size(), static_cast<qsizetype>(sampleSize + 2));
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, OpensASavedDrawingAndSavesOnExitAndGivesItsNamesUp) {
    // A drawing of one line, written to the test's own folder, so that the counts below are easy
    // to tell from the sample's.
    model::Drawing small;
    model::Entity line;
    line.geometry = model::LineData{{0, 0, 0}, {5, 5, 0}};
    small.add(line);
    drawhost::io::writeDxf(small, file("in.dxf"));

    start({}, {"--open", file("in.dxf"), "--save-on-exit", file("out.dxf")});
    attach();
    // The document's name is the file name without its folder.
    EXPECT_EQ(read(read(m_app, calls::kActiveDocument), kName).toText(), "in.dxf");
    AutomationValue a = UAutoCAD::MakePoint3D(1, 1, 0);
    AutomationValue b = UAutoCAD::MakePoint3D(2, 3, 0);
    InvokeByName(nullptr, read(read(m_app, calls::kActiveDocument), calls::kModelSpace), calls::kAddLine,
                 {CallArgument::byRef(a), CallArgument::byRef(b)});
    // One line from the file and one added by the client.
    EXPECT_EQ(m_console->describeJson()["entities"].toArray().size(), 2);
    EXPECT_EQ(stop(), 0);

    // Read after stop(), since the file is written as drawhost exits. Both lines must be in it.
    EXPECT_EQ(drawhost::io::readDxf(file("out.dxf")).drawing.size(), 2u);
    // The names are free again: a waiter finds no host.
    testsupport::ChildProcess waiter(kDrawhost, {"--wait-running", "0"});
    const auto status = waiter.wait(10s);
    ASSERT_TRUE(status.has_value());
    // With a limit of 0 the waiter looks without waiting, and it exits with 1 when no host is
    // there.
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    // The class registration it made at start stays.
    ole::Guid id;
    // Asked after the host has ended: the registration is not tied to the running process as its
    // bus names are.
    EXPECT_EQ(bus::classIdFromProgId(bus::kHostProgId, &id), ole::status::kOk);
    EXPECT_EQ(id, bus::kDrawhostClassId);
}

TEST_F(Headless, WaitRunningReturnsOnceAHostServes) {
    // Started before there is any host, so it has to wait; it gets up to 20 seconds and exits with
    // 0 once one serves.
    testsupport::ChildProcess early(kDrawhost, {"--wait-running", "20"});
    start({});
    const auto status = early.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Headless, SendCommandRunsALineAsTypedAndQuitEndsDrawhostOnlyWithNothingUnsaved) {
    start({});
    attach();
    const AutomationValue document = read(m_app, calls::kActiveDocument);
    // Taken before the command, so the test does not depend on how many entities the sample has.
    const auto before = m_console->describeJson()["entities"].toArray().size();
    const automation::CallDescriptor sendCommand{automation::CallKind::Method, "SendCommand", calls::shape::kText};
    InvokeByName(nullptr, document, sendCommand, {"CIRCLE\n10,10\n5"});
    const QJsonArray entities = m_console->describeJson()["entities"].toArray();
    // Counted right after SendCommand returned, so the call must not return before the command has
    // run.
    ASSERT_EQ(entities.size(), before + 1);
    EXPECT_EQ(entities.last().toObject()["type"].toString(), "AcDbCircle");
    EXPECT_THROW_MSG(InvokeByName(nullptr, document, sendCommand, {"NOSUCH"}), HostException,
                     "SendCommand: \"NOSUCH\" names no command of drawhost");

    const automation::CallDescriptor quit{automation::CallKind::Method, "Quit"};
    // The circle just drawn is the unsaved change. The refused Quit leaves the host running, and
    // the calls below rely on that.
    EXPECT_THROW_MSG(InvokeByName(nullptr, m_app, quit), HostException,
                     "Quit: the drawing \"sample.dxf\" has unsaved changes; save it, or close it with Close(False), "
                     "before Quit");
    const automation::CallDescriptor save{automation::CallKind::Method, "SaveAs", calls::shape::kText};
    // Saving under a new name clears the unsaved state, so the same Quit now goes through.
    InvokeByName(nullptr, document, save, {file("quit.dxf")});
    InvokeByName(nullptr, m_app, quit);
    m_app.clear();
    // No signal is sent here: drawhost has to end by itself after Quit.
    const auto status = m_host->wait(10s);
    ASSERT_TRUE(status.has_value()) << "drawhost did not end";
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
    // The saved file holds the sample and the circle.
    EXPECT_EQ(drawhost::io::readDxf(file("quit.dxf")).drawing.size(), static_cast<std::size_t>(before + 1));
}

// Dispatch1.GetTypeInfo of a served object, asked on a connection of its own at the path its proxy
// stands for (the same path on the bus and on a direct connection).
ole::TypeDescription typeInfoOf(const AutomationValue& object, std::string* error = nullptr) {
    ole::TypeDescription out;
    std::string destination;
    std::string path;
    // Fails for an object that is not a proxy to the host, as it has no path to ask at; the
    // description returned is then empty.
    if (!bus::proxyAddress(object.variant().dispatch, &destination, &path)) {
        ADD_FAILURE() << "not a proxy";
        return out;
    }
    sd_bus* connection = nullptr;
    EXPECT_GE(sd_bus_open_user(&connection), 0);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(connection, bus::runningObjectName(bus::kDrawhostClassId).c_str(), path.c_str(),
                                     bus::kDispatchInterface, "GetTypeInfo", &e, &reply, "");
    // A caller that passes `error` gets the name of the bus error to check; without it, a failed
    // call is a test failure.
    if (r < 0 && error != nullptr) {
        *error = e.name != nullptr ? e.name : "failed";
    } else {
        EXPECT_GE(r, 0) << (e.message != nullptr ? e.message : "GetTypeInfo failed");
        EXPECT_GE(bus::readTypeDescription(reply, &out), 0);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    sd_bus_flush_close_unref(connection);
    return out;
}

TEST_F(Headless, EveryServedObjectGivesItsKindsMembersWithGetTypeInfo) {
    start({});
    attach();
    const AutomationValue document = read(m_app, calls::kActiveDocument);
    // One object of each kind that can be reached without drawing or selecting anything, with the
    // kind's name expected in its description.
    const struct {
        AutomationValue object;
        const char* kind;
    } objects[] = {{m_app, "Application"}, {document, "Document"}, {utility(), "Utility"}, {sets(), "SelectionSets"}};
    for (const auto& o : objects) {
        const ole::TypeDescription type = typeInfoOf(o.object);
        EXPECT_EQ(type.kind, o.kind);
        EXPECT_FALSE(type.members.empty()) << o.kind;
    }
    // Members as the wire carries them, written out apart from the tables.
    const ole::TypeDescription app = typeInfoOf(m_app);
    // Looked up in lower case on purpose: the lookup of a member must not depend on the case of
    // its name.
    const ole::MemberDescription* active = ole::findMember(app, "activedocument");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->id, 1);
    EXPECT_EQ(active->kinds, ole::invoke::kPropertyGet);
    EXPECT_TRUE(active->params.empty());
    EXPECT_EQ(active->result, ole::vt::kDispatch);
    const ole::TypeDescription u = typeInfoOf(utility());
    const ole::MemberDescription* getPoint = ole::findMember(u, "GetPoint");
    ASSERT_NE(getPoint, nullptr);
    EXPECT_EQ(getPoint->id, 2);
    EXPECT_EQ(getPoint->kinds, ole::invoke::kMethod);
    ASSERT_EQ(getPoint->params.size(), 2u);
    // The order of the parameters is the order in which the arguments are passed: the optional
    // base point first, then the prompt, as the trace of GetPoint shows them.
    EXPECT_EQ(getPoint->params[0].name, "base point");
    EXPECT_EQ(getPoint->params[0].type, ole::vt::kArray | ole::vt::kR8);
    EXPECT_EQ(getPoint->params[0].optional, ole::Optional::Yes);
    EXPECT_EQ(getPoint->params[1].type, ole::vt::kString);
    EXPECT_EQ(getPoint->result, ole::vt::kArray | ole::vt::kR8);
    EXPECT_FALSE(getPoint->help.empty());
    const ole::MemberDescription* prompt = ole::findMember(u, "Prompt");
    ASSERT_NE(prompt, nullptr);
    // A method without a result is described as void, which differs from one that returns an empty
    // value.
    EXPECT_EQ(prompt->result, ole::vt::kVoid);
    ASSERT_EQ(prompt->params.size(), 1u);
    EXPECT_EQ(prompt->params[0].optional, ole::Optional::No);
    EXPECT_EQ(stop(), 0);
}

TEST(DrawhostTrace, ALinkAtTheTraceNameIsRefusedAndItsTargetKept) {
    testsupport::PrivateSession session(testsupport::PrivateSession::Parts::kDataOnly);
    const std::filesystem::path target = session.dataHome() + "/notes.txt";
    const std::filesystem::path link = session.dataHome() + "/trace.jsonl";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // drawhost starts.
    std::ofstream(target) << "a person's notes\n";
    std::filesystem::create_symlink(target, link);
    testsupport::ChildProcess p(kDrawhost, {"--headless", "--trace", link.string()});
    const auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value()) << "drawhost did not end";
    // The refusal ends the program with 1, before it would begin to serve.
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 1);
    std::ifstream in(target);
    std::string line;
    std::getline(in, line);
    // Had the trace been opened through the link, the target's text could have been cut or
    // overwritten.
    EXPECT_EQ(line, "a person's notes");
    // The link itself must also remain, and not be replaced by a new trace file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(DrawhostRegistration, RegisterAndUnregisterWriteAndRemoveTheClassFile) {
    testsupport::PrivateSession session(testsupport::PrivateSession::Parts::kDataOnly);
    const std::string path = bus::userClassesFolder() + "/AutoCAD.Application";
    // Runs drawhost with a single option and gives its exit code, or -1 if it did not end within
    // 10 seconds or was ended by a signal.
    auto run = [](const char* option) {
        testsupport::ChildProcess p(kDrawhost, {option});
        const auto status = p.wait(10s);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    };
    EXPECT_EQ(run("--register"), 0);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // The first line of the class file is the class id as text; it is read before --unregister
    // removes the file.
    EXPECT_EQ(line, ole::toString(bus::kDrawhostClassId));
    EXPECT_EQ(run("--unregister"), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A wrong option has an exit code of its own, 2, unlike the 1 of a failed start.
    EXPECT_EQ(run("--no-such-option"), 2);
}

} // namespace
