/*
 * Maps key events to FreeRDP scancodes using fixed tables and two computed ranges. Keypad keys are
 * looked up by X keysym. Letters and F1..F10 are computed from the Qt key code, and every other
 * key is found by searching k_qt_keys. to_freerdp_key_code tries the keysym table first and falls
 * back to the Qt key only when that lookup returns 0; 0 from both means the key has no scancode.
 */
#include "view/keyboard-scancodes.h"

#include <QKeyEvent>

#include <array>
#include <utility>

namespace zarn {

namespace {

struct keysym_entry {
    std::uint32_t keysym;
    std::uint32_t scancode;
};

// Both keysyms of a keypad key, navigation and digit, share one code, so Num Lock never moves the
// key; only KP_Divide and KP_Enter carry the extended 0x100 bit.
constexpr std::array<keysym_entry, 28> k_keypad_keysyms{{
    {0xFF95, 0x47}, {0xFFB7, 0x47}, // KP_Home, KP_7
    {0xFF97, 0x48}, {0xFFB8, 0x48}, // KP_Up, KP_8
    {0xFF9A, 0x49}, {0xFFB9, 0x49}, // KP_Page_Up, KP_9
    {0xFF96, 0x4B}, {0xFFB4, 0x4B}, // KP_Left, KP_4
    {0xFF9D, 0x4C}, {0xFFB5, 0x4C}, // KP_Begin, KP_5
    {0xFF98, 0x4D}, {0xFFB6, 0x4D}, // KP_Right, KP_6
    {0xFF9C, 0x4F}, {0xFFB1, 0x4F}, // KP_End, KP_1
    {0xFF99, 0x50}, {0xFFB2, 0x50}, // KP_Down, KP_2
    {0xFF9B, 0x51}, {0xFFB3, 0x51}, // KP_Page_Down, KP_3
    {0xFF9E, 0x52}, {0xFFB0, 0x52}, // KP_Insert, KP_0
    {0xFF9F, 0x53}, {0xFFAC, 0x53}, {0xFFAE, 0x53}, // KP_Delete, KP_Separator, KP_Decimal
    {0xFFAA, 0x37},  // KP_Multiply
    {0xFFAB, 0x4E},  // KP_Add
    {0xFFAD, 0x4A},  // KP_Subtract
    {0xFFAF, 0x135}, // KP_Divide
    {0xFF8D, 0x11C}, // KP_Enter
}};

// US set-1 make codes of the letters A..Z, in alphabetical order.
constexpr std::array<std::uint32_t, 26> k_letters{
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct qt_entry {
    int key;
    std::uint32_t scancode;
};

// Shifted and unshifted characters share a code because Qt reports Shift+1 as Key_Exclam on a US
// layout; the Shift itself reaches the server separately. Key_Backtab is Shift+Tab, so it maps
// with Tab.
constexpr std::array k_qt_keys{
    // Printable keys other than letters, both characters of each US key.
    qt_entry{Qt::Key_Space, 0x39},
    qt_entry{Qt::Key_1, 0x02}, qt_entry{Qt::Key_Exclam, 0x02},
    qt_entry{Qt::Key_2, 0x03}, qt_entry{Qt::Key_At, 0x03},
    qt_entry{Qt::Key_3, 0x04}, qt_entry{Qt::Key_NumberSign, 0x04},
    qt_entry{Qt::Key_4, 0x05}, qt_entry{Qt::Key_Dollar, 0x05},
    qt_entry{Qt::Key_5, 0x06}, qt_entry{Qt::Key_Percent, 0x06},
    qt_entry{Qt::Key_6, 0x07}, qt_entry{Qt::Key_AsciiCircum, 0x07},
    qt_entry{Qt::Key_7, 0x08}, qt_entry{Qt::Key_Ampersand, 0x08},
    qt_entry{Qt::Key_8, 0x09}, qt_entry{Qt::Key_Asterisk, 0x09},
    qt_entry{Qt::Key_9, 0x0A}, qt_entry{Qt::Key_ParenLeft, 0x0A},
    qt_entry{Qt::Key_0, 0x0B}, qt_entry{Qt::Key_ParenRight, 0x0B},
    qt_entry{Qt::Key_Minus, 0x0C}, qt_entry{Qt::Key_Underscore, 0x0C},
    qt_entry{Qt::Key_Equal, 0x0D}, qt_entry{Qt::Key_Plus, 0x0D},
    qt_entry{Qt::Key_BracketLeft, 0x1A}, qt_entry{Qt::Key_BraceLeft, 0x1A},
    qt_entry{Qt::Key_BracketRight, 0x1B}, qt_entry{Qt::Key_BraceRight, 0x1B},
    qt_entry{Qt::Key_Semicolon, 0x27}, qt_entry{Qt::Key_Colon, 0x27},
    qt_entry{Qt::Key_Apostrophe, 0x28}, qt_entry{Qt::Key_QuoteDbl, 0x28},
    qt_entry{Qt::Key_QuoteLeft, 0x29}, qt_entry{Qt::Key_AsciiTilde, 0x29},
    qt_entry{Qt::Key_Backslash, 0x2B}, qt_entry{Qt::Key_Bar, 0x2B},
    qt_entry{Qt::Key_Comma, 0x33}, qt_entry{Qt::Key_Less, 0x33},
    qt_entry{Qt::Key_Period, 0x34}, qt_entry{Qt::Key_Greater, 0x34},
    qt_entry{Qt::Key_Slash, 0x35}, qt_entry{Qt::Key_Question, 0x35},

    // Keys without text.
    qt_entry{Qt::Key_Escape, 0x01},
    qt_entry{Qt::Key_Tab, 0x0F}, qt_entry{Qt::Key_Backtab, 0x0F},
    qt_entry{Qt::Key_Backspace, 0x0E},
    qt_entry{Qt::Key_Return, 0x1C},
    qt_entry{Qt::Key_Enter, 0x11C},
    qt_entry{Qt::Key_Insert, 0x152},
    qt_entry{Qt::Key_Delete, 0x153},
    qt_entry{Qt::Key_Pause, 0x146},
    qt_entry{Qt::Key_Print, 0x137},
    qt_entry{Qt::Key_Home, 0x147},
    qt_entry{Qt::Key_End, 0x14F},
    qt_entry{Qt::Key_Left, 0x14B},
    qt_entry{Qt::Key_Up, 0x148},
    qt_entry{Qt::Key_Right, 0x14D},
    qt_entry{Qt::Key_Down, 0x150},
    qt_entry{Qt::Key_PageUp, 0x149},
    qt_entry{Qt::Key_PageDown, 0x151},
    qt_entry{Qt::Key_Shift, 0x2A},
    qt_entry{Qt::Key_Control, 0x1D},
    qt_entry{Qt::Key_Meta, 0x15B},
    qt_entry{Qt::Key_Alt, 0x38},
    qt_entry{Qt::Key_CapsLock, 0x3A},
    qt_entry{Qt::Key_NumLock, 0x45},
    qt_entry{Qt::Key_ScrollLock, 0x46},
    qt_entry{Qt::Key_F11, 0x57},
    qt_entry{Qt::Key_F12, 0x58},
    qt_entry{Qt::Key_Menu, 0x15D},
};

} // namespace

std::uint32_t scancode_for_keypad_keysym(std::uint32_t keysym) noexcept
{
    // Linear scan over 28 entries with no repeated keysym, so the first match is the only match.
    for (const auto& e : k_keypad_keysyms) {
        if (e.keysym == keysym)
            return e.scancode;
    }
    // 0 means "not a keypad key" and lets to_freerdp_key_code fall through to the Qt key.
    return 0;
}

std::uint32_t scancode_for_qt_key(int qtKey) noexcept
{
    // Qt gives a letter one code whatever its case, so the index is the offset from Key_A: Key_C
    // takes the third entry. Likewise Key_F3 is F1 plus 2, giving 0x3B + 2 = 0x3D.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return k_letters[static_cast<std::size_t>(qtKey - Qt::Key_A)];
    // F1..F10 sit on consecutive make codes; F11 and F12 came later and do not.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F10)
        return 0x3B + static_cast<std::uint32_t>(qtKey - Qt::Key_F1);
    // Each Qt key appears once in this table, so entry order does not change the result.
    for (const auto& e : k_qt_keys) {
        if (e.key == qtKey)
            return e.scancode;
    }
    // Unlisted keys, such as F13 and up or characters absent from a US layout, return 0; the
    // caller then sends the key's text as a Unicode event instead.
    return 0;
}

std::uint32_t to_freerdp_key_code(const QKeyEvent* event)
{
    if (!event)
        return 0;
    // This lookup runs first because Qt reports a keypad key like KP_Home under the main Home
    // key's code, which the Qt table would map to the extended navigation code.
    if (const auto code = scancode_for_keypad_keysym(event->nativeVirtualKey()))
        return code;
    return scancode_for_qt_key(event->key());
}

} // namespace zarn
