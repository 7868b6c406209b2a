// Keyboard and mouse of the view item: every local key and pointer action goes
// to the server once, and the server's idea of the left modifiers is kept in
// step with the local one so nothing stays stuck down.
#include "view/rdpviewitem.h"

#include "session/log.h"
#include "session/pointer.h"
#include "view/keyboard-modifiers.h"
#include "view/keyboard-scancodes.h"
#include "view/pointer-input.h"

#include <QGuiApplication>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <freerdp/input.h>
#include <freerdp/settings.h>

#include <algorithm>
#include <cmath>

namespace {

// Null-safe, so a single test covers both a missing context and a missing input.
rdpInput* input_of(rdp_context* ctx)
{
    return ctx ? ctx->input : nullptr;
}

} // namespace

// ---- keyboard ------------------------------------------------------------

bool RdpViewItem::isRightControl(const QKeyEvent* event)
{
    // Qt reports both Ctrl keys as Key_Control; right Ctrl is recognised by its keysym or its X
    // keycode, and either match is enough.
    if (!event || event->key() != Qt::Key_Control)
        return false;
    return event->nativeVirtualKey() == zarn::kbd_mod::k_control_r_keysym
        || event->nativeScanCode() == zarn::kbd_mod::k_control_r_scancode;
}

int RdpViewItem::modifierIndexForQtKey(int key)
{
    return zarn::kbd_mod::index_for_qt_key(key);
}

Qt::KeyboardModifier RdpViewItem::modifierFlagForIndex(int index)
{
    return zarn::kbd_mod::info(index).flag;
}

std::uint32_t RdpViewItem::modifierScancodeForIndex(int index)
{
    return zarn::kbd_mod::info(index).scancode;
}

const char* RdpViewItem::modifierNameForIndex(int index)
{
    return zarn::kbd_mod::info(index).name;
}

// An index outside 0..k_count-1 reads as up instead of reading past the array.
bool RdpViewItem::remoteModifierIsDown(int index) const
{
    return index >= 0 && index < zarn::kbd_mod::k_count && remoteModifierDown[index];
}

bool RdpViewItem::shortcutInhibitReleasedByUser() const
{
    return inhibitReleasedByUser;
}

void RdpViewItem::keyPressEvent(QKeyEvent* event)
{
    // Only the first right Ctrl press acts here, because this code never clears the flag. The key
    // is still sent below and reaches the server as left Ctrl.
    if (!inhibitReleasedByUser && isRightControl(event)) {
        inhibitReleasedByUser = true;
        updateShortcutInhibit();
        zarn::log::info("input/kbd", "右 Ctrl：释放合成器快捷键抑制");
    }
    keyboardUnicodeEventSend(event, true);
    event->accept();
}

void RdpViewItem::keyReleaseEvent(QKeyEvent* event)
{
    keyboardUnicodeEventSend(event, false);
    event->accept();
}

void RdpViewItem::keyboardUnicodeEventSend(QKeyEvent* event, bool down)
{
    // With no context the key is dropped.
    rdp_context* ctx = freerdpContext.load(std::memory_order_acquire);
    if (!ctx)
        return;
    rdpInput* input = input_of(ctx);

    // A modifier's own key event carries its new state to the server, so only the record changes.
    // Any other key first brings the remote modifiers in line with event->modifiers(), which
    // releases a modifier the local side no longer reports as held.
    const int modifierIndex = modifierIndexForQtKey(event->key());
    if (modifierIndex >= 0)
        remoteModifierDown[modifierIndex] = down;
    else
        syncRemoteModifiers(event->modifiers());

    // The modifier bookkeeping above runs even when there is no input to send to.
    const std::uint32_t code = zarn::to_freerdp_key_code(event);
    if (!input)
        return;

    // With no scancode, the first UTF-16 unit of the key's text goes out as a Unicode event; a key
    // with neither a scancode nor text is dropped.
    if (code == 0) {
        const QString text = event->text();
        if (text.isEmpty())
            return;
        const UINT16 flags = down ? 0 : KBD_FLAGS_RELEASE;
        (void)freerdp_input_send_unicode_keyboard_event(input, flags, text.at(0).unicode());
        return;
    }

    // While left Ctrl is recorded as held, Pause skips this branch and goes out as an ordinary key
    // with code 0x146.
    if (code == zarn::kbd_mod::k_pause_scancode && !remoteModifierDown[zarn::kbd_mod::k_lcontrol]) {
        // Pause has no break code of its own; the whole sequence goes out on the press.
        if (down)
            (void)freerdp_input_send_keyboard_pause_event(input);
        return;
    }

    // Only a press can be flagged as a repeat.
    const BOOL repeat = (down && event->isAutoRepeat()) ? TRUE : FALSE;
    (void)freerdp_input_send_keyboard_event_ex(input, down ? TRUE : FALSE, repeat, code);
}

