// The scancode tables, checked through real QKeyEvent objects.
#include "test-support.h"

#include "view/keyboard-scancodes.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using input_test::case_name;

// One table row: the key event to build and the code it must map to, where 0 means no scancode.
struct key_case {
    const char* name;
    int qtKey;
    std::uint32_t keysym; // native virtual key as X delivers it
    Qt::KeyboardModifiers modifiers;
    // Scancode expected from the mapping; extended keys have 0x100 set.
    std::uint32_t expected;
};

// Builds a press with no native scan code, no native modifiers and no text. The mapping can use
// only the Qt key, the modifiers and the native virtual key.
std::uint32_t code_of(const key_case& c)
{
    const QKeyEvent ev(QEvent::KeyPress, c.qtKey, c.modifiers, 0, c.keysym, 0);
    return zarn::to_freerdp_key_code(&ev);
}

// Runs once for each row of the tables below.
class ScancodeTable : public testing::TestWithParam<key_case> {};

TEST_P(ScancodeTable, MapsKeyToScancode)
{
    const auto& c = GetParam();
    // The case name in the failure message identifies the failing row.
    EXPECT_EQ(code_of(c), c.expected) << c.name;
}

// Short aliases keep the table rows on one line.
constexpr auto kNone = Qt::NoModifier;
constexpr auto kKeypad = Qt::KeypadModifier;

// Keypad keys by keysym, whichever Qt key Num Lock made of them.
const key_case kKeypadCases[] = {
    {"KP_7 (Num Lock on)", Qt::Key_7, 0xFFB7, kKeypad, 0x47},
    {"KP_Home (Num Lock off)", Qt::Key_Home, 0xFF95, kKeypad, 0x47},
    {"KP_8", Qt::Key_8, 0xFFB8, kKeypad, 0x48},
    {"KP_Up", Qt::Key_Up, 0xFF97, kKeypad, 0x48},
    {"KP_9", Qt::Key_9, 0xFFB9, kKeypad, 0x49},
    {"KP_Page_Up", Qt::Key_PageUp, 0xFF9A, kKeypad, 0x49},
    {"KP_4", Qt::Key_4, 0xFFB4, kKeypad, 0x4B},
    {"KP_Left", Qt::Key_Left, 0xFF96, kKeypad, 0x4B},
    {"KP_5", Qt::Key_5, 0xFFB5, kKeypad, 0x4C},
    {"KP_Begin", Qt::Key_Clear, 0xFF9D, kKeypad, 0x4C},
    {"KP_6", Qt::Key_6, 0xFFB6, kKeypad, 0x4D},
    {"KP_Right", Qt::Key_Right, 0xFF98, kKeypad, 0x4D},
    {"KP_1", Qt::Key_1, 0xFFB1, kKeypad, 0x4F},
    {"KP_End", Qt::Key_End, 0xFF9C, kKeypad, 0x4F},
    {"KP_2", Qt::Key_2, 0xFFB2, kKeypad, 0x50},
    {"KP_Down", Qt::Key_Down, 0xFF99, kKeypad, 0x50},
    {"KP_3", Qt::Key_3, 0xFFB3, kKeypad, 0x51},
    {"KP_Page_Down", Qt::Key_PageDown, 0xFF9B, kKeypad, 0x51},
    {"KP_0", Qt::Key_0, 0xFFB0, kKeypad, 0x52},
    {"KP_Insert", Qt::Key_Insert, 0xFF9E, kKeypad, 0x52},
    {"KP_Delete", Qt::Key_Delete, 0xFF9F, kKeypad, 0x53},
    {"KP_Separator", Qt::Key_Comma, 0xFFAC, kKeypad, 0x53},
    {"KP_Decimal", Qt::Key_Period, 0xFFAE, kKeypad, 0x53},
    {"KP_Multiply", Qt::Key_Asterisk, 0xFFAA, kKeypad, 0x37},
    {"KP_Add", Qt::Key_Plus, 0xFFAB, kKeypad, 0x4E},
    {"KP_Subtract", Qt::Key_Minus, 0xFFAD, kKeypad, 0x4A},
    {"KP_Divide", Qt::Key_Slash, 0xFFAF, kKeypad, 0x135},
    {"KP_Enter", Qt::Key_Enter, 0xFF8D, kKeypad, 0x11C},
};
// Every keypad row sets KeypadModifier. Only Divide (0x135) and Enter (0x11C) get the extended
// bit; Delete, Separator and Decimal all share 0x53.
INSTANTIATE_TEST_SUITE_P(Keypad, ScancodeTable, testing::ValuesIn(kKeypadCases), case_name<ScancodeTable::ParamType>);

