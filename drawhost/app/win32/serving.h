#pragma once
// How clients find drawhost.exe: "AutoCAD.Application" registered for this program under the user's
// classes, and the application object in the running-object table, both through com/.

#include "com/server.h"
#include "ole/dispatch.h"

#include <memory>
#include <string>

namespace drawhost::winapp {

// Who started drawhost.exe: a person (it registers the class for its run and enters the running-object
// table), or the system for a client's CoCreateInstance ("-Embedding" on the command line: the class
// is registered already; it serves the class object alone and ends when its last client is gone).
enum class Launch { ByPerson, BySystem };

// This program's full path (GetModuleFileNameW); empty if it cannot be had.
std::u16string programPath();

class Serving {
public:
    // Starts the automation services for this thread (a single-threaded apartment), registers the
    // class and puts `application` in the running-object table (by a person), or serves it as the class
    // object only (by the system). Right after a fresh start of the system's services the first
    // registration can fail with 0x800706BA (the server is unavailable): it is tried again for a while.
    // nullptr, and `why` said, when it does not succeed.
    static std::unique_ptr<Serving> start(ole::Dispatch* application, Launch launch, std::string& why);
    // stop() unless called already.
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    // "AutoCAD.Application {class id} (pid N)", for the ready line.
    std::string description() const;
    // Started by the system: signalled (auto-reset) when the last client has released every object;
    // nullptr otherwise.
    HANDLE unusedEvent() const;
    // Revokes the running object, then the registration, then stops the services. False, `why` said,
    // when a revoke fails (the rest is still done).
    bool stop(std::string& why);

    // --register / --unregister alone; the text says what was done, or why it failed.
    static bool registerClass(std::string& text);
    static bool unregisterClass(std::string& text);
    // The same, where it wrote / in the roots given.
    static bool registerClass(std::string& text, com::ClassRoots& written);
    static bool unregisterClass(std::string& text, com::ClassRoots roots);
    // Whether a host is in the running-object table under the registered class now.
    static bool isRunning();

private:
    Serving() = default;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace drawhost::winapp
