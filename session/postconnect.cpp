// Post-connect and frame delivery: the software GDI draws the session into its primary surface;
// every EndPaint copies the changed box of it into the view item's staging buffer.
#include "session/client.h"
#include "session/drive-redirect-state.h"
#include "session/globals.h"
#include "session/log.h"
#include "session/pointer.h"
#include "session/session.h"
#include "view/rdpviewitem.h"

#include <QMetaObject>

#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>

BOOL noop_begin_paint(rdpContext* /*context*/)
{
    return TRUE;
}

BOOL noop_palette_update(rdpContext* /*context*/, const PALETTE_UPDATE* /*palette*/)
{
    return TRUE;
}

BOOL noop_play_sound(rdpContext* /*context*/, const PLAY_SOUND_UPDATE* /*play_sound*/)
{
    return TRUE;
}

BOOL noop_keyboard_set_indicators(rdpContext* /*context*/, UINT16 /*led_flags*/)
{
    return TRUE;
}

BOOL noop_keyboard_set_ime_status(rdpContext* /*context*/, UINT16 /*imeId*/, UINT32 /*imeState*/,
                                  UINT32 /*imeConvMode*/)
{
    return TRUE;
}

RECTANGLE_16 scale_frame(rdpContext* context, const RECTANGLE_16& rect)
{
    const rdpSettings* settings = context->settings;
    const std::uint32_t a = freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth);
    const std::uint32_t b = freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight);
    std::uint32_t c = g_client ? g_client->width : 0;
    std::uint32_t d = g_client ? g_client->height : 0;
    if (c == 0)
        c = a;
    if (d == 0)
        d = b;
    if (a == c && b == d)
        return rect;
    RECTANGLE_16 out = rect;
    if (a != 0) {
        out.left = static_cast<UINT16>(std::uint32_t(rect.left) * c / a);
        out.right = static_cast<UINT16>(std::uint32_t(rect.right) * c / a);
    }
    if (b != 0) {
        out.top = static_cast<UINT16>(std::uint32_t(rect.top) * d / b);
        out.bottom = static_cast<UINT16>(std::uint32_t(rect.bottom) * d / b);
    }
    return out;
}

BOOL noop_end_paint(rdpContext* context)
{
    rdpGdi* gdi = context->gdi;
    if (gdi == nullptr || gdi->primary == nullptr || gdi->primary->hdc == nullptr ||
        gdi->primary->hdc->hwnd == nullptr)
        return TRUE;
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    if (hwnd->invalid == nullptr || hwnd->invalid->null)
        return TRUE;

    // The GDI keeps the bounding box of everything invalidated in `invalid` as it records each
    // rectangle, so it is the union of the recorded list without building it again.
    RECTANGLE_16 dirty;
    dirty.left = static_cast<UINT16>(hwnd->invalid->x);
    dirty.top = static_cast<UINT16>(hwnd->invalid->y);
    dirty.right = static_cast<UINT16>(hwnd->invalid->x + hwnd->invalid->w);
    dirty.bottom = static_cast<UINT16>(hwnd->invalid->y + hwnd->invalid->h);
    const bool empty = hwnd->invalid->w <= 0 || hwnd->invalid->h <= 0;
    // Everything recorded so far is handled here; without this the list would grow with every
    // paint and each copy would cover every area ever painted.
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    if (empty)
        return TRUE;

    const RECTANGLE_16 box = scale_frame(context, dirty);
    const int x = box.left;
    const int y = box.top;
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    if (RdpViewItem* item = g_rdpViewItem) {
        item->copyFrameData(gdi->primary_buffer, gdi->stride, x, y, w, h);
        QMetaObject::invokeMethod(
            item, [item, gdi, x, y, w, h] { item->updateGdiFrame(gdi, x, y, w, h); },
            Qt::AutoConnection);
    }
    return TRUE;
}

BOOL noop_desktop_resize(rdpContext* context)
{
    rdpSettings* settings = context->settings;
    const std::uint32_t w = freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth);
    const std::uint32_t h = freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight);
    rdpGdi* gdi = context->gdi;
    const bool gfx = gdi != nullptr && gdi->gfx != nullptr;
    zarn::log::info("rdp/desktop-resize", "resize to {}x{} (gfx={})", w, h, gfx ? "active" : "none");
    if (gfx) {
        zarn::log::info("rdp/desktop-resize",
                        "GFX active, skipping gdi_resize (already done by gdi_ResetGraphics)");
    } else if (gdi == nullptr || !gdi_resize(gdi, w, h)) {
        return FALSE;
    }
    if (g_client) {
        g_client->width = w;
        g_client->height = h;
    }
    if (RdpViewItem* item = g_rdpViewItem) {
        item->resizeStagingBuffer(w, h);
        QMetaObject::invokeMethod(item, [item] { item->notifyFrameResized(); },
                                  Qt::QueuedConnection);
        zarn::log::info("rdp/desktop-resize", "resize complete");
        item->setRdpGeometry(static_cast<int>(w), static_cast<int>(h));
    }
    return TRUE;
}

BOOL my_post_connect(freerdp* instance)
{
    rdpContext* context = instance->context;
    rdpUpdate* update = context->update;

    update->BeginPaint = noop_begin_paint;
    update->EndPaint = noop_end_paint;
    update->DesktopResize = noop_desktop_resize;
    update->Palette = noop_palette_update;
    update->PlaySound = noop_play_sound;
    update->SetKeyboardIndicators = noop_keyboard_set_indicators;
    update->SetKeyboardImeStatus = noop_keyboard_set_ime_status;

    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32)) {
        zarn::log::error("rdp/post-connect", "gdi_init failed");
        return FALSE;
    }

    const std::uint32_t w = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth);
    const std::uint32_t h = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight);
    // The server may grant another size than asked for; frames are delivered at the granted size.
    if (g_client) {
        g_client->width = w;
        g_client->height = h;
    }
    RdpViewItem* item = g_rdpViewItem;
    if (item != nullptr) {
        item->resizeStagingBuffer(w, h);
        QMetaObject::invokeMethod(item, [item] { item->notifyFrameResized(); },
                                  Qt::QueuedConnection);
    }

    if (!register_pointer_callbacks(context))
        zarn::log::warn("rdp/pointer", "pointer callbacks not registered");

    if (item != nullptr)
        item->setFreeRDP_context(context);

    updateDriveRedirectState(context->settings);
    return TRUE;
}

void my_post_disconnect(freerdp* instance)
{
    // The next connection builds a fresh GDI in post-connect.
    gdi_free(instance);
}
