#pragma once
// drawhost.exe's standard streams: lines in from standard input on a thread of their own (a read
// blocks, and the apartment thread must keep pumping), text out as UTF-8, or as UTF-16 to a console
// window so Cyrillic shows whatever the console's code page.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::winapp {

// Writes `text` to standard output or standard error as it is (no line break added). False when the
// stream is gone; a missing stream (a program started without one) takes nothing and says true.
bool writeOut(std::string_view text);
bool writeError(std::string_view text);

class StdinLines {
public:
    // Starts the reading thread; false (and no thread) when there is no standard input or no event.
    bool start();
    ~StdinLines();

    // Signalled (auto-reset) when lines arrived or the input ended.
    HANDLE event() const;
    // The lines read since the last call, without their "\r\n" or "\n".
    std::vector<std::string> take();
    bool ended() const;

    struct Shared;

private:
    // Shared with the thread, which is left blocked in its read at exit rather than joined.
    std::shared_ptr<Shared> m_shared;
};

} // namespace drawhost::winapp
