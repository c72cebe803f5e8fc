#include "drawhost/app/linux/program.h"

#include "drawhost/app/linux/bus_pump.h"
#include "drawhost/app/linux/console.h"
#include "drawhost/app/linux/signals.h"
#include "drawhost/cli/startup.h"

#include "drawhost/commands/commands.h"
#include "drawhost/input/command_language.h"
#include "drawhost/input/linux/qt_loop.h"
#include "drawhost/input/session.h"
#include "drawhost/objects/host_model.h"

#include "bus/classes.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/server.h"
#include "bus/services.h"

#ifdef DRAWHOST_HAVE_GUI
#include "drawhost/gui/main_window.h"
#include "drawhost/gui/window.h"
#include "toolkit/start.h"

#include <QApplication>
#endif

#include <QCoreApplication>
#include <QTimer>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drawhost::app {

namespace {

// The class registration, written only when no registration of ours is found.
void ensureRegistered() {
    ole::Guid id;
    if (bus::classIdFromProgId(bus::kHostProgId, &id) == ole::status::kOk && id == bus::kDrawhostClassId) {
        return;
    }
    const ole::Status s = bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId);
    if (ole::failed(s)) {
        // The host still serves whoever finds it; only an attach by name would fail.
        say("cannot register " + std::string(bus::kHostProgId) + ": " + ole::statusMessage(s));
    }
}

#ifdef DRAWHOST_HAVE_GUI
std::string noWindowSentence(toolkit::DisplayProblem problem) {
    return "drawhost: no window can be shown (" + toolkit::describe(problem) +
           "); run drawhost --headless, or start it on a virtual display: xvfb-run -a drawhost";
}
#endif

