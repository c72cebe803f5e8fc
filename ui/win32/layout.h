#pragma once
// The stored layout of the Win32 main window: the seventeen controls in field order, each with its
// parent, caption, position and size in the parent's client area, tab order and click handler's name.
// The window is built from this table alone; nothing is laid out in code.

#include <span>
#include <string_view>

namespace ui::win32 {

enum class ControlKind { GroupBox, Button, RadioGroup, Label, Image };

struct ControlLayout {
    std::string_view name;
    ControlKind kind;
    std::string_view parent;  // "Form1" or the name of a group box above in the table
    std::string_view caption; // UTF-8
    int left;
    int top;
    int width;
    int height;
    int tabOrder;             // among the parent's controls; -1 for none
    std::string_view onClick; // the bound handler's name; empty for none
};

inline constexpr std::string_view kFormName = "Form1";
inline constexpr std::string_view kFormCaption = "Form1";
inline constexpr std::string_view kFormCreateHandler = "FormCreate";
inline constexpr int kClientWidth = 367;
inline constexpr int kClientHeight = 314;
// The window's font: "MS Sans Serif", 8 points at 96 pixels per inch.
inline constexpr std::wstring_view kFontFace = L"MS Sans Serif";
inline constexpr int kFontPixelHeight = 11;

// The items of "Select By Polygon Mode", one column, item 0 chosen at start.
inline constexpr std::string_view kPolygonModeItems[] = {"acSelectionSetFence", "acSelectionSetWindowPolygon",
                                                         "acSelectionSetCrossingPolygon"};

// The control id of the table's row `index`, and of the radio group's item `item`.
inline constexpr int kFirstControlId = 100;
inline constexpr int kFirstRadioItemId = 200;

std::span<const ControlLayout> formLayout();

} // namespace ui::win32
