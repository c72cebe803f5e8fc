/*
 * Runs the Windows host from start-up to clean-up, and the small register, unregister and wait
 * modes. runHost() builds the input loop, the session and the host model, then ties each outside
 * source (console stop, typed lines, queued commands, Quit, drawing events) to the loop through a
 * Win32 event, so their work runs on the loop's thread. Serving starts only when all of that is in
 * place. The sources that end the host share one stop function, after which the host is withdrawn,
 * the drawing saved and a held console close released, in that order.
 */
#include "drawhost/app/win32/program.h"

#include "drawhost/app/win32/console_stop.h"
#include "drawhost/app/win32/serving.h"
#include "drawhost/app/win32/std_streams.h"

#include "drawhost/cli/console_lines.h"
#include "drawhost/cli/startup.h"
#include "drawhost/commands/commands.h"
#include "drawhost/input/command_language.h"
#include "drawhost/input/session.h"
#include "drawhost/input/win32/win_loop.h"
#include "drawhost/objects/events.h"
#include "drawhost/objects/host_model.h"

#include "com/server.h"
#include "ole/classes.h"
#include "ole/safearray.h"
#include "ole/string.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::winapp {

using app::say;

std::string usage() {
    return app::helpText("drawhost.exe", app::ToolkitOptions::None) +
           "\n"
           "Serves \"AutoCAD.Application\" to drawlink.exe: registers it for this program under the user's\n"
           "classes, puts its application object in the running-object table, prints \"drawhost: ready ...\"\n"
           "on standard output, and revokes both when it ends (:quit, Ctrl-C, closing the console).\n"
           "Without --headless it waits for what you type; with --headless a request that finds no input\n"
           "is cancelled, unless --wait-input.\n"
           "Started by the system for a client's CreateObject (-Embedding, through the class's LocalServer32),\n"
           "it serves that client and the next ones, and ends when the last one is gone.\n"
           "\n"
           "Standard input, one line at a time:\n"
           "  LINE             an input line for the waiting or the next request: 10,20  @5<45  Yes  W\n"
           "                   (an empty line is Enter)\n"
           "  :enqueue TEXT    TEXT as an input line as it is (for one that starts with ':')\n"
           "  :cancel          cancels the waiting request\n"
           "  :describe        prints the drawing and its selection sets as JSON on one line\n"
           "  :quit            ends drawhost\n"
           "Each ':' command answers one line on standard output (\"ok\", the JSON, or \"error: ...\").\n"
           "The command line's prompts and echoes go to standard error.\n";
}

namespace {

// Lets unique_ptr own an event handle. CreateEventW reports failure as null, which is the
// pointer's empty state, so a plain bool test finds it and nothing is closed.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// An incoming dispatch call of the apartment: a message to the apartment's own window.
bool isIncomingCall(const MSG& message) {
    // A message posted to the thread itself has no window, so it cannot be a COM call.
    if (message.hwnd == nullptr) {
        return false;
    }
    wchar_t name[64];
    const int length = GetClassNameW(message.hwnd, name, 64);
    return length > 0 && std::wstring_view(name, static_cast<std::size_t>(length)) == L"OleMainThreadWndClass";
}

// ids 1 to 8 in the order of objects::EventKind (ole/classes.h).
void fireEvent(com::EventPoint& point, const objects::Event& event) {
    ole::Variant argument;
    ole::variantInit(argument);
    const bool entities = event.kind == objects::EventKind::EntityAdded ||
                          event.kind == objects::EventKind::EntityModified ||
                          event.kind == objects::EventKind::EntityErased;
    if (entities) {
        // An event without handles still sends an array, with 0 elements and lower bound 0.
        const ole::SafeArrayBound bound{static_cast<std::uint32_t>(event.handles.size()), 0};
        ole::SafeArray* handles = ole::safeArrayCreate(ole::vt::kString, std::span(&bound, 1));
        if (handles == nullptr) {
            return;
        }
        auto* items = static_cast<ole::AutoString*>(handles->data);
        for (std::size_t i = 0; i < event.handles.size(); ++i) {
            items[i] = ole::allocStringUtf8(event.handles[i]);
        }
        argument.vt = ole::vt::kArray | ole::vt::kString;
        argument.array = handles;
    } else {
        argument.vt = ole::vt::kString;
        argument.str = ole::allocStringUtf8(event.text);
    }
    // The enum value is shifted by one: 0 becomes id 1 and 7 becomes id 8. Reordering EventKind
    // would therefore change the ids that clients' sinks receive.
    point.fire(static_cast<ole::DispId>(event.kind) + 1, {argument});
    ole::variantClear(argument);
}

} // namespace

