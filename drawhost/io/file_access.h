#pragma once
// The file system calls of drawhost_io, in one place because they differ by platform:
// linux/file_access.cpp (Linux) and win32/file_access.cpp (std::filesystem and streams, for Windows).
// Every failure is a DxfError of kind Open or Write naming the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace drawhost::io::detail {

// The machine's memory in bytes, as the platform tells it (0 when it does not).
std::uint64_t machineMemory();
// The refusal of a file of `size` bytes over `limit`, and of one that grew past it while being read.
[[noreturn]] void refuseSize(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit);
[[noreturn]] void refuseGrowth(const std::filesystem::path& path, std::uint64_t limit);
// How much of a file checkHead sees first.
inline constexpr std::size_t kHeadSize = 64 * 1024;

// Reads a regular file whole. Anything else (a folder, a FIFO, a device such as /dev/zero, also behind a
// symbolic link) is refused without reading from it, and so is a file over maxFileSize(). checkHead sees
// the first kHeadSize bytes (or the whole file if shorter) before the rest is read, and throws to stop.
std::string readRegularFile(const std::filesystem::path& path,
                            const std::function<void(std::string_view head)>& checkHead);

// Replaces a file's content atomically: the bytes go to a temporary file beside the target, which is
// flushed to disk and renamed over the target only by commit(); without commit() it is removed, and the
// target stays as it was. A target that is a symbolic link is written through: the file it leads to is
// replaced, and the link stays. A new file gets the usual mode (0666 less the umask), an existing one
// keeps its mode.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view bytes);
    void commit();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace drawhost::io::detail
