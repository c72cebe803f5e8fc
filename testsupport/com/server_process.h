#pragma once
// The cross-process test server (com_test_server.exe, built for x86-64) run from a test: it serves a
// testsupport::TestObject (testsupport/test_object.h) as the running object of a class id the test
// chooses, so tests that run at once never meet each other's objects.
//
// The server's path comes from DRAWLINK_COM_TEST_SERVER, else from the one the build compiled in.

#include "ole/guid.h"
#include "ole/status.h"

#include <windows.h>

#include <string>

namespace testsupport {

// A class id no one else uses (CoCreateGuid).
ole::Guid freshClassId();

class TestServerProcess {
public:
    TestServerProcess() = default;
    // Closes the server's input, which makes it revoke its object and exit; kills it if it has not ended
    // after 10 s.
    ~TestServerProcess();
    TestServerProcess(const TestServerProcess&) = delete;
    TestServerProcess& operator=(const TestServerProcess&) = delete;

    // Starts the server for `classId` and waits for its report. kOk once it has published its object;
    // the server's failing status when it could not (it retries while the prefix's services start);
    // kFail when it could not be started (a start Wine refuses with ERROR_INTERNAL_ERROR is tried again
    // for 30 s) or ended without a report (see output()).
    ole::Status start(const ole::Guid& classId);
    // Ends the server at once (TerminateProcess), as a crash would, and waits for it to be gone.
    void kill();

    HANDLE process() const { return m_process; }
    const std::string& output() const { return m_output; }

private:
    HANDLE m_process = nullptr;
    HANDLE m_input = nullptr;   // write end of the server's standard input
    HANDLE m_reports = nullptr; // read end of its standard output
    std::string m_output;
};

} // namespace testsupport
