// drawhost_write_sample FILE: writes the built-in sample drawing as DXF (samples/sample.dxf is made so).
#include "drawhost/io/io.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.dxf\n", argv[0]);
        return 2;
    }
    try {
        drawhost::io::writeDxf(drawhost::io::sampleDrawing(), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