// The application object's argv: the program's name and Qt's own options. It must outlive the object.
struct ToolkitArgv {
    explicit ToolkitArgv(const std::vector<std::string>& arguments) : texts{"drawhost"} {
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        for (std::string& t : texts) {
            pointers.push_back(t.data());
        }
        pointers.push_back(nullptr);
        argc = static_cast<int>(texts.size());
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int argc = 0;
};

#ifdef DRAWHOST_HAVE_GUI
using WindowHandle = std::unique_ptr<gui::WindowSession>;
#else
struct WindowHandle {};
#endif

// The application object: a window's, or a headless one; null (the reason said) when no window can be
// shown. `argv` must outlive it.
std::unique_ptr<QCoreApplication> makeApplication(const Options& options, ToolkitArgv& argv,
                                                  const std::optional<std::string>& platform) {
#ifndef DRAWHOST_HAVE_GUI
    (void)platform;
    if (options.mode == Mode::Window) {
        say("the window is not built in this checkout; run drawhost --headless");
        return nullptr;
    }
    return std::make_unique<QCoreApplication>(argv.argc, argv.pointers.data());
#else
    if (options.mode != Mode::Window) {
        return std::make_unique<QCoreApplication>(argv.argc, argv.pointers.data());
    }
    if (const auto problem = toolkit::missingDisplay(platform)) {
        std::fprintf(stderr, "%s\n", noWindowSentence(*problem).c_str());
        return nullptr;
    }
    std::unique_ptr<QCoreApplication> application;
    {
        const toolkit::PlatformFailureGuard guard(noWindowSentence);
        application = std::make_unique<QApplication>(argv.argc, argv.pointers.data());
    }
    toolkit::loadQtTranslations(*application);
    return application;
#endif
}

// Whether the window reads --open's file itself, with its progress (it serves once the file's drawing
// is in place). Headless reads it first, as scripts rely on; so does the window for a file that is not
// there or not readable, which fails at once, before any window, with the reader's words.
bool readsStartFileInWindow(const Options& options) {
#ifdef DRAWHOST_HAVE_GUI
    std::error_code unknown;
    return options.mode == Mode::Window && options.open.has_value() && ::access(options.open->c_str(), R_OK) == 0 &&
           std::filesystem::is_regular_file(*options.open, unknown);
#else
    (void)options;
    return false;
#endif
}

#ifdef DRAWHOST_HAVE_GUI
// Shows the window over the host's drawing and gives it the start file. An exit code when drawhost ends
// here (the start file cannot be read, or the window was closed while reading it).
std::optional<int> openWindow(const Options& options, objects::HostModel& host, StartDrawing& start, bool readInWindow,
                              std::unique_ptr<gui::WindowSession>& window) {
    window = std::make_unique<gui::WindowSession>(host);
    if (readInWindow) {
        const gui::WindowSession::StartReadResult read = window->readStartFile(*options.open);
        switch (read.outcome) {
        case gui::WindowSession::StartRead::Opened:
            for (const std::string& line : read.report) {
                say(*options.open + ": " + line);
            }
            break;
        case gui::WindowSession::StartRead::Failed:
            // As without the window: a start file that cannot be read ends drawhost (scripts rely on it).
            say("cannot open " + *options.open + ": " + read.reason);
            return 1;
        case gui::WindowSession::StartRead::Cancelled:
            say("reading " + *options.open + " was cancelled");
            break;
        case gui::WindowSession::StartRead::WindowClosed:
            return 0;
        }
    } else if (options.open) {
        window->adoptFile(gui::StartingFile{*options.open, std::move(start.lostOnSave), std::move(start.report)});
    }
    return std::nullopt;
}
#endif

// The bus services while it lives: stopped when it goes, after everything declared later.
class BusServices {
public:
    BusServices() : m_started(!ole::failed(bus::startServices())) {}
    ~BusServices() {
        if (m_started) {
            bus::stopServices();
        }
    }
    BusServices(const BusServices&) = delete;
    BusServices& operator=(const BusServices&) = delete;
    bool started() const { return m_started; }

private:
    bool m_started;
};

// The server with the host's bus name, the console and the events exported; null, the reason said,
// when one of them cannot be had.
std::unique_ptr<bus::Server> openServer(objects::HostModel& host) {
    std::unique_ptr<bus::Server> server;
    ole::Status s = bus::Server::create(bus::servicesBus(), &server);
    if (ole::failed(s)) {
        say("cannot serve on the session bus: " + ole::statusMessage(s));
        return nullptr;
    }
    if (ole::failed(server->requestName(kHostBusName))) {
        say(std::string("another drawhost serves this session bus (") + kHostBusName + " is taken)");
        return nullptr;
    }
    s = server->exportControl(kConsolePath, kConsoleInterface, consoleMethods(host));
    if (ole::failed(s)) {
        say("cannot export the console: " + ole::statusMessage(s));
        return nullptr;
    }
    s = server->exportEvents();
    if (ole::failed(s)) {
        say("cannot export the events: " + ole::statusMessage(s));
        return nullptr;
    }
    return server;
}

// The host's events go out as the server's signals while it lives. Changes are gathered only while a
// client listens; those outside a call or a command (the window's Undo, its layers panel) are told once
// per turn of the event loop.
class EventRelay {
public:
    EventRelay(objects::HostModel& host, bus::Server& server) : m_source(host.events()) {
        bus::Server* served = &server;
        m_source.setWanted([served] { return served->eventSubscribers() > 0; });
        m_source.setDeferredFlush([this] { QTimer::singleShot(0, &m_context, [this] { m_source.flushPending(); }); });
        m_subscription = m_source.subscribe([served](const objects::Event& event) {
            const std::string_view name = objects::eventName(event.kind);
            const bool aboutEntities = event.kind == objects::EventKind::EntityAdded ||
                                       event.kind == objects::EventKind::EntityModified ||
                                       event.kind == objects::EventKind::EntityErased;
            if (aboutEntities) {
                served->emitEvent(name, event.handles);
            } else {
                served->emitEvent(name, event.text);
            }
        });
    }
    ~EventRelay() {
        m_subscription.unsubscribe();
        m_source.setWanted({});
        m_source.setDeferredFlush({});
    }
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

private:
    objects::EventSource& m_source;
    QObject m_context; // a flush it scheduled goes with it
    model::Subscription m_subscription;
};

// The person's commands (typed, or queued lines that name one) run from the event loop; while one runs,
// client calls wait in the server's queue, and once it ends they are served.
class CommandRunner {
public:
    CommandRunner(objects::HostModel& host, input::InputSession& session, bus::Server& server, BusPump& pump)
        : m_engine(host.drawing(), session) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &server, &session] {
            if (server.serving()) {
                // A member runs (between its requests): look again once it may have returned.
                if (session.current() == nullptr) {
                    m_timer.start(20);
                }
                return;
            }
            m_timer.setInterval(0);
            m_engine.runQueued();
        });
        m_engine.setWakeUp([this] { m_timer.start(); });
        m_engine.setCommandEnded([&pump] { QTimer::singleShot(0, &pump, &BusPump::pumpNow); });
        m_engine.setCommandObserver([&host](std::string_view name, commands::CommandEngine::Phase phase) {
            host.events().tell(phase == commands::CommandEngine::Phase::Started ? objects::EventKind::CommandStarted
                                                                                : objects::EventKind::CommandEnded,
                               std::string(name));
        });
        pump.setHold([this] { return m_engine.isRunning(); });
        m_timer.start();
    }
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;
    commands::CommandEngine& engine() { return m_engine; }

