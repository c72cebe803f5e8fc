// libFuzzer target for the DXF reader: any bytes either read or throw DxfError, never crash.
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I. <sources of drawhost/io and drawhost/model>
//       tests/drawhost_io/fuzz_read_dxf.cpp -ldime
#include "drawhost/io/dxf.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/drawhost-fuzz-" + std::to_string(getpid()) + ".dxf";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        drawhost::io::readDxf(path);
    } catch (const drawhost::io::DxfError&) {
    }
    return 0;
}
