/*
 * Reads whole files and replaces them atomically with POSIX calls, and finds how much memory the
 * process may use. Reading works on one descriptor from open to close, so the type, the size and
 * the bytes belong to the same file. Replacing is a sequence: the constructor makes the temporary
 * file, write() appends to it, and commit() syncs, closes and renames. The descriptor kept in
 * State doubles as the record of whether the destructor still has a temporary file to remove.
 */
#include "drawhost/io/file_access.h"
#include "drawhost/io/dxf.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace drawhost::io::detail {

namespace {

// Takes the error number as an argument because callers that close and unlink first must save
// errno before those calls overwrite it.
[[noreturn]] void fail(DxfError::Kind kind, const std::filesystem::path& path, const std::string& what, int error) {
    throw DxfError(kind, path, 0, what + ": " + std::strerror(error));
}

std::string kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe (FIFO)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Reads until buffer holds want bytes or the file ends; returns the bytes read.
std::size_t readFully(int fd, char* buffer, std::size_t want, const std::filesystem::path& path) {
    std::size_t got = 0;
    while (got < want) {
        // read may return fewer bytes than asked, so each call continues at got. EINTR means a
        // signal came before any byte did, and the call is repeated.
        ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(DxfError::Kind::Open, path, "cannot read the file", errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now, so that its error can be reported.
    int close() {
        int rc = ::close(m_fd);
        // Linux releases the descriptor even when close reports an error, so it is forgotten
        // either way; a second close in the destructor could hit a file opened since under the
        // same number.
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// Mode for a new file: what open(2) would give, 0666 less the umask (read without changing it).
mode_t newFileMode() {
    // Used when /proc gives no Umask line: 0666 & ~022 is 0644. With a umask of 027 the result is
    // 0640.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// The number in a control group's limit file; nullopt for "max" or a file that is not there.
std::optional<std::uint64_t> limitIn(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    std::uint64_t value = 0;
    if (!(in >> text)) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole word must be a number: "max" does not parse, and trailing characters or a value
    // too big for 64 bits also count as no limit.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The lowest memory limit of the process's control groups, version 2 ("0::/path") or version 1
// ("N:memory:/path"); inside a container its own group's files are at the root of the mount.
std::uint64_t controlGroupLimit() {
    std::uint64_t lowest = UINT64_MAX;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        // Commas at both ends let a whole name be matched: "5:cpu,memory:/a" gives ",cpu,memory,",
        // which holds ",memory,", while the empty field of "0::/a" gives ",,".
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        std::string path = line.substr(second + 1);
        if (path == "/") {
            path.clear();
        }
        std::vector<std::string> files;
        if (controllers == ",,") {
            files = {"/sys/fs/cgroup" + path + "/memory.max", "/sys/fs/cgroup/memory.max"};
        } else if (controllers.find(",memory,") != std::string::npos) {
            files = {"/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes",
                     "/sys/fs/cgroup/memory/memory.limit_in_bytes"};
        }
        for (const std::string& file : files) {
            if (const auto limit = limitIn(file)) {
                lowest = std::min(lowest, *limit);
            }
        }
    }
    return lowest;
}

} // namespace

std::uint64_t machineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    // Without a group limit controlGroupLimit() returns UINT64_MAX and the physical size wins; a
    // 16 GiB machine with a 2 GiB group limit gives 2 GiB.
    return std::min(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize), controlGroupLimit());
}

std::string readRegularFile(const std::filesystem::path& path,
                            const std::function<void(std::string_view head)>& checkHead) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        fail(DxfError::Kind::Open, path, "cannot open the file", errno);
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so a file put under the same name after the open
    // cannot change the answer.
    if (::fstat(fd.get(), &info) != 0) {
        fail(DxfError::Kind::Open, path, "cannot open the file", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw DxfError(DxfError::Kind::Open, path, 0,
                       "cannot open the file: it is " + kindOfFile(info.st_mode) + ", not a drawing file");
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t limit = maxFileSize();
    if (size > limit) {
        refuseSize(path, size, limit);
    }
    std::string text(kHeadSize, '\0');
    text.resize(readFully(fd.get(), text.data(), text.size(), path));
    checkHead(text);
    if (text.size() == kHeadSize) {
        std::size_t have = text.size();
        // Sized once for the whole file. max keeps the head if the file grew after fstat: with
        // size 1000 and 65536 bytes already read, nothing is cut and the next read asks for 0
        // bytes.
        text.resize(std::max<std::size_t>(have, static_cast<std::size_t>(size)));
        have += readFully(fd.get(), text.data() + have, text.size() - have, path);
        // Drops the zero bytes left at the end if the file turned out shorter than size.
        text.resize(have);
        // The file may have grown since fstat: read on to its end, up to the limit.
        char more[1 << 16];
        while (std::size_t n = readFully(fd.get(), more, sizeof more, path)) {
            if (text.size() + n > limit) {
                refuseGrowth(path, limit);
            }
            text.append(more, n);
        }
    }
    if (fd.close() != 0) {
        fail(DxfError::Kind::Open, path, "cannot read the file", errno);
    }
    return text;
}

struct ReplacingFile::State {
    std::filesystem::path target; // the path given (for messages)
    std::filesystem::path real;   // the file replaced: the target, or where its link leads
    std::string temp;
    // commit() sets it to -1 before closing and from then on removes the temporary file itself on
    // failure; the destructor acts only on a descriptor that is still open.
    int fd = -1;
};

ReplacingFile::ReplacingFile(const std::filesystem::path& target) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.target = target;
    s.real = target;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        // Written through: the temporary file goes beside the link's final target, so the rename stays
        // within one file system and replaces that file, not the link.
        s.real = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            throw DxfError(DxfError::Kind::Write, target, 0, "cannot follow the symbolic link: " + ec.message());
        }
    }
    s.temp = s.real.string() + ".XXXXXX";
    // mkostemp overwrites the six X in place, so temp holds the real name afterwards.
    s.fd = ::mkostemp(s.temp.data(), O_CLOEXEC);
    if (s.fd < 0) {
        fail(DxfError::Kind::Write, target, "cannot create a temporary file beside it", errno);
    }
    struct stat existing {};
    // mkostemp creates the file with mode 0600, so the mode has to be set. 07777 keeps the
    // existing file's permission, set-id and sticky bits and drops its type bits. fchmod ignores
    // the umask, which is why newFileMode() applies it.
    mode_t mode = ::stat(s.real.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
    if (::fchmod(s.fd, mode) != 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // and the temporary file are released here.
        int error = errno;
        ::close(s.fd);
        ::unlink(s.temp.c_str());
        fail(DxfError::Kind::Write, target, "cannot set the file's mode", error);
    }
}

ReplacingFile::~ReplacingFile() {
    if (m_state && m_state->fd >= 0) {
        ::close(m_state->fd);
        ::unlink(m_state->temp.c_str());
    }
}

void ReplacingFile::write(std::string_view bytes) {
    // A write may take only part of the bytes; the rest stays in the view for the next round. A
    // result of 0 sets no errno, so EIO stands in for it.
    while (!bytes.empty()) {
        ssize_t n = ::write(m_state->fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(DxfError::Kind::Write, m_state->target, "cannot write the file", n < 0 ? errno : EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReplacingFile::commit() {
    State& s = *m_state;
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file. If this fails, fd is still set and the destructor cleans up.
    if (::fsync(s.fd) != 0) {
        fail(DxfError::Kind::Write, s.target, "cannot write the file", errno);
    }
    int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(s.temp.c_str());
        fail(DxfError::Kind::Write, s.target, "cannot write the file", error);
    }
    if (std::rename(s.temp.c_str(), s.real.c_str()) != 0) {
        int error = errno;
        ::unlink(s.temp.c_str());
        fail(DxfError::Kind::Write, s.target, "cannot rename the temporary file into place", error);
    }
}

} // namespace drawhost::io::detail
