/*
 * Turns a ProgID into a class id by reading a small text file, and creates or deletes such files
 * for the current user. A lookup checks the name, builds a list of folders with the user's own
 * first, and lets the read result of each decide whether to stop or go on. Writing and removing
 * touch the user's folder alone. No state is kept in memory, so each call reads the environment
 * and the disk again, and a change is seen by the next lookup.
 */
#include "bus/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bus {

namespace {

constexpr std::size_t kMaxProgIdLength = 255;
// A class file holds one line of 38 characters and a line break; room for a few spaces and a CR more.
constexpr off_t kMaxClassFileSize = 64;

// Takes the raw getenv result: an unset variable (null) and an empty one both count as not
// absolute.
bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative (relative entries are ignored,
// as the base-directory rules say).
std::string dataHome() {
    const char* home = std::getenv("XDG_DATA_HOME");
    if (isAbsolute(home)) {
        return home;
    }
    const char* user = std::getenv("HOME");
    return std::string(isAbsolute(user) ? user : "") + "/.local/share";
}

// Splits at colons and keeps the absolute entries in order. With "/a:b:/c" the result is "/a" and
// "/c"; the last piece ends at 7, the list's size, so start becomes 8 and the loop stops.
std::vector<std::string> dataDirs() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = (dirs != nullptr && *dirs != '\0') ? dirs : "/usr/local/share:/usr/share";
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') {
            result.push_back(entry);
        }
        start = end + 1;
    }
    return result;
}

// kMissing alone lets the lookup go on to the next folder; the other two end it.
enum class ReadResult { kMissing, kInvalid, kFound };

ReadResult readClassFile(const std::string& path, ole::Guid* classId) {
    // Non-blocking, so that a FIFO or a device at the name cannot hold the open (or the read) up; only a
    // small regular file is read at all. A link to such a file is fine: shared folders link entries.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that part of the path is not a folder, so there can be no entry. Other
        // errors, such as a denied permission, count as a broken entry and stop the lookup.
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kInvalid;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxClassFileSize) {
        ::close(fd);
        return ReadResult::kInvalid;
    }
    char buffer[kMaxClassFileSize];
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
        // The file may have grown since fstat, so reading also ends once the 64 bytes are full.
        if (size == sizeof buffer) {
            break;
        }
    }
    ::close(fd);
    std::string_view text(buffer, size);
    // Blanks are trimmed at the end only: 38 characters plus CR and LF shrink from 40 to 38, while
    // a leading space reaches parseGuid.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    const auto id = ole::parseGuid(text);
    if (!id) {
        return ReadResult::kInvalid;
    }
    *classId = *id;
    return ReadResult::kFound;
}

// mkdir -p for the folders below an existing root.
bool makeFolders(const std::string& path) {
    // Starts after the root slash. "/a/b" gives "/a" (pos 2), then "/a/b" (pos 4).
    std::size_t pos = 1;
    while (pos <= path.size()) {
        pos = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        ++pos;
    }
    // EEXIST is also reported for a plain file of that name, so the final path must prove to be a
    // folder; stat accepts a link to one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One write may take only part of the text, so the loop continues from what was done; a result of
// 0 counts as failure rather than looping forever.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool isValidProgId(std::string_view progId) {
    if (progId.empty() || progId.size() > kMaxProgIdLength || progId.front() == '.' ||
        progId.find("..") != std::string_view::npos) {
        return false;
    }
    // Explicit ranges keep the test independent of the locale.
    for (char c : progId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string userClassesFolder() { return dataHome() + "/drawlink/classes"; }

ole::Status classIdFromProgId(std::string_view progId, ole::Guid* classId) {
    if (classId == nullptr) {
        return ole::status::kPointer;
    }
    *classId = ole::kNullId;
    if (!isValidProgId(progId)) {
        return ole::status::kInvalidClassString;
    }
    std::vector<std::string> bases{dataHome()};
    for (auto& dir : dataDirs()) {
        bases.push_back(std::move(dir));
    }
    for (const auto& base : bases) {
        const std::string path = base + "/drawlink/classes/" + std::string(progId);
        switch (readClassFile(path, classId)) {
        case ReadResult::kFound:
            return ole::status::kOk;
        case ReadResult::kInvalid:
            // The first file found decides, also when it is broken: a later folder must not
            // silently stand in for a damaged user entry.
            return ole::status::kInvalidClassString;
        case ReadResult::kMissing:
            break;
        }
    }
    return ole::status::kInvalidClassString;
}

ole::Status registerClass(std::string_view progId, const ole::Guid& classId) {
    if (!isValidProgId(progId)) {
        return ole::status::kInvalidClassString;
    }
    const std::string folder = userClassesFolder();
    if (!makeFolders(folder)) {
        return ole::status::kAccessDenied;
    }
    const std::string target = folder + "/" + std::string(progId);
    // The leading dot makes this a name isValidProgId rejects, so no lookup can open an unfinished
    // file. Being in the target's folder lets rename replace the entry in one step.
    std::string temp = folder + "/." + std::string(progId) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return ole::status::kAccessDenied;
    }
    // mkstemp creates the file with mode 0600; fchmod sets 0644 whatever the umask.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, ole::toString(classId) + "\n");
    // Closed even when writing failed, and before the rename, because close can still report a
    // write error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ole::status::kAccessDenied;
    }
    return ole::status::kOk;
}

ole::Status unregisterClass(std::string_view progId) {
    if (!isValidProgId(progId)) {
        return ole::status::kInvalidClassString;
    }
    const std::string target = userClassesFolder() + "/" + std::string(progId);
    // After this the ProgID may still resolve through a shared folder.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        return ole::status::kAccessDenied;
    }
    return ole::status::kOk;
}

} // namespace bus