// The callbacks below capture locals of this function by reference or hold their raw handles, so
// they are valid only while this frame lives. A failure during set-up returns 1 before the ready
// line is printed.
int runHost(const app::Options& options, Launch launch) {
    app::applyReadLimit(options);
    std::optional<app::StartDrawing> start = app::loadStartDrawing(options);
    if (!start) {
        return 1;
    }
    // The script is read and the trace file opened before anything is served, so a wrong file name
    // ends the program before a client can connect.
    std::vector<std::string> scriptLines;
    if (options.script && !app::readScript(*options.script, scriptLines)) {
        return 1;
    }
    app::TraceFile trace;
    if (options.trace && !trace.open(*options.trace)) {
        return 1;
    }

    input::WinInputLoop loop;
    // Only --headless without --wait-input cancels a request that finds no input; a run with
    // neither option waits for typed lines.
    const bool cancelWhenDry = options.mode == app::Mode::Headless && !options.waitInput;
    input::InputSession session(loop, cancelWhenDry ? input::WhenInputRunsOut::Cancel : input::WhenInputRunsOut::Wait);
    // Queued before serving starts, so the first client request already finds the script's lines.
    session.enqueueLines(std::move(scriptLines));
    const model::Subscription echoed = session.onHistory([](std::string_view appended) { writeError(appended); });
    objects::HostSettings settings;
    settings.documentName = start->documentName;
    settings.programPath = ole::utf16ToUtf8(programPath());
    // Moves the drawing out of start; from here on it is reached through host.drawing().
    objects::HostModel host(std::move(start->drawing), session, settings);
    host.history().setByteLimit(app::undoLimitBytes(options));
    const model::Subscription traced =
        host.callLog().subscribe([&trace](const objects::CallRecord& record) { trace.write(record); });
    // GetTypeInfo of each served object: its kind's member table, as on the bus.
    com::setTypeSource(&objects::HostModel::typeOf);

    ConsoleStop consoleStop;
    if (!consoleStop.install()) {
        say("cannot watch the console for Ctrl-C");
        return 1;
    }
    bool stopping = false;
    // Shared by the console event, :quit, Quit and the departure of the last client. It does not
    // leave the loop itself: loop.run() ends when it next sees the flag.
    auto stop = [&] {
        stopping = true;
        // A waiting request is cancelled first, so its member answers before the loop ends.
        session.close();
    };
    loop.addWaitable(consoleStop.event(), stop);

    StdinLines console;
    // A console reader that cannot start is not fatal: the host still serves clients, but takes no
    // typed lines or ':' commands.
    if (console.start()) {
        loop.addWaitable(console.event(), [&] {
            for (const std::string& line : console.take()) {
                // A line that yields no answer prints nothing.
                if (const std::optional<std::string> answer = app::runConsoleLine(host, line, stop)) {
                    writeOut(*answer + "\n");
                }
            }
        });
    }
    // Returning true keeps the message back. Only COM calls are held; other messages pass, so the
    // host can still receive input while a client waits. The message at hand is not yet in
    // heldBack(), hence the + 1: the first one held reports 1 waiting.
    loop.setHoldBack([&loop](const MSG& message) {
        if (!isIncomingCall(message)) {
            return false;
        }
        // Tells the person at the console why a client seems to hang.
        say("a call waits until the input ends (" + std::to_string(loop.heldBack() + 1) + " waiting)");
        return true;
    });

    // The person's commands (a console line or a script line that names one while no request waits)
    // run from the program's own loop, never inside a call: while one asks for input, calls wait
    // behind it as they do behind a member's request.
    commands::CommandEngine engine(host.drawing(), session);
    // Auto-reset: one wait consumes the signal, and several wake-ups before the loop looks merge
    // into one.
    const std::unique_ptr<void, HandleCloser> commandsDue(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!commandsDue) {
        say("cannot make the event for the commands");
        return 1;
    }
    engine.setWakeUp([event = commandsDue.get()] { SetEvent(event); });
    engine.setCommandObserver([&host](std::string_view name, commands::CommandEngine::Phase phase) {
        host.events().tell(phase == commands::CommandEngine::Phase::Started ? objects::EventKind::CommandStarted
                                                                            : objects::EventKind::CommandEnded,
                           std::string(name));
    });
    loop.addWaitable(commandsDue.get(), [&] {
        // Inside a request's wait the engine is woken again once the request has ended.
        if (loop.depth() == 0 && !stopping) {
            // A depth of 0 means that no request is waiting further up the stack, so a command
            // cannot start inside one. Once a stop was asked for, no queued command starts either.
            engine.runQueued();
        }
    });

    // Quit ends the program as :quit does, but after its reply: the event is seen once the call is over.
    const std::unique_ptr<void, HandleCloser> quitDue(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!quitDue) {
        say("cannot make the event for Quit");
        return 1;
    }
    loop.addWaitable(quitDue.get(), stop);
    host.programHooks().quit = [event = quitDue.get()] { SetEvent(event); };
    host.programHooks().runCommand = [&engine](const std::string& text) { return engine.runClientCommand(text); };

    // The drawing's events to the sinks clients advise on the application's connection point.
    com::EventPoint eventPoint(host.application().get(), ole::kDrawhostEventsId);
    const std::unique_ptr<void, HandleCloser> eventsDue(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!eventsDue) {
        say("cannot make the event for the drawing's events");
        return 1;
    }
    host.events().setWanted([&eventPoint] { return eventPoint.hasSinks(); });
    // Only signals the event; the pending events are flushed later from the loop, not from the
    // code that asked for the flush.
    host.events().setDeferredFlush([event = eventsDue.get()] { SetEvent(event); });
    loop.addWaitable(eventsDue.get(), [&host] { host.events().flushPending(); });
    const model::Subscription toSinks =
        host.events().subscribe([&eventPoint](const objects::Event& event) { fireEvent(eventPoint, event); });

    int code = 0;
    {
        std::string why;
        // Comes last in the set-up because clients may call as soon as the object is offered, and
        // they need the hooks, the event sinks and the loop's sources in place.
        std::unique_ptr<Serving> serving = Serving::start(host.application().get(), launch, why);
        if (!serving) {
            say(why);
            // Releases a console close that may already be held, which would otherwise wait out
            // its 4 seconds.
            consoleStop.done();
            return 1;
        }
        // Without a handle here, the departure of clients does not end the host; only the console,
        // :quit or Quit does.
        if (HANDLE unused = serving->unusedEvent()) {
            loop.addWaitable(unused, [&] {
                say("the last client is gone");
                stop();
            });
        }
        // Printed only after serving has started, so a script may take this line as the sign that
        // clients can connect.
        writeOut("drawhost: ready as " + serving->description() + "\n");
        loop.run([&] { return stopping; });
        // The hooks refer to the Quit event and the engine, which are destroyed before host is.
        // Clearing them keeps a late call through the host from reaching either.
        host.programHooks().quit = nullptr;
        host.programHooks().runCommand = nullptr;
        session.close();
        // A failed withdrawal is reported and makes the exit code 1, but the drawing is still
        // saved below.
        code = serving->stop(why) ? 0 : 1;
        if (code != 0) {
            say(why);
        }
    }
    // Runs after the serving block has closed, so the file is written once the host is no longer
    // offered to clients.
    if (options.saveOnExit && !app::saveDrawing(host.drawing(), *options.saveOnExit)) {
        code = 1;
    }
    // Must follow the save: on a console close the process ends when the handler returns, and this
    // call is what lets it return.
    consoleStop.done();
    return code;
}

int registerHost() {
    std::string text;
    const bool done = Serving::registerClass(text);
    // Both branches of the conditional must have type void, hence the cast on writeOut().
    done ? (void)writeOut("drawhost: " + text + "\n") : say(text);
    return done ? 0 : 1;
}

int unregisterHost() {
    std::string text;
    const bool done = Serving::unregisterClass(text);
    done ? (void)writeOut("drawhost: " + text + "\n") : say(text);
    return done ? 0 : 1;
}

int waitRunning(double seconds) {
    // Fractions count down to the millisecond: 0.5 gives 500. The option parser's limit of 86400
    // seconds gives 86,400,000, far within range.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    // The running-object table announces nothing: look every 50 ms.
    while (true) {
        // Looked at before the deadline, so 0 seconds still checks once. With 0.12 seconds the
        // looks come at about 0, 50, 100 and 150 ms, and the last one ends the wait.
        if (Serving::isRunning()) {
            return 0;
        }
        if (GetTickCount64() >= deadline) {
            say("no drawhost came up in time");
            return 1;
        }
        Sleep(50);
    }
}

} // namespace drawhost::winapp