// Sends a synthesized press or release only where the wanted state differs from the record.
// Example: if modifiers holds Shift and the record says up, LSHIFT goes down and is recorded.
void RdpViewItem::syncRemoteModifiers(Qt::KeyboardModifiers modifiers)
{
    for (int index = 0; index < zarn::kbd_mod::k_count; ++index) {
        const bool wanted = modifiers.testFlag(modifierFlagForIndex(index));
        if (wanted == remoteModifierDown[index])
            continue;
        sendModifierKey(index, wanted);
        zarn::log::info("input/kbd", "{} {} (modifiers=0x{:x})",
                        wanted ? "synthesize down" : "synthesize up", modifierNameForIndex(index),
                        static_cast<unsigned>(modifiers.toInt()));
    }
}

void RdpViewItem::sendModifierKey(int index, bool down)
{
    rdpInput* input = input_of(freerdpContext.load(std::memory_order_acquire));
    if (!input)
        return;
    (void)freerdp_input_send_keyboard_event_ex(input, down ? TRUE : FALSE, FALSE,
                                               modifierScancodeForIndex(index));
    // The record changes whatever the send returns. With no input, the function returns before
    // this line, so the next sync tries again.
    remoteModifierDown[index] = down;
}

void RdpViewItem::releaseAllRemoteModifiers()
{
    rdpInput* input = input_of(freerdpContext.load(std::memory_order_acquire));
    // Nothing can be sent, so only the record is cleared and every modifier counts as up.
    if (!input) {
        for (bool& down : remoteModifierDown)
            down = false;
        return;
    }
    for (int index = 0; index < zarn::kbd_mod::k_count; ++index) {
        if (!remoteModifierDown[index])
            continue;
        sendModifierKey(index, false);
        zarn::log::info("input/kbd", "release {}", modifierNameForIndex(index));
    }
}

void RdpViewItem::sendCtrlAltDelete()
{
    rdpInput* input = input_of(freerdpContext.load(std::memory_order_acquire));
    if (!input)
        return;
    // Uses the same codes the Qt table gives Key_Control, Key_Alt and Key_Delete.
    constexpr std::uint32_t ctrl = 0x1D;
    constexpr std::uint32_t alt = 0x38;
    // Keys are pressed in order and released in reverse. remoteModifierDown is left alone, since
    // each press is matched by its release.
    constexpr std::uint32_t del = 0x153;
    (void)freerdp_input_send_keyboard_event_ex(input, TRUE, FALSE, ctrl);
    (void)freerdp_input_send_keyboard_event_ex(input, TRUE, FALSE, alt);
    (void)freerdp_input_send_keyboard_event_ex(input, TRUE, FALSE, del);
    (void)freerdp_input_send_keyboard_event_ex(input, FALSE, FALSE, del);
    (void)freerdp_input_send_keyboard_event_ex(input, FALSE, FALSE, alt);
    (void)freerdp_input_send_keyboard_event_ex(input, FALSE, FALSE, ctrl);
}

