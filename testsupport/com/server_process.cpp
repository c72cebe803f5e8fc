/*
 * Runs a COM test server as a child process and ties its lifetime to an object. start() launches
 * it with a class id on the command line and pipes for its standard streams, then blocks until it
 * reports one line and turns that into a status. The input pipe carries no data: closing it in the
 * destructor is what asks the server to end. kill() ends it abruptly instead, leaving the handles
 * for the destructor to close.
 */
#include "testsupport/com/server_process.h"

#include "ole/string.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

namespace {

constexpr ULONGLONG kStartTriesMs = 30000;
constexpr DWORD kRetryEveryMs = 100;

std::wstring serverPath() {
    // An empty variable counts as unset, so the built-in path is used.
    if (const wchar_t* configured = _wgetenv(L"DRAWLINK_COM_TEST_SERVER"); configured != nullptr && *configured) {
        return configured;
    }
    return DRAWLINK_COM_TEST_SERVER_DEFAULT;
}

} // namespace

ole::Guid freshClassId() {
    GUID id{};
    if (FAILED(CoCreateGuid(&id))) {
        std::abort();
    }
    ole::Guid g;
    g.data1 = id.Data1;
    g.data2 = id.Data2;
    g.data3 = id.Data3;
    for (int i = 0; i < 8; ++i) {
        g.data4[i] = id.Data4[i];
    }
    return g;
}

// Call once per object, since the handle members are overwritten without being closed.
ole::Status TestServerProcess::start(const ole::Guid& classId) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &m_input, &inherit, 0)) {
        return ole::status::kFail;
    }
    if (!CreatePipe(&m_reports, &childOutput, &inherit, 0)) {
        CloseHandle(childInput);
        return ole::status::kFail;
    }
    // Both ends were created inheritable. If the child inherited the write end of its own input,
    // closing m_input here would never give it end of file.
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_reports, HANDLE_FLAG_INHERIT, 0);

    const std::u16string id = ole::utf8ToUtf16(ole::toString(classId));
    const std::wstring path = serverPath();
    std::wstring command = L"\"" + path + L"\" " + std::wstring(id.begin(), id.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    PROCESS_INFORMATION info{};
    // Under load Wine now and then fails to start a process with ERROR_INTERNAL_ERROR and starts it on
    // a later try; as the server's registration does with 0x800706BA, the start is tried for a while.
    const ULONGLONG deadline = GetTickCount64() + kStartTriesMs;
    BOOL started = FALSE;
    DWORD error = 0;
    int tries = 0;
    for (;;) {
        ++tries;
        started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &info);
        error = started ? 0 : GetLastError();
        // Only ERROR_INTERNAL_ERROR is retried, and the deadline is checked after a try, so at
        // least one is made.
        if (started || error != ERROR_INTERNAL_ERROR || GetTickCount64() >= deadline) {
            break;
        }
        Sleep(kRetryEveryMs);
    }
    // The child has its own copies. With childOutput still open here, the read below would not end
    // if the server died without reporting.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) {
        m_output = "could not start the test server (error " + std::to_string(error) + ", " + std::to_string(tries) +
                   (tries == 1 ? " try)" : " tries)");
        return ole::status::kFail;
    }
    if (tries > 1) {
        std::fprintf(stderr, "the test server started on try %d (error %lu before)\n", tries,
                     static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
    }
    CloseHandle(info.hThread);
    m_process = info.hProcess;

    // The server reports one line: "registered" or "failed XXXXXXXX".
    std::string line;
    char c = 0;
    DWORD got = 0;
    // There is no timeout here; a server that exits early closes the pipe and ends the loop with
    // whatever text came.
    while (ReadFile(m_reports, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        line += c;
    }
    m_output += line;
    if (line.rfind("registered", 0) == 0) {
        return ole::status::kOk;
    }
    unsigned status = 0;
    // The digits are hexadecimal: "failed 800706BA" returns the status 0x800706BA.
    if (std::sscanf(line.c_str(), "failed %x", &status) == 1) {
        return static_cast<ole::Status>(status);
    }
    return ole::status::kFail;
}

void TestServerProcess::kill() {
    if (m_process != nullptr) {
        TerminateProcess(m_process, 9);
        WaitForSingleObject(m_process, INFINITE);
    }
}

TestServerProcess::~TestServerProcess() {
    if (m_input != nullptr) {
        CloseHandle(m_input);
    }
    if (m_process != nullptr) {
        // After kill() this wait returns at once; otherwise the server has 10 seconds to finish by
        // itself.
        if (WaitForSingleObject(m_process, 10000) != WAIT_OBJECT_0) {
            TerminateProcess(m_process, 9);
            WaitForSingleObject(m_process, INFINITE);
        }
        CloseHandle(m_process);
    }
    if (m_reports != nullptr) {
        CloseHandle(m_reports);
    }
}

} // namespace testsupport
