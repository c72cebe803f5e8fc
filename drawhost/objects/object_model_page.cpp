// drawhost-object-model: writes the reference page of drawhost's object model to standard output
// (docs/object-model.md is this program's output).

#include "drawhost/objects/host_model.h"

#include <iostream>

int main() {
    std::cout << drawhost::objects::objectModelPage();
    return std::cout.good() ? 0 : 1;
}
