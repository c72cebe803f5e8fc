#include "drawhost/io/dime_tables.h"

#include "drawhost/io/dxf.h"

#include <dime/Input.h>
#include <dime/Layer.h>
#include <dime/Model.h>

#include <algorithm>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace drawhost::io::detail {

namespace {

// libdime parses numbers with atof, which follows LC_NUMERIC: with a decimal comma "2.5" reads as 2.
// This switches the calling thread (only) to the C numeric locale while it runs.
class ClassicNumericLocale {
public:
    ClassicNumericLocale() : m_classic(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (!m_classic) {
            throw std::system_error(errno, std::generic_category(), "newlocale");
        }
        m_previous = uselocale(m_classic);
        if (!m_previous) {
            int error = errno;
            freelocale(m_classic);
            throw std::system_error(error, std::generic_category(), "uselocale");
        }
    }
    ~ClassicNumericLocale() {
        uselocale(m_previous);
        freelocale(m_classic);
    }
    ClassicNumericLocale(const ClassicNumericLocale&) = delete;
    ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

private:
    locale_t m_classic;
    locale_t m_previous = nullptr;
};

[[noreturn]] void failOpen(const std::filesystem::path& path, const char* what) {
    throw DxfError(DxfError::Kind::Open, path, 0, std::string(what) + ": " + std::strerror(errno));
}

// libdime reads from a file descriptor; an anonymous memory file holds the part it is to read.
int memoryFile(std::string_view text, const std::filesystem::path& path) {
    int fd = memfd_create("drawhost-dxf-tables", MFD_CLOEXEC);
    if (fd < 0) {
        failOpen(path, "memfd_create");
    }
    constexpr std::string_view kEnd = "  0\nEOF\n";
    for (std::string_view part : {text, kEnd}) {
        while (!part.empty()) {
            ssize_t n = write(fd, part.data(), part.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                int error = errno;
                close(fd);
                errno = error;
                failOpen(path, "write");
            }
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        failOpen(path, "lseek");
    }
    return fd;
}

} // namespace

std::vector<LayerEntry> readLayerTable(std::string_view text, const std::filesystem::path& path,
                                       TextEncoding encoding) {
    int fd = memoryFile(text, path);
    dimeInput input;
    // From here the input owns fd (it wraps it in a FILE and closes it).
    if (!input.setFilePointer(fd)) {
        throw DxfError(DxfError::Kind::Open, path, 0, "the DXF library cannot read the file");
    }
    dimeModel model(true);
    {
        // libdime leaks the section it was reading when a read fails; scripts/lsan.supp names that leak,
        // and only that one, for the sanitizer builds.
        ClassicNumericLocale classic;
        if (!model.read(&input)) {
            // Its position counts the lines it has read, the one it stumbled on included. The end marker
            // we append lies beyond the file's own part: a failure there belongs to the tables' end.
            auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            auto line = std::min(static_cast<std::size_t>(std::max(input.getFilePosition(), 1)), lines);
            throw DxfError(DxfError::Kind::Malformed, path, line, "the DXF library cannot read the tables here");
        }
    }
    std::vector<LayerEntry> layers;
    for (int i = 0; i < model.getNumLayers(); ++i) {
        const dimeLayer* layer = model.getLayer(i);
        if (!layer || !layer->getLayerName() || !*layer->getLayerName()) {
            continue;
        }
        int colour = std::abs(static_cast<int>(layer->getColorNumber()));
        layers.push_back(LayerEntry{decodeText(layer->getLayerName(), encoding), colour});
    }
    return layers;
}

} // namespace drawhost::io::detail
