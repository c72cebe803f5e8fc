// com_test_server.exe {CLASS-ID}: serves a testsupport::TestObject as the running object of that class
// until its standard input ends. Reports one line on standard output: "registered" once the object is
// in the running-object table, or "failed XXXXXXXX" with the last status after retrying for 60 s (a
// fresh Wine prefix refuses registrations with 0x800706BA until its services are up).

#include "com/server.h"
#include "com/services.h"
#include "ole/guid.h"
#include "ole/string.h"
#include "testsupport/test_object.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// Runs the apartment's messages (COM delivers calls through them) until `done`.
void nestedLoop(const std::function<bool()>& done) {
    MSG message;
    while (!done()) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: com_test_server {CLASS-ID}\n");
        return 2;
    }
    const std::wstring arg = argv[1];
    const auto classId = ole::parseGuid(ole::utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
    if (!classId) {
        std::fprintf(stderr, "com_test_server: not a class id\n");
        return 2;
    }
    com::startServices();
    testsupport::TestHost host{nestedLoop, [] { return true; }};
    auto* object = new testsupport::TestObject(&host);

    std::unique_ptr<com::RunningObject> running;
    ole::Status status = ole::status::kFail;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ole::failed(status = com::RunningObject::publish(*classId, object, &running)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (ole::failed(status)) {
        std::printf("failed %08X\n", static_cast<unsigned>(status));
        std::fflush(stdout);
        object->release();
        com::stopServices();
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);

    // The end of standard input asks the server to stop.
    const DWORD mainThread = GetCurrentThreadId();
    std::thread watcher([mainThread] {
        char buffer[64];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    watcher.join();
    running.reset();
    object->release();
    com::stopServices();
    return 0;
}
