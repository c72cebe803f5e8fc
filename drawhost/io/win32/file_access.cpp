// file_access.h with std::filesystem and streams only (the Windows build; POSIX has its own twin).
#include "drawhost/io/file_access.h"
#include "drawhost/io/dxf.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#include <windows.h>

namespace drawhost::io::detail {

namespace {

std::string kindOfFile(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::directory:
        return "a folder";
    case std::filesystem::file_type::fifo:
        return "a pipe (FIFO)";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
        return "a device";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

[[noreturn]] void failOpen(const std::filesystem::path& path, const std::string& what) {
    throw DxfError(DxfError::Kind::Open, path, 0, what);
}

} // namespace

std::uint64_t machineMemory() {
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the structure's size beforehand; a failure gives 0.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::string readRegularFile(const std::filesystem::path& path,
                            const std::function<void(std::string_view head)>& checkHead) {
    std::error_code ec;
    // status follows symbolic links, so a link to a folder is refused as a folder.
    auto status = std::filesystem::status(path, ec);
    if (ec) {
        failOpen(path, "cannot open the file: " + ec.message());
    }
    if (status.type() != std::filesystem::file_type::regular) {
        failOpen(path, "cannot open the file: it is " + kindOfFile(status.type()) + ", not a drawing file");
    }
    std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        failOpen(path, "cannot open the file: " + ec.message());
    }
    const std::uint64_t limit = maxFileSize();
    if (size > limit) {
        refuseSize(path, size, limit);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        failOpen(path, "cannot open the file");
    }
    std::string text(kHeadSize, '\0');
    // A file shorter than the head makes read fail at its end, which is expected: gcount still
    // tells how many bytes came, and the reading loop below is skipped.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    checkHead(text);
    if (text.size() == kHeadSize) {
        char more[1 << 16];
        text.reserve(static_cast<std::size_t>(size));
        // The last, partial chunk also fails the read, so gcount decides whether there is
        // something to keep. After the head of 65536 bytes, a file of 150000 gives chunks of 65536
        // and 18928; the next read on the failed stream leaves gcount at 0 and ends the loop.
        while (in.read(more, sizeof more) || in.gcount() > 0) {
            auto n = static_cast<std::size_t>(in.gcount());
            // size was taken before reading began, so growth is caught here, before the chunk is
            // added.
            if (text.size() + n > limit) {
                refuseGrowth(path, limit);
            }
            text.append(more, n);
        }
    }
    // Only bad() counts as an error, since reaching the end sets the fail bit as well.
    if (in.bad()) {
        failOpen(path, "cannot read the file");
    }
    return text;
}

struct ReplacingFile::State {
    std::filesystem::path target;
    std::filesystem::path real;
    std::filesystem::path temp;
    std::ofstream out;
    // Set only after the rename; until then the destructor removes the temporary file.
    bool committed = false;
};

ReplacingFile::ReplacingFile(const std::filesystem::path& target) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.target = target;
    s.real = target;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        s.real = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            throw DxfError(DxfError::Kind::Write, target, 0, "cannot follow the symbolic link: " + ec.message());
        }
    }
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    s.temp = s.real;
    // += extends the name without a separator, so the file stays in the target's folder. The
    // counter keeps names apart within the process even in the same clock tick: "a.dxf" may give
    // "a.dxf.5000-0.tmp" and then "a.dxf.5000-1.tmp".
    s.temp += "." + std::to_string(stamp) + "-" + std::to_string(counter++) + ".tmp";
    s.out.open(s.temp, std::ios::binary | std::ios::trunc);
    if (!s.out) {
        throw DxfError(DxfError::Kind::Write, target, 0, "cannot create a temporary file beside it");
    }
}

ReplacingFile::~ReplacingFile() {
    if (m_state && !m_state->committed) {
        // Closed first, because Windows does not let the file be removed while this stream holds
        // it open.
        m_state->out.close();
        std::error_code ignored;
        std::filesystem::remove(m_state->temp, ignored);
    }
}

void ReplacingFile::write(std::string_view bytes) {
    // The stream buffers, so a full disk may show only at the flush in commit().
    m_state->out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!m_state->out) {
        throw DxfError(DxfError::Kind::Write, m_state->target, 0, "cannot write the file");
    }
}

void ReplacingFile::commit() {
    State& s = *m_state;
    s.out.flush();
    // The file must be closed before it can be renamed. A failed flush or close leaves the stream
    // in a failed state, so one check covers both.
    s.out.close();
    if (!s.out) {
        throw DxfError(DxfError::Kind::Write, s.target, 0, "cannot write the file");
    }
    std::error_code ec;
    std::filesystem::rename(s.temp, s.real, ec); // replaces an existing file
    if (ec) {
        throw DxfError(DxfError::Kind::Write, s.target, 0,
                       "cannot rename the temporary file into place: " + ec.message());
    }
    s.committed = true;
}

} // namespace drawhost::io::detail
