#include "drawhost/cli/startup.h"

#include "unicode/utf.h"

#include <cstdio>
#include <string>

namespace drawhost::app {

bool TraceFile::open(const std::string& path) {
    // Binary: the same bytes as on Linux (no "\r" before each line break).
    m_file = _wfopen(reinterpret_cast<const wchar_t*>(unicode::utf8ToUtf16(path).c_str()), L"wb");
    if (m_file == nullptr) {
        say("cannot write the trace " + path);
        return false;
    }
    return true;
}

} // namespace drawhost::app
