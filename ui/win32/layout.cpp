/*
 * Keeps the form's controls in one constant table, with the long label text split out above it,
 * and lends callers a read-only view through a single function.
 */
#include "ui/win32/layout.h"

namespace ui::win32 {
namespace {

using enum ControlKind;

// The two literals join into one string, so the space ending the first separates the sentences.
// Captions are UTF-8, so the compiler must encode narrow literals as UTF-8 for the Cyrillic to
// survive.
constexpr std::string_view kHint =
    "Вызывать методы AcadSelectionSet и GetEntity лучше при сброшенном флаге \"Break on C++ exceptions\". "
    "Для образца можно загрузить файл \"sample.dwg\".";

// A row's index sets its control id: `btnPrompt`, row 1, gets 100 + 1 = 101, so inserting or
// moving a row renumbers those after it. Keep each group box above its children. Positions add up
// through nesting: `btnSelectByPolygon` lies at left 112 + 8 + 104 = 224, top 8 + 80 + 128 = 216
// from `Form1`, ignoring borders.
constexpr ControlLayout kLayout[] = {
    {"GroupBox2", GroupBox, "Form1", "User Input", 8, 8, 97, 249, 0, ""},
    {"btnPrompt", Button, "GroupBox2", "Prompt", 8, 24, 75, 25, 0, "btnPromptClick"},
    {"btnGetPoint", Button, "GroupBox2", "GetPoint", 8, 56, 75, 25, 1, "btnGetPointClick"},
    {"btnGetCorner", Button, "GroupBox2", "GetCorner", 8, 88, 75, 25, 2, "btnGetCornerClick"},
    {"btnGetAngle", Button, "GroupBox2", "GetAngle", 8, 120, 75, 25, 3, "btnGetAngleClick"},
    {"btnGetDistance", Button, "GroupBox2", "GetDistance", 8, 152, 75, 25, 4, "btnGetDistanceClick"},
    {"btnGetInteger", Button, "GroupBox2", "GetInteger", 8, 184, 75, 25, 5, "btnGetIntegerClick"},
    {"btnGetEntity", Button, "GroupBox2", "GetEntity", 8, 216, 75, 25, 6, "btnGetEntityClick"},
    {"GroupBox3", GroupBox, "Form1", "SelectionSets", 112, 8, 249, 249, 1, ""},
    {"btnSelectOnScreen", Button, "GroupBox3", "SelectOnScreen (Use Filter)", 8, 16, 233, 25, 0,
     "btnSelectOnScreenClick"},
    {"SelectOnScreenAll", Button, "GroupBox3", "SelectOnScreen (All)", 8, 48, 121, 25, 1, "SelectOnScreenAllClick"},
    {"btnSelectAtPoint", Button, "GroupBox3", "SelectAtPoint", 144, 48, 97, 25, 2, "btnSelectAtPointClick"},
    {"GroupBox1", GroupBox, "GroupBox3", "Select By Polygon", 8, 80, 233, 161, 3, ""},
    {"rgrpSelectByPolygonMode", RadioGroup, "GroupBox1", "Select By Polygon Mode", 16, 24, 201, 97, 0, ""},
    {"btnSelectByPolygon", Button, "GroupBox1", "SelectByPolygon", 104, 128, 113, 25, 1, "btnSelectByPolygonClick"},
    {"Label1", Label, "Form1", kHint, 72, 264, 281, 39, -1, ""},
    {"Image1", Image, "Form1", "", 40, 268, 20, 20, -1, ""},
};

} // namespace

// The span takes its length from the array and stays valid for the whole run, since the table has
// static storage.
std::span<const ControlLayout> formLayout() { return kLayout; }

} // namespace ui::win32
