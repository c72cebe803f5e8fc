#include "drawhost/cli/startup.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace drawhost::app {

bool TraceFile::open(const std::string& path) {
    // A link at the trace's name is refused, not followed: the trace is written as it grows, so it
    // cannot replace the link's target in one step, and following it would truncate whatever file the
    // link names (a stale link, or one planted in a shared folder). Naming the file itself works.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) {
        say(errno == ELOOP ? "the trace " + path + " is a symbolic link; name the file itself"
                           : "cannot write the trace " + path);
        return false;
    }
    m_file = ::fdopen(fd, "w");
    if (m_file == nullptr) {
        ::close(fd);
        say("cannot write the trace " + path);
        return false;
    }
    return true;
}

} // namespace drawhost::app