private:
    commands::CommandEngine m_engine;
    QTimer m_timer;
};

// Serves the host on the session bus until the window closes, a client quits or a signal ends it.
int serve(objects::HostModel& host, input::InputSession& session, WindowHandle& window) {
    BusServices services;
    if (!services.started()) {
        say("cannot reach the session bus (is DBUS_SESSION_BUS_ADDRESS set?)");
        return 1;
    }
    const std::unique_ptr<bus::Server> server = openServer(host);
    if (!server) {
        return 1;
    }
    bus::Server* served = server.get();
    const EventRelay events(host, *server); // gone before the server is
    host.setCallerSource([served] { return served->currentCaller(); });
    server->setKindSource(&objects::HostModel::kindOf);
    server->setTypeSource(&objects::HostModel::typeOf);
    server->setPeerGoneHandler([&session, &host](const std::string& peer) {
        session.cancelRequestsOf(peer);
        host.callerGone(peer);
    });
    server->setLogHandler([](const std::string& line) { say(line); });
    server->setExclusiveCaller([&host] { return host.batchCaller(); });
    // Last: from here on clients find the host, so everything they reach must be ready.
    const ole::Status registered = server->registerActiveObject(bus::kDrawhostClassId, host.application().get());
    if (ole::failed(registered)) {
        say("cannot take the running-object name " + bus::runningObjectName(bus::kDrawhostClassId) + ": " +
            ole::statusMessage(registered));
        return 1;
    }

    BusPump pump(*server);
    CommandRunner commands(host, session, *server, pump);
    commands::CommandEngine& engine = commands.engine();
#ifdef DRAWHOST_HAVE_GUI
    if (window) {
        window->window().setCommandEngine(&engine);
    }
#endif
    auto stop = [&session](int exitCode) {
        // A waiting request is cancelled first, so its member answers before the loops end.
        session.close();
        QCoreApplication::exit(exitCode);
    };
    QObject::connect(&pump, &BusPump::disconnected, [&] {
        say("the session bus went away");
        stop(1);
    });
    TerminationSignals terminate([&](int) { stop(0); });
    host.programHooks().quit = [&] {
        // After the reply: the client hears that Quit was taken before drawhost goes.
        QTimer::singleShot(0, [&] { stop(0); });
    };
    host.programHooks().runCommand = [&engine](const std::string& text) { return engine.runClientCommand(text); };
    QTimer::singleShot(0, &pump, &BusPump::pumpNow);

    const char* unique = nullptr;
    sd_bus_get_unique_name(bus::servicesBus(), &unique);
    std::printf("drawhost: ready on the session bus as %s\n", unique != nullptr ? unique : "?");
    std::fflush(stdout);

    int code = 0;
#ifdef DRAWHOST_HAVE_GUI
    if (window) {
        // The window saves back to the file it was started with, and knows what that file holds
        // beyond the drawing.
        code = window->exec();
        window.reset();
    } else {
        code = QCoreApplication::exec();
    }
#else
    (void)window;
    code = QCoreApplication::exec();
#endif
    // What was told goes out, then the host leaves the bus's names.
    host.programHooks().quit = nullptr;
    host.programHooks().runCommand = nullptr;
    session.close();
    host.events().flushPending();
    pump.flush();
    server->revokeActiveObject(bus::kDrawhostClassId);
    server->releaseName(kHostBusName);
    pump.flush();
    return code;
}

} // namespace

