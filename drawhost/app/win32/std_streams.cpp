#include "drawhost/app/win32/std_streams.h"

#include "ole/string.h"

#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace drawhost::winapp {

namespace {

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != FALSE;
}

bool writeTo(DWORD which, std::string_view text) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return true;
    }
    if (isConsole(h)) {
        const std::u16string wide = ole::utf8ToUtf16(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const auto part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(h, wide.data() + done, part, &written, nullptr) || written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const auto part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(h, text.data() + done, part, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

bool writeOut(std::string_view text) { return writeTo(STD_OUTPUT_HANDLE, text); }
bool writeError(std::string_view text) { return writeTo(STD_ERROR_HANDLE, text); }

struct StdinLines::Shared {
    HANDLE input = nullptr;
    HANDLE event = nullptr;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::string partial;
    bool ended = false;

    ~Shared() {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }

    void add(std::string_view bytes) {
        const std::lock_guard<std::mutex> lock(mutex);
        partial.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = partial.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(std::move(line));
        }
        partial.erase(0, start);
    }

    void finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!partial.empty()) {
                lines.push_back(std::move(partial)); // a last line without its line break still counts
                partial.clear();
            }
            ended = true;
        }
        SetEvent(event);
    }

    void read() {
        const bool console = isConsole(input);
        while (true) {
            if (console) {
                wchar_t buffer[1024];
                DWORD got = 0;
                if (!ReadConsoleW(input, buffer, 1024, &got, nullptr) || got == 0) {
                    break;
                }
                add(ole::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), got)));
            } else {
                char buffer[4096];
                DWORD got = 0;
                if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                    break; // end of the pipe or file, or the stream broke
                }
                add(std::string_view(buffer, got));
            }
            SetEvent(event);
        }
        finish();
    }
};

bool StdinLines::start() {
    auto shared = std::make_shared<Shared>();
    shared->input = GetStdHandle(STD_INPUT_HANDLE);
    if (shared->input == nullptr || shared->input == INVALID_HANDLE_VALUE) {
        return false;
    }
    shared->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (shared->event == nullptr) {
        return false;
    }
    m_shared = shared;
    std::thread([shared] { shared->read(); }).detach();
    return true;
}

StdinLines::~StdinLines() = default;

HANDLE StdinLines::event() const { return m_shared ? m_shared->event : nullptr; }

std::vector<std::string> StdinLines::take() {
    if (!m_shared) {
        return {};
    }
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    return std::exchange(m_shared->lines, {});
}

bool StdinLines::ended() const {
    if (!m_shared) {
        return true;
    }
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->ended;
}

} // namespace drawhost::winapp