// US layout, shifted and unshifted characters on the same key.
const key_case kPrintableCases[] = {
    {"space", Qt::Key_Space, 0x20, kNone, 0x39},
    {"main-row 7", Qt::Key_7, 0x37, kNone, 0x08},
    {"1", Qt::Key_1, 0x31, kNone, 0x02},
    {"!", Qt::Key_Exclam, 0x21, Qt::ShiftModifier, 0x02},
    {"2", Qt::Key_2, 0x32, kNone, 0x03},
    {"@", Qt::Key_At, 0x40, Qt::ShiftModifier, 0x03},
    {"#", Qt::Key_NumberSign, 0x23, Qt::ShiftModifier, 0x04},
    {"$", Qt::Key_Dollar, 0x24, Qt::ShiftModifier, 0x05},
    {"%", Qt::Key_Percent, 0x25, Qt::ShiftModifier, 0x06},
    {"^", Qt::Key_AsciiCircum, 0x5E, Qt::ShiftModifier, 0x07},
    {"&", Qt::Key_Ampersand, 0x26, Qt::ShiftModifier, 0x08},
    {"8", Qt::Key_8, 0x38, kNone, 0x09},
    {"*", Qt::Key_Asterisk, 0x2A, Qt::ShiftModifier, 0x09},
    {"9", Qt::Key_9, 0x39, kNone, 0x0A},
    {"(", Qt::Key_ParenLeft, 0x28, Qt::ShiftModifier, 0x0A},
    {"0", Qt::Key_0, 0x30, kNone, 0x0B},
    {")", Qt::Key_ParenRight, 0x29, Qt::ShiftModifier, 0x0B},
    {"-", Qt::Key_Minus, 0x2D, kNone, 0x0C},
    {"_", Qt::Key_Underscore, 0x5F, Qt::ShiftModifier, 0x0C},
    {"=", Qt::Key_Equal, 0x3D, kNone, 0x0D},
    {"+", Qt::Key_Plus, 0x2B, Qt::ShiftModifier, 0x0D},
    {"[", Qt::Key_BracketLeft, 0x5B, kNone, 0x1A},
    {"{", Qt::Key_BraceLeft, 0x7B, Qt::ShiftModifier, 0x1A},
    {"]", Qt::Key_BracketRight, 0x5D, kNone, 0x1B},
    {"}", Qt::Key_BraceRight, 0x7D, Qt::ShiftModifier, 0x1B},
    {";", Qt::Key_Semicolon, 0x3B, kNone, 0x27},
    {":", Qt::Key_Colon, 0x3A, Qt::ShiftModifier, 0x27},
    {"'", Qt::Key_Apostrophe, 0x27, kNone, 0x28},
    {"\"", Qt::Key_QuoteDbl, 0x22, Qt::ShiftModifier, 0x28},
    {"`", Qt::Key_QuoteLeft, 0x60, kNone, 0x29},
    {"~", Qt::Key_AsciiTilde, 0x7E, Qt::ShiftModifier, 0x29},
    {"\\", Qt::Key_Backslash, 0x5C, kNone, 0x2B},
    {"|", Qt::Key_Bar, 0x7C, Qt::ShiftModifier, 0x2B},
    {",", Qt::Key_Comma, 0x2C, kNone, 0x33},
    {"<", Qt::Key_Less, 0x3C, Qt::ShiftModifier, 0x33},
    {".", Qt::Key_Period, 0x2E, kNone, 0x34},
    {">", Qt::Key_Greater, 0x3E, Qt::ShiftModifier, 0x34},
    {"/", Qt::Key_Slash, 0x2F, kNone, 0x35},
    {"?", Qt::Key_Question, 0x3F, Qt::ShiftModifier, 0x35},
    {"A", Qt::Key_A, 0x41, Qt::ShiftModifier, 0x1E},
    {"a", Qt::Key_A, 0x61, kNone, 0x1E},
    {"M", Qt::Key_M, 0x6D, kNone, 0x32},
    {"Q", Qt::Key_Q, 0x71, kNone, 0x10},
    {"Z", Qt::Key_Z, 0x7A, kNone, 0x2C},
};
// Shifted and unshifted characters of one key share one code, so Shift never changes the result.
// Main-row 7 gives 0x08, while the keypad row with Qt::Key_7 gives 0x47.
INSTANTIATE_TEST_SUITE_P(Printable, ScancodeTable, testing::ValuesIn(kPrintableCases), case_name<ScancodeTable::ParamType>);

