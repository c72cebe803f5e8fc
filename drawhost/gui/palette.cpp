#include "drawhost/gui/palette.h"

#include <array>

namespace drawhost::gui {
namespace {

constexpr QRgb rgb(int r, int g, int b) { return 0xff000000u | (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b); }

// The five brightness levels of the hue rows, brightest first.
constexpr std::array<int, 5> kLevels = {255, 204, 153, 127, 76};

// One entry of the hue rows 10..249: hue step h (0..23, 15 degrees each), level 0..4, pastel or not.
// Pastel shades keep the level as their strongest component and half of it as their weakest.
constexpr QRgb hueEntry(int hueStep, int level, bool pastel) {
    const int top = kLevels[level];
    const int low = pastel ? top / 2 : 0;
    // Position within the 60-degree sextant, in quarters (each step is a quarter of a sextant).
    const int sextant = hueStep / 4;
    const int quarter = hueStep % 4;
    const int rising = low + (top - low) * quarter / 4;
    const int falling = low + (top - low) * (4 - quarter) / 4;
    switch (sextant) {
    case 0: // red -> yellow
        return rgb(top, rising, low);
    case 1: // yellow -> green
        return rgb(falling, top, low);
    case 2: // green -> cyan
        return rgb(low, top, rising);
    case 3: // cyan -> blue
        return rgb(low, falling, top);
    case 4: // blue -> magenta
        return rgb(rising, low, top);
    default: // magenta -> red
        return rgb(top, low, falling);
    }
}

constexpr std::array<QRgb, 256> makeTable() {
    std::array<QRgb, 256> t{};
    t[0] = rgb(0, 0, 0); // never drawn as such: by block
    t[1] = rgb(255, 0, 0);
    t[2] = rgb(255, 255, 0);
    t[3] = rgb(0, 255, 0);
    t[4] = rgb(0, 255, 255);
    t[5] = rgb(0, 0, 255);
    t[6] = rgb(255, 0, 255);
    t[7] = rgb(255, 255, 255);
    t[8] = rgb(128, 128, 128);
    t[9] = rgb(192, 192, 192);
    for (int i = 10; i < 250; ++i) {
        const int row = i - 10;
        t[static_cast<std::size_t>(i)] = hueEntry(row / 10, (row % 10) / 2, (row % 2) == 1);
    }
    constexpr std::array<int, 6> greys = {51, 91, 132, 173, 214, 255};
    for (int i = 0; i < 6; ++i) {
        const int g = greys[static_cast<std::size_t>(i)];
        t[static_cast<std::size_t>(250 + i)] = rgb(g, g, g);
    }
    return t;
}

constexpr std::array<QRgb, 256> kTable = makeTable();

} // namespace

QRgb backgroundRgb(Background background) {
    return background == Background::Dark ? rgb(33, 40, 48) : rgb(255, 255, 255);
}

QRgb paletteRgb(int colourNumber, Background background) {
    if (colourNumber < 1 || colourNumber > 255 || colourNumber == model::colour::kWhite) {
        return background == Background::Dark ? rgb(255, 255, 255) : rgb(0, 0, 0);
    }
    return kTable[static_cast<std::size_t>(colourNumber)];
}

int effectiveColourNumber(const model::Entity& entity, const model::Drawing& drawing) {
    if (entity.colour != model::colour::kByLayer && entity.colour != model::colour::kByBlock) {
        return entity.colour;
    }
    const model::Layer* layer = drawing.findLayer(entity.layer);
    return layer != nullptr ? layer->colour : model::colour::kWhite;
}

} // namespace drawhost::gui
