#pragma once

#include <Qt>

#include <array>
#include <cstdint>

namespace zarn::kbd_mod {

// The four left modifiers whose state the server is kept in step with. A right
// modifier with the same Qt key as its left twin is tracked and sent as the left.
struct modifier_info {
    int qtKey;
    Qt::KeyboardModifier flag;
    std::uint32_t scancode;
    const char* name;
};

inline constexpr int k_count = 4;
inline constexpr int k_lshift = 0;
inline constexpr int k_lcontrol = 1;
inline constexpr int k_lmenu = 2;
inline constexpr int k_lwin = 3;

inline constexpr std::array<modifier_info, k_count> k_modifiers{{
    {Qt::Key_Shift, Qt::ShiftModifier, 0x2A, "LSHIFT"},
    {Qt::Key_Control, Qt::ControlModifier, 0x1D, "LCONTROL"},
    {Qt::Key_Alt, Qt::AltModifier, 0x38, "LMENU"},
    {Qt::Key_Meta, Qt::MetaModifier, 0x15B, "LWIN"},
}};

// Any index outside 0..2 falls to the last entry (LWIN), matching how the
// item's helpers answer for an unknown index.
[[nodiscard]] constexpr const modifier_info& info(int index) noexcept
{
    return (index >= 0 && index < k_lwin) ? k_modifiers[static_cast<std::size_t>(index)]
                                          : k_modifiers[k_lwin];
}

[[nodiscard]] constexpr int index_for_qt_key(int qtKey) noexcept
{
    for (int i = 0; i < k_count; ++i) {
        if (k_modifiers[static_cast<std::size_t>(i)].qtKey == qtKey)
            return i;
    }
    return -1;
}

// Keysym Control_R and X keycode 105 (evdev KEY_RIGHTCTRL + 8).
inline constexpr std::uint32_t k_control_r_keysym = 0xFFE4;
inline constexpr std::uint32_t k_control_r_scancode = 105;

inline constexpr std::uint32_t k_pause_scancode = 0x146;

} // namespace zarn::kbd_mod
