#pragma once
// The 256 colour numbers of a drawing as screen colours, and the colour an entity is drawn in.
//
// 1..9 are the named colours; 10..249 run through 24 hues in steps of 15 degrees, each with five
// brightness levels in a full and a pastel shade; 250..255 are greys. 7 is the one colour that follows the
// background: white on a dark one, black on a light one. 0 (by block) and 256 (by layer) have no colour
// of their own; an entity with either is drawn in its layer's colour.

#include "drawhost/model/drawing.h"

#include <QColor>

namespace drawhost::gui {

enum class Background { Dark, Light };

QRgb backgroundRgb(Background background);

// The screen colour of colour number 1..255; numbers outside that range give the colour of 7.
QRgb paletteRgb(int colourNumber, Background background);

// Resolves 0 and 256 through the entity's layer (a layer missing from the table counts as colour 7).
int effectiveColourNumber(const model::Entity& entity, const model::Drawing& drawing);

} // namespace drawhost::gui