// Keys without text; the extended ones carry 0x100.
const key_case kNonPrintableCases[] = {
    {"Escape", Qt::Key_Escape, 0xFF1B, kNone, 0x01},
    {"Tab", Qt::Key_Tab, 0xFF09, kNone, 0x0F},
    {"Backtab", Qt::Key_Backtab, 0xFE20, Qt::ShiftModifier, 0x0F},
    {"Backspace", Qt::Key_Backspace, 0xFF08, kNone, 0x0E},
    {"Return", Qt::Key_Return, 0xFF0D, kNone, 0x1C},
    {"Enter without keypad keysym", Qt::Key_Enter, 0, kNone, 0x11C},
    {"Insert", Qt::Key_Insert, 0xFF63, kNone, 0x152},
    {"Delete", Qt::Key_Delete, 0xFFFF, kNone, 0x153},
    {"Pause", Qt::Key_Pause, 0xFF13, kNone, 0x146},
    {"Print", Qt::Key_Print, 0xFF61, kNone, 0x137},
    {"Home", Qt::Key_Home, 0xFF50, kNone, 0x147},
    {"End", Qt::Key_End, 0xFF57, kNone, 0x14F},
    {"Left", Qt::Key_Left, 0xFF51, kNone, 0x14B},
    {"Up", Qt::Key_Up, 0xFF52, kNone, 0x148},
    {"Right", Qt::Key_Right, 0xFF53, kNone, 0x14D},
    {"Down", Qt::Key_Down, 0xFF54, kNone, 0x150},
    {"PageUp", Qt::Key_PageUp, 0xFF55, kNone, 0x149},
    {"PageDown", Qt::Key_PageDown, 0xFF56, kNone, 0x151},
    {"Shift", Qt::Key_Shift, 0xFFE1, kNone, 0x2A},
    {"Right Shift as left", Qt::Key_Shift, 0xFFE2, kNone, 0x2A},
    {"Control", Qt::Key_Control, 0xFFE3, kNone, 0x1D},
    {"Right Control as left", Qt::Key_Control, 0xFFE4, kNone, 0x1D},
    {"Meta", Qt::Key_Meta, 0xFFEB, kNone, 0x15B},
    {"Alt", Qt::Key_Alt, 0xFFE9, kNone, 0x38},
    {"CapsLock", Qt::Key_CapsLock, 0xFFE5, kNone, 0x3A},
    {"NumLock", Qt::Key_NumLock, 0xFF7F, kNone, 0x45},
    {"ScrollLock", Qt::Key_ScrollLock, 0xFF14, kNone, 0x46},
    {"F1", Qt::Key_F1, 0xFFBE, kNone, 0x3B},
    {"F5", Qt::Key_F5, 0xFFC2, kNone, 0x3F},
    {"F10", Qt::Key_F10, 0xFFC7, kNone, 0x44},
    {"F11", Qt::Key_F11, 0xFFC8, kNone, 0x57},
    {"F12", Qt::Key_F12, 0xFFC9, kNone, 0x58},
    {"Menu", Qt::Key_Menu, 0xFF67, kNone, 0x15D},
};
// Backtab folds onto Tab, and right Shift and right Control fold onto the left codes.
// Qt::Key_Enter with a zero native key still gives keypad Enter 0x11C. Navigation keys off the
// keypad carry 0x100, unlike their keypad twins.
INSTANTIATE_TEST_SUITE_P(NonPrintable, ScancodeTable, testing::ValuesIn(kNonPrintableCases), case_name<ScancodeTable::ParamType>);

// No scancode: these go as Unicode when they have text, or are dropped.
const key_case kUnmappedCases[] = {
    {"e acute", Qt::Key_Eacute, 0x00E9, kNone, 0},
    {"cyrillic", 0x0416, 0x06F6, kNone, 0},
    {"AltGr", Qt::Key_AltGr, 0xFE03, kNone, 0},
    {"SysReq", Qt::Key_SysReq, 0xFF15, kNone, 0},
    {"F13", Qt::Key_F13, 0xFFCA, kNone, 0},
    {"F35", Qt::Key_F35, 0xFFE0, kNone, 0},
    {"VolumeUp", Qt::Key_VolumeUp, 0x1008FF13, kNone, 0},
    {"MediaPlay", Qt::Key_MediaPlay, 0x1008FF14, kNone, 0},
};
// Covers keys beyond F12, modifier-like keys with no code, native keys wider than 16 bits, and one
// row given as a raw integer Qt key.
INSTANTIATE_TEST_SUITE_P(Unmapped, ScancodeTable, testing::ValuesIn(kUnmappedCases), case_name<ScancodeTable::ParamType>);

// Builds each letter's key as Qt::Key_A plus its offset, which relies on Qt's letter keys being
// consecutive. Within a row the codes count up, so E, third in the top row, is 0x10 + 2 = 0x12.
TEST(ScancodeLetters, EveryLetterTakesItsUsPosition)
{
    // Rows of a US keyboard, left to right, with their first make code.
    const std::pair<std::string, std::uint32_t> rows[] = {
        {"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
    // Counts the letters checked; the final check confirms that the three rows cover 26 of them.
    int seen = 0;
    for (const auto& [letters, first] : rows) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const int key = Qt::Key_A + (letters[i] - 'A');
            // Uses the lookup that takes only a Qt key, with no event.
            EXPECT_EQ(zarn::scancode_for_qt_key(key), first + i) << letters[i];
            ++seen;
        }
    }
    EXPECT_EQ(seen, 26);
}

TEST(ScancodeLetters, NullEventHasNoCode)
{
    // A null event gives 0 instead of a code.
    EXPECT_EQ(zarn::to_freerdp_key_code(nullptr), 0u);
}

} // namespace
