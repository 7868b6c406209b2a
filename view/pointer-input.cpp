/*
 * Converts Qt pointer input into RDP pointer-event fields: button flags, wheel flag words and
 * desktop coordinates scaled from the item's size. Nothing here sends; callers hand the results to
 * FreeRDP.
 */
#include "view/pointer-input.h"

#include <freerdp/input.h>

#include <algorithm>
#include <cmath>

namespace zarn::ptr {

std::uint16_t button_flag(Qt::MouseButton button) noexcept
{
    switch (button) {
    case Qt::LeftButton:
        return PTR_FLAGS_BUTTON1;
    case Qt::RightButton:
        return PTR_FLAGS_BUTTON2;
    case Qt::MiddleButton:
        return PTR_FLAGS_BUTTON3;
    default:
        return 0;
    }
}

std::uint16_t buttons_flags(Qt::MouseButtons buttons) noexcept
{
    std::uint16_t flags = 0;
    // Only these three buttons are tested, so side buttons held at the same time add no bits.
    for (const auto b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        if (buttons.testFlag(b))
            flags |= button_flag(b);
    }
    return flags;
}

namespace {

constexpr int k_rotation_min = -256;
constexpr int k_rotation_max = 255;
constexpr int k_notch = 120;

std::uint16_t one_wheel_word(int delta) noexcept
{
    // Example: -120 leaves 0x188 in the low 9 bits, ORed with PTR_FLAGS_WHEEL.
    std::uint16_t flags = PTR_FLAGS_WHEEL;
    if (delta < 0)
        flags |= PTR_FLAGS_WHEEL_NEGATIVE;
    // Two's complement in 9 bits: the sign bit is the NEGATIVE flag itself.
    flags |= static_cast<std::uint16_t>(static_cast<unsigned>(delta) & 0x01FFu);
    return flags;
}

} // namespace

std::vector<std::uint16_t> wheel_flags(int delta)
{
    std::vector<std::uint16_t> words;
    if (delta >= k_rotation_min && delta <= k_rotation_max) {
        words.push_back(one_wheel_word(delta));
        return words;
    }
    // Example: 300 gives words for 120, 120 and the remaining 60; -600 gives five words of -120,
    // the last one from `rest`.
    const int step = delta > 0 ? k_notch : -k_notch;
    int rest = delta;
    while (std::abs(rest) > k_notch) {
        words.push_back(one_wheel_word(step));
        rest -= step;
    }
    words.push_back(one_wheel_word(rest));
    return words;
}

bool scale_to_desktop(int x, int y, double itemWidth, double itemHeight,
                      std::uint32_t desktopWidth, std::uint32_t desktopHeight,
                      desktop_point& out) noexcept
{
    // Written as !(>= 1.0) so that a NaN size also fails. A zero desktop dimension is rejected
    // here, before size - 1 below could wrap.
    if (!(itemWidth >= 1.0) || !(itemHeight >= 1.0) || desktopWidth == 0 || desktopHeight == 0)
        return false;
    const auto pin = [](int v, double size) {
        const int last = static_cast<int>(size);
        return std::clamp(v, 0, last);
    };
    // Each position is pinned to 0..size and widened to 64 bits, so px * desktopWidth cannot
    // overflow.
    const std::int64_t px = pin(x, itemWidth);
    const std::int64_t py = pin(y, itemHeight);
    const double rx = static_cast<double>(px * desktopWidth) / itemWidth;
    const double ry = static_cast<double>(py * desktopHeight) / itemHeight;
    const auto to16 = [](double v, std::uint32_t size) {
        // The limit is the last desktop pixel, capped to 16 bits. Example: on an 800-wide item and
        // a 1600-wide desktop, x 400 gives 800, and x 800 gives 1600, which is clamped to 1599.
        const auto limit = static_cast<std::int64_t>(std::min<std::uint32_t>(size - 1, 0xFFFF));
        return static_cast<std::uint16_t>(std::clamp(static_cast<std::int64_t>(v), std::int64_t{0}, limit));
    };
    out.x = to16(rx, desktopWidth);
    out.y = to16(ry, desktopHeight);
    return true;
}

} // namespace zarn::ptr