int runHost(const Options& options, const std::vector<std::string>& toolkitArguments,
            const std::optional<std::string>& platform) {
    ToolkitArgv argv(toolkitArguments);
    applyReadLimit(options);
    const std::unique_ptr<QCoreApplication> application = makeApplication(options, argv, platform);
    if (!application) {
        return 1;
    }
    // Qt takes the user's locale at start; numbers in files and on the command line stay C notation.
    std::setlocale(LC_NUMERIC, "C");

    const bool readInWindow = readsStartFileInWindow(options);
    std::optional<StartDrawing> start =
        readInWindow ? StartDrawing{model::Drawing(), "Drawing1.dxf", {}, {}} : loadStartDrawing(options);
    if (!start) {
        return 1;
    }
    std::vector<std::string> scriptLines;
    if (options.script && !readScript(*options.script, scriptLines)) {
        return 1;
    }
    TraceFile trace;
    if (options.trace && !trace.open(*options.trace)) {
        return 1;
    }

    input::QtInputLoop loop;
    const bool cancelWhenDry = options.mode == Mode::Headless && !options.waitInput;
    input::InputSession session(loop, cancelWhenDry ? input::WhenInputRunsOut::Cancel : input::WhenInputRunsOut::Wait);
    session.enqueueLines(std::move(scriptLines));
    objects::HostSettings settings;
    settings.documentName = start->documentName;
    std::error_code noProgramPath;
    settings.programPath = std::filesystem::read_symlink("/proc/self/exe", noProgramPath).string();
    objects::HostModel host(std::move(start->drawing), session, settings);
    host.history().setByteLimit(undoLimitBytes(options));
    if (options.open) {
        std::error_code noAbsolute;
        const std::filesystem::path opened = std::filesystem::absolute(*options.open, noAbsolute);
        host.setDocumentFile((opened.empty() ? std::filesystem::path(*options.open) : opened).string(),
                             start->lostOnSave);
    }
    const model::Subscription traced =
        host.callLog().subscribe([&trace](const objects::CallRecord& record) { trace.write(record); });

    WindowHandle window;
#ifdef DRAWHOST_HAVE_GUI
    if (options.mode == Mode::Window) {
        if (const std::optional<int> ended = openWindow(options, host, *start, readInWindow, window)) {
            return *ended;
        }
    }
#endif

    ensureRegistered();
    int code = serve(host, session, window);
    if (options.saveOnExit && !saveDrawing(host.drawing(), *options.saveOnExit)) {
        code = 1;
    }
    return code;
}

int registerHost() {
    const ole::Status s = bus::registerClass(bus::kHostProgId, bus::kDrawhostClassId);
    if (ole::failed(s)) {
        say("cannot register " + std::string(bus::kHostProgId) + ": " + ole::statusMessage(s));
        return 1;
    }
    std::printf("drawhost: registered %s as %s in %s\n", std::string(bus::kHostProgId).c_str(),
                ole::toString(bus::kDrawhostClassId).c_str(), bus::userClassesFolder().c_str());
    return 0;
}

int unregisterHost() {
    const ole::Status s = bus::unregisterClass(bus::kHostProgId);
    if (ole::failed(s)) {
        say("cannot unregister " + std::string(bus::kHostProgId) + ": " + ole::statusMessage(s));
        return 1;
    }
    std::printf("drawhost: %s is not registered in %s any more\n", std::string(bus::kHostProgId).c_str(),
                bus::userClassesFolder().c_str());
    return 0;
}

int waitRunning(double seconds) {
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
    const ole::Status status = bus::waitForRunningObject(bus::kDrawhostClassId, limit);
    if (status == ole::status::kOk) {
        return 0;
    }
    say(status == ole::status::kTimeout ? "no drawhost came up in time"
                                        : "cannot reach the session bus, or lost it while waiting");
    return 1;
}

} // namespace drawhost::app