// ---- pointer -------------------------------------------------------------

std::uint16_t RdpViewItem::mouseButtonToPtrFlags(Qt::MouseButton button)
{
    return zarn::ptr::button_flag(button);
}

std::uint16_t RdpViewItem::mouseButtonsToPtrFlags(Qt::MouseButtons buttons)
{
    return zarn::ptr::buttons_flags(buttons);
}

namespace {

// Truncation toward zero, as the position is an item coordinate in floating point.
int truncated(double v)
{
    // Non-finite positions map to 0. The ±1e9 clamp keeps the value within int range before the
    // cast.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::trunc(std::clamp(v, -1.0e9, 1.0e9)));
}

} // namespace

void RdpViewItem::mousePressEvent(QMouseEvent* event)
{
    // A button without an RDP flag sends nothing, yet the event is still accepted.
    if (const std::uint16_t button = mouseButtonToPtrFlags(event->button())) {
        const QPointF p = event->position();
        mouseEventScaleSend(truncated(p.x()), truncated(p.y()), button | PTR_FLAGS_DOWN);
    }
    event->accept();
}

void RdpViewItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (const std::uint16_t button = mouseButtonToPtrFlags(event->button())) {
        const QPointF p = event->position();
        // A release is the button flag without PTR_FLAGS_DOWN.
        mouseEventScaleSend(truncated(p.x()), truncated(p.y()), button);
    }
    event->accept();
}

void RdpViewItem::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    // The unscaled item position goes to rdp_notify_mouse_moved before the scaled move is sent.
    rdp_notify_mouse_moved(p.x(), p.y());
    // Held buttons ride along, so a drag reaches the server as moves with buttons down.
    mouseEventScaleSend(truncated(p.x()), truncated(p.y()),
                        mouseButtonsToPtrFlags(event->buttons()) | PTR_FLAGS_MOVE);
    event->accept();
}

void RdpViewItem::hoverMoveEvent(QHoverEvent* event)
{
    const QPointF p = event->position();
    rdp_notify_mouse_moved(p.x(), p.y());
    // Hover events carry no button state, so it is read from the application.
    mouseEventScaleSend(truncated(p.x()), truncated(p.y()),
                        mouseButtonsToPtrFlags(QGuiApplication::mouseButtons()) | PTR_FLAGS_MOVE);
    event->accept();
}

void RdpViewItem::wheelEvent(QWheelEvent* event)
{
    const QPointF p = event->position();
    // Only the vertical angle is used. A delta of 360 becomes three events at the same position.
    for (const std::uint16_t flags : zarn::ptr::wheel_flags(event->angleDelta().y()))
        mouseEventScaleSend(truncated(p.x()), truncated(p.y()), flags);
    event->accept();
}

void RdpViewItem::mouseEventScaleSend(int x, int y, std::uint16_t flags)
{
    rdp_context* ctx = freerdpContext.load(std::memory_order_acquire);
    if (!ctx || !ctx->input || !ctx->settings)
        return;
    // Read on every event, so a new desktop size applies as soon as the settings hold it.
    const std::uint32_t desktopWidth = freerdp_settings_get_uint32(ctx->settings, FreeRDP_DesktopWidth);
    const std::uint32_t desktopHeight = freerdp_settings_get_uint32(ctx->settings, FreeRDP_DesktopHeight);
    zarn::ptr::desktop_point remote{};
    if (!zarn::ptr::scale_to_desktop(x, y, width(), height(), desktopWidth, desktopHeight, remote))
        return;
    // A failed send is only logged and not retried.
    if (!freerdp_input_send_mouse_event(ctx->input, flags, remote.x, remote.y)) {
        zarn::log::warn("input/mouse", "failed to send mouse event flags={} x={} y={}", flags,
                        remote.x, remote.y);
    }
}
