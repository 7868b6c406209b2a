#pragma once

#include <Qt>

#include <cstdint>
#include <vector>

namespace zarn::ptr {

// One button's RDP pointer flag; 0 for buttons the protocol's basic mouse event
// cannot carry (side buttons and beyond).
[[nodiscard]] std::uint16_t button_flag(Qt::MouseButton button) noexcept;

// OR of the flags of every held button.
[[nodiscard]] std::uint16_t buttons_flags(Qt::MouseButtons buttons) noexcept;

// Vertical wheel rotation (eighths of a degree, 120 a notch) as the flag words to
// send. The rotation field is 9-bit two's complement, so a delta outside
// -256..255 (several notches merged into one event) is split into notch-sized
// events instead of being cut; nothing of the scroll distance is lost.
[[nodiscard]] std::vector<std::uint16_t> wheel_flags(int delta);

struct desktop_point {
    std::uint16_t x;
    std::uint16_t y;
};

// Item coordinates (already truncated to integers) to remote desktop
// coordinates. Positions past the item's edges (a drag leaving the window) are
// pinned to the edge so they never wrap around to the far side of the desktop.
// Returns false when the item has no area to scale from.
[[nodiscard]] bool scale_to_desktop(int x, int y, double itemWidth, double itemHeight,
                                    std::uint32_t desktopWidth, std::uint32_t desktopHeight,
                                    desktop_point& out) noexcept;

} // namespace zarn::ptr
