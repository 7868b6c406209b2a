#pragma once

#include <cstdint>

class QKeyEvent;

namespace zarn {

// RDP scancodes in FreeRDP's form: set-1 make code in the low byte, 0x100 added
// for an extended (E0-prefixed) key. 0 means "this key has no scancode".

// Keypad keys by X keysym, so they keep their keypad position whether Num Lock
// turned them into digits or into navigation keys.
[[nodiscard]] std::uint32_t scancode_for_keypad_keysym(std::uint32_t keysym) noexcept;

// Everything else by Qt key code; printable keys land on the key carrying the
// character on a US layout, shifted or not.
[[nodiscard]] std::uint32_t scancode_for_qt_key(int qtKey) noexcept;

// The keysym lookup first, then the Qt key.
[[nodiscard]] std::uint32_t to_freerdp_key_code(const QKeyEvent* event);

} // namespace zarn
