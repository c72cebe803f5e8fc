// drawhost.exe: the drawing host that drawlink drives, served through the system's automation services.
// See program.h for what each mode does.

#include "drawhost/app/win32/program.h"

#include "drawhost/cli/options.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ole/string.h"

namespace {

// The command line as UTF-8, from the system's UTF-16 one (main's argv is in the ANSI code page).
std::vector<std::string> arguments() {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return out;
    }
    for (int i = 1; i < count; ++i) {
        out.push_back(ole::utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    LocalFree(wide);
    return out;
}

// The system starts a local server with "-Embedding" (or "/Embedding") added to its LocalServer32
// command line; that word is the system's, not one of drawhost's options.
drawhost::winapp::Launch takeLaunch(std::vector<std::string>& args) {
    const auto embedding = [](const std::string& a) {
        return a.size() == 10 && (a[0] == '-' || a[0] == '/') &&
               CompareStringOrdinal(std::wstring(a.begin() + 1, a.end()).c_str(), -1, L"Embedding", -1, TRUE) ==
                   CSTR_EQUAL;
    };
    const auto before = args.size();
    std::erase_if(args, embedding);
    return args.size() == before ? drawhost::winapp::Launch::ByPerson : drawhost::winapp::Launch::BySystem;
}

} // namespace

int main() {
    using drawhost::app::Mode;
    std::vector<std::string> args = arguments();
    const drawhost::winapp::Launch launch = takeLaunch(args);
    const drawhost::app::ParsedOptions parsed = drawhost::app::parseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "drawhost: %s\nRun drawhost.exe --help to see every option.\n", parsed.error.c_str());
        return 2;
    }
    switch (parsed.options.mode) {
    case Mode::Help:
        std::fputs(drawhost::winapp::usage().c_str(), stdout);
        return 0;
    case Mode::Version:
        std::fputs(drawhost::app::versionText("drawhost.exe").c_str(), stdout);
        return 0;
    case Mode::Register:
        return drawhost::winapp::registerHost();
    case Mode::Unregister:
        return drawhost::winapp::unregisterHost();
    case Mode::WaitRunning:
        return drawhost::winapp::waitRunning(parsed.options.waitSeconds);
    case Mode::Window:
    case Mode::Headless:
        break;
    }
    return drawhost::winapp::runHost(parsed.options, launch);
}
