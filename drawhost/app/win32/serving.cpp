#include "drawhost/app/win32/serving.h"

#include "com/attach.h"
#include "com/server.h"
#include "com/services.h"
#include "ole/classes.h"
#include "ole/status.h"
#include "ole/string.h"

#include <windows.h>

#include <cstdio>

namespace drawhost::winapp {

namespace {

// RPC_S_SERVER_UNAVAILABLE: what the running-object table answers until a fresh prefix's services run.
constexpr ole::Status kServerUnavailable = static_cast<ole::Status>(0x800706BA);
constexpr DWORD kStartUpTriesMs = 30000;
constexpr DWORD kRetryEveryMs = 100;

std::string statusText(ole::Status s) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(s));
    return std::string(code) + " " + ole::statusMessage(s);
}

// This program as the class's LocalServer32 command: its full path, quoted (it may hold blanks).
std::u16string serverCommand() {
    const std::u16string path = programPath();
    return path.empty() ? path : u"\"" + path + u"\"";
}

std::string registrationText() { return std::string(ole::kHostProgId) + " " + ole::toString(ole::kDrawhostClassId); }

} // namespace

struct Serving::State {
    std::unique_ptr<com::RunningObject> running;
    bool registered = false;
    com::ClassRoots written = com::ClassRoots::All;
    bool servicesStarted = false;
    HANDLE unused = nullptr;
};

bool Serving::registerClass(std::string& text) {
    com::ClassRoots written = com::ClassRoots::All;
    return registerClass(text, written);
}

bool Serving::registerClass(std::string& text, com::ClassRoots& written) {
    const std::u16string command = serverCommand();
    if (command.empty()) {
        text = "cannot find this program's own path";
        return false;
    }
    const ole::Status s = com::registerClass(ole::kHostProgId, ole::kDrawhostClassId, command, &written);
    if (ole::failed(s)) {
        text = "cannot register " + registrationText() + ": " + statusText(s);
        return false;
    }
    text = "registered " + registrationText() + " for " + ole::utf16ToUtf8(command) + " under the user's classes";
    return true;
}

bool Serving::unregisterClass(std::string& text) { return unregisterClass(text, com::ClassRoots::All); }

bool Serving::unregisterClass(std::string& text, com::ClassRoots roots) {
    const ole::Status s = com::unregisterClass(ole::kHostProgId, ole::kDrawhostClassId, roots);
    if (ole::failed(s)) {
        text = "cannot unregister " + registrationText() + ": " + statusText(s);
        return false;
    }
    text = std::string(ole::kHostProgId) + " is not registered under the user's classes any more";
    return true;
}

bool Serving::isRunning() {
    const bool started = !ole::failed(com::startServices());
    ole::Dispatch* object = nullptr;
    const bool running = com::attachRunningObject(ole::kHostProgId, &object) == ole::status::kOk;
    if (object != nullptr) {
        object->release();
    }
    if (started) {
        com::stopServices();
    }
    return running;
}

std::u16string programPath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return std::u16string(path.begin(), path.end());
        }
        path.resize(path.size() * 2);
    }
}

std::unique_ptr<Serving> Serving::start(ole::Dispatch* application, Launch launch, std::string& why) {
    std::unique_ptr<Serving> serving(new Serving);
    serving->m_state = std::make_unique<State>();
    State& state = *serving->m_state;
    ole::Status s = com::startServices();
    if (ole::failed(s)) {
        why = "cannot start the automation services: " + statusText(s);
        return nullptr;
    }
    state.servicesStarted = true;
    std::string text;
    if (launch == Launch::BySystem) {
        // The system found this program through a registration that is there already.
        state.unused = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (state.unused == nullptr) {
            why = "cannot make the event for the last client";
            serving->stop(text);
            return nullptr;
        }
        com::notifyWhenUnused([event = state.unused] { SetEvent(event); });
    } else if (!registerClass(text, state.written)) {
        why = text;
        serving->stop(text);
        return nullptr;
    } else {
        state.registered = true;
    }
    const com::Publish how = launch == Launch::BySystem ? com::Publish::ClassOnly : com::Publish::TableAndClass;
    // Last: from here on clients find the host, so everything they reach must be ready.
    const ULONGLONG giveUp = GetTickCount64() + kStartUpTriesMs;
    while ((s = com::RunningObject::publish(ole::kDrawhostClassId, application, &state.running, how)) ==
               kServerUnavailable &&
           GetTickCount64() < giveUp) {
        Sleep(kRetryEveryMs);
    }
    if (ole::failed(s)) {
        why = "cannot put the application object in the running-object table: " + statusText(s);
        serving->stop(text);
        return nullptr;
    }
    return serving;
}

Serving::~Serving() {
    std::string ignored;
    stop(ignored);
}

HANDLE Serving::unusedEvent() const { return m_state ? m_state->unused : nullptr; }

std::string Serving::description() const {
    return registrationText() + " (pid " + std::to_string(GetCurrentProcessId()) + ")";
}

bool Serving::stop(std::string& why) {
    if (!m_state) {
        return true;
    }
    State& state = *m_state;
    bool done = true;
    // The table entry first: no client finds a host that is going away.
    state.running.reset();
    if (state.registered) {
        state.registered = false;
        std::string text;
        // Only what this run wrote: an installer's registration stays for the next start.
        if (!unregisterClass(text, state.written)) {
            why = text;
            done = false;
        }
    }
    if (state.unused != nullptr) {
        com::notifyWhenUnused({});
        CloseHandle(state.unused);
        state.unused = nullptr;
    }
    if (state.servicesStarted) {
        state.servicesStarted = false;
        com::stopServices();
    }
    return done;
}

} // namespace drawhost::winapp
