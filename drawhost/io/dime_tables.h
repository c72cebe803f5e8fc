#pragma once
// The part of a DXF file that libdime reads for us: the header and the tables, in particular the layer
// table. (Entities are read by our own code: Debian's libdime stores every real number as a float.)

#include "drawhost/io/dxf_text.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drawhost::io::detail {

struct LayerEntry {
    std::string name; // UTF-8
    int colour;       // as stored, the sign (layer off) dropped
};

// text: the file from its start through the end of the TABLES section, already checked by the lexer
// (so libdime never meets a number that overflows its buffers).
// Throws DxfError with the file's line number when libdime cannot read it.
std::vector<LayerEntry> readLayerTable(std::string_view text, const std::filesystem::path& path, TextEncoding encoding);

} // namespace drawhost::io::detail
