// Fuzzes the DXF reader with whole files.
//
// Checks beyond the sanitizers: a file is either read or refused with DxfError (no other exception
// escapes); a file that is read writes out again, byte for byte as it was when the read lost nothing
// (ReadResult::lostOnSave empty), and what was written reads back with the same entities (handles,
// layers, colours) and layers.

#include "drawhost/io/dxf.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void finding(const char* what, const char* detail = "") {
    std::fprintf(stderr, "fuzz_dxf: %s %s\n", what, detail);
    std::abort();
}

// The input as a file, without touching the disk.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("fuzz-dxf", MFD_CLOEXEC)) {
        if (m_fd < 0) {
            finding("memfd_create failed");
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0) {
                finding("cannot write the memory file");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/fuzz-dxf-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            finding("mkdtemp failed");
        }
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Names that survive a file: the writer's text encoding turns control characters into blanks and
// values lose their outer blanks when read, so only names without either are compared.
bool plainName(const std::string& name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool plainNames(const drawhost::model::Drawing& drawing) {
    for (const auto& layer : drawing.layers()) {
        if (!plainName(layer.name)) {
            return false;
        }
    }
    return true;
}

void checkWrittenReadsBack(const drawhost::io::ReadResult& first, std::string_view input) {
    const auto path = scratchFolder() / "again.dxf";
    try {
        drawhost::io::writeDxf(first.drawing, path);
    } catch (const drawhost::io::DxfError& e) {
        finding("a drawing that was read cannot be written:", e.what());
    }
    if (first.lostOnSave.empty()) {
        std::ifstream written(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        if (bytes != input) {
            finding("an unchanged drawing was not written back byte for byte");
        }
    }
    drawhost::io::ReadResult again;
    try {
        again = drawhost::io::readDxf(path);
    } catch (const drawhost::io::DxfError& e) {
        finding("what was written cannot be read back:", e.what());
    }
    if (again.drawing.size() != first.drawing.size()) {
        finding("the entity count changed on the way through a file");
    }
    if (!plainNames(first.drawing)) {
        return;
    }
    auto a = first.drawing.begin();
    for (auto b = again.drawing.begin(); b != again.drawing.end(); ++a, ++b) {
        if (a->handle != b->handle || a->layer != b->layer || a->colour != b->colour) {
            const std::string was = a->handle.text() + " '" + a->layer + "' " + std::to_string(a->colour);
            const std::string now = b->handle.text() + " '" + b->layer + "' " + std::to_string(b->colour);
            finding("an entity's handle, layer or colour changed on the way through a file:",
                    (was + " became " + now).c_str());
        }
    }
    for (const auto& layer : first.drawing.layers()) {
        const auto* back = again.drawing.findLayer(layer.name);
        if (back == nullptr || back->colour != layer.colour) {
            finding("a layer changed on the way through a file:", layer.name.c_str());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    drawhost::io::ReadResult result;
    try {
        result = drawhost::io::readDxf(file.path());
    } catch (const drawhost::io::DxfError& e) {
        if (e.kind() != drawhost::io::DxfError::Kind::Malformed) {
            finding("a readable file refused as not openable:", e.what());
        }
        return 0;
    } catch (const std::exception& e) {
        finding("an exception other than DxfError escaped:", e.what());
    }
    checkWrittenReadsBack(result, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
