/*
 * Turns the server's pointer shapes into Qt cursors on the view item: FreeRDP calls the callbacks
 * on the session thread, and everything touching cursors is queued to the GUI thread. New converts
 * the masks to an ARGB image and stores it in a cache keyed by the FreeRDP pointer under a mutex;
 * Set builds the cursor from it lazily on the GUI thread. SetNull hides the cursor unless the user
 * revealed it recently, and local mouse moves bring it back once they travel past a small
 * distance. Cursors leaving the cache are destroyed on the GUI thread.
 */
#include "session/pointer.h"

#include "session/globals.h"
#include "session/log.h"
#include "view/rdpviewitem.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QPointF>

#include <freerdp/codec/color.h>
#include <freerdp/gdi/gdi.h>
#include <winpr/crt.h>

#include <chrono>
#include <memory>

// Keyed by the FreeRDP pointer's address; an entry lives from New until Free, and each access in
// this file holds g_pointer_mutex.
std::unordered_map<const rdpPointer*, zarn::cached_pointer> g_pointer_cache;
std::mutex g_pointer_mutex;
QCursor g_last_rdp_cursor;
QCursor g_blank_cursor;
std::atomic<bool> g_cursor_hidden{false};
// Hide position in view-item coordinates, written only when the hide is applied on the GUI thread.
double g_hide_pos_x = -9999.0;
double g_hide_pos_y = -9999.0;
// Zero means no reveal has happened yet, which SetNull treats as quiet long enough.
std::atomic<std::uint64_t> g_last_mouse_move_ms{0};

namespace zarn {

namespace {

std::uint64_t steady_now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Atomic so a clock installed on one thread is seen by the callbacks on another.
std::atomic<pointer_clock_fn> s_clock{&steady_now_ms};

// Set by the first call of ensure_blank_cursor and, like that function, GUI thread only.
bool s_blank_built = false;

// GUI thread only: the blank cursor is on screen and the hide position is the
// one recorded for it. Between the server's hide request and its application on
// the GUI thread the position is stale, and a mouse move then must not count as
// a reveal.
bool s_hide_applied = false;

// Matches winpr_aligned_malloc, so the pixel buffer is freed on every return path.
struct aligned_free {
    void operator()(void* p) const noexcept { winpr_aligned_free(p); }
};

} // namespace

std::uint64_t pointer_now_ms()
{
    return s_clock.load(std::memory_order_acquire)();
}

void set_pointer_clock(pointer_clock_fn clock)
{
    s_clock.store(clock ? clock : &steady_now_ms, std::memory_order_release);
}

pointer_conversion image_from_pointer(rdpContext* context, const rdpPointer* pointer, QImage& out,
                                      std::size_t& bytes)
{
    const std::uint32_t w = pointer->width;
    const std::uint32_t h = pointer->height;
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    // Four bytes per pixel: a 512x512 pointer has 2048-byte rows and needs 1,048,576 bytes. It is
    // set before the allocation so the caller can log the size that failed.
    bytes = stride * h;
    std::unique_ptr<BYTE, aligned_free> pixels(static_cast<BYTE*>(winpr_aligned_malloc(bytes, 16)));
    if (!pixels)
        return pointer_conversion::alloc_failed;
    // The palette exists only once a GDI does; otherwise null is passed.
    const gdiPalette* palette = (context && context->gdi) ? &context->gdi->palette : nullptr;
    if (!freerdp_image_copy_from_pointer_data(pixels.get(), PIXEL_FORMAT_BGRA32,
                                              static_cast<UINT32>(stride), 0, 0, w, h,
                                              pointer->xorMaskData, pointer->lengthXorMask,
                                              pointer->andMaskData, pointer->lengthAndMask,
                                              pointer->xorBpp, palette)) {
        return pointer_conversion::convert_failed;
    }
    // BGRA bytes are ARGB32 in a little-endian word. The copy detaches the image
    // from the aligned buffer, which goes away with this function.
    const QImage wrapped(pixels.get(), static_cast<int>(w), static_cast<int>(h),
                         static_cast<qsizetype>(stride), QImage::Format_ARGB32);
    out = wrapped.copy();
    // A null copy is reported as an allocation failure.
    return out.isNull() ? pointer_conversion::alloc_failed : pointer_conversion::ok;
}

} // namespace zarn

namespace {

QQuickItem* view_item()
{
    return g_rdpViewItem;
}

// A cursor leaving the cache is let go on the GUI thread, where its pixmap was
// made. Posted with the item as context; without an item (no GUI any more) it
// simply goes here.
void release_on_gui_thread(std::optional<QCursor>&& cursor)
{
    if (!cursor)
        return;
    // The lambda owns the cursor, so it is destroyed when the queued call runs on the item's
    // thread; with no item the optional is destroyed when this function returns.
    if (auto* item = view_item())
        QMetaObject::invokeMethod(item, [c = std::move(cursor)]() mutable { c.reset(); }, Qt::QueuedConnection);
}

} // namespace

BOOL my_pointer_new(rdpContext* context, rdpPointer* pointer)
{
    // Missing or oversized pointers are accepted without being cached, so a later Set for them
    // finds nothing and only logs a warning.
    if (!pointer)
        return TRUE;
    const std::uint32_t w = pointer->width;
    const std::uint32_t h = pointer->height;
    if (w == 0 || h == 0 || w > zarn::k_max_pointer_side || h > zarn::k_max_pointer_side)
        return TRUE;

    QImage image;
    std::size_t bytes = 0;
    switch (zarn::image_from_pointer(context, pointer, image, bytes)) {
    case zarn::pointer_conversion::alloc_failed:
        zarn::log::error("rdp/pointer", "alloc {} bytes failed", bytes);
        // Only an allocation failure is reported to FreeRDP as an error; a failed conversion is
        // logged and accepted.
        return FALSE;
    case zarn::pointer_conversion::convert_failed:
        zarn::log::warn("rdp/pointer", "freerdp_image_copy_from_pointer_data failed");
        return TRUE;
    case zarn::pointer_conversion::ok:
        break;
    }

    zarn::cached_pointer entry;
    entry.image = std::move(image);
    entry.hot_x = static_cast<int>(pointer->xPos);
    entry.hot_y = static_cast<int>(pointer->yPos);

    std::optional<QCursor> replaced;
    {
        std::lock_guard lock(g_pointer_mutex);
        // operator[] inserts an empty slot for a new pointer; for a reused address the old cursor
        // is taken out before the slot is overwritten, so it can be let go on the GUI thread.
        auto& slot = g_pointer_cache[pointer];
        replaced = std::move(slot.cursor);
        slot = std::move(entry);
    }
    // Posted after the lock is dropped.
    release_on_gui_thread(std::move(replaced));
    return TRUE;
}

void my_pointer_free(rdpContext* /*context*/, rdpPointer* pointer)
{
    std::optional<QCursor> released;
    {
        std::lock_guard lock(g_pointer_mutex);
        const auto it = g_pointer_cache.find(pointer);
        // Pointers never cached, such as those New rejected, are ignored.
        if (it == g_pointer_cache.end())
            return;
        released = std::move(it->second.cursor);
        g_pointer_cache.erase(it);
    }
    release_on_gui_thread(std::move(released));
}

BOOL my_pointer_set(rdpContext* /*context*/, rdpPointer* pointer)
{
    // Only the address is captured; if Free runs before the queued call, the lookup misses and the
    // set is skipped with a warning.
    const rdpPointer* key = pointer;
    auto* item = view_item();
    if (!item)
        return TRUE;
    QMetaObject::invokeMethod(item, [item, key] {
        std::lock_guard lock(g_pointer_mutex);
        const auto it = g_pointer_cache.find(key);
        if (it == g_pointer_cache.end()) {
            zarn::log::warn("rdp/pointer", "set: cursor {} not in cache", static_cast<const void*>(key));
            return;
        }
        auto& entry = it->second;
        // The first Set of a pointer builds its cursor; later Sets reuse it.
        if (!entry.cursor)
            entry.cursor.emplace(QPixmap::fromImage(entry.image), entry.hot_x, entry.hot_y);
        // Remembered so a reveal after a hide can restore this shape.
        g_last_rdp_cursor = *entry.cursor;
        g_cursor_hidden.store(false, std::memory_order_release);
        zarn::s_hide_applied = false;
        item->setCursor(*entry.cursor);
    }, Qt::QueuedConnection);
    return TRUE;
}

BOOL my_pointer_setnull(rdpContext* /*context*/)
{
    const std::uint64_t last = g_last_mouse_move_ms.load(std::memory_order_acquire);
    const std::uint64_t now = zarn::pointer_now_ms();
    // With the 2000 ms window, a reveal stamped at 10,000 ms makes SetNull do nothing until 12,000
    // ms; the now >= last test keeps a clock that runs behind the stamp from wrapping the unsigned
    // difference.
    const bool quiet_long_enough = last == 0 || (now >= last && now - last >= zarn::k_hide_suppress_ms);
    if (!quiet_long_enough)
        return TRUE;
    // Set before posting, so a SetDefault that follows and clears it at once makes the queued hide
    // return without effect.
    g_cursor_hidden.store(true, std::memory_order_release);
    if (auto* item = view_item()) {
        QMetaObject::invokeMethod(item, [item] {
            // A Set or SetDefault that overtook this request wins.
            if (!g_cursor_hidden.load(std::memory_order_acquire))
                return;
            // The position is taken when the blank cursor actually goes up, and s_hide_applied
            // marks it as valid for rdp_notify_mouse_moved.
            const QPointF at = item->mapFromGlobal(QCursor::pos());
            g_hide_pos_x = at.x();
            g_hide_pos_y = at.y();
            zarn::s_hide_applied = true;
            item->setCursor(g_blank_cursor);
        }, Qt::QueuedConnection);
    }
    return TRUE;
}

BOOL my_pointer_setdefault(rdpContext* /*context*/)
{
    g_cursor_hidden.store(false, std::memory_order_release);
    if (auto* item = view_item())
        QMetaObject::invokeMethod(item, [item] {
            zarn::s_hide_applied = false;
            item->unsetCursor();
        }, Qt::QueuedConnection);
    return TRUE;
}

BOOL my_pointer_setposition(rdpContext* /*context*/, UINT32 /*x*/, UINT32 /*y*/)
{
    // The server never moves the local pointer.
    return TRUE;
}

BOOL register_pointer_callbacks(rdpContext* context)
{
    // Without a graphics module nothing is registered and the caller only logs a warning.
    if (!context || !context->graphics)
        return FALSE;
    rdpPointer prototype{};
    prototype.size = sizeof(rdpPointer);
    prototype.New = my_pointer_new;
    prototype.Free = my_pointer_free;
    prototype.Set = my_pointer_set;
    prototype.SetNull = my_pointer_setnull;
    prototype.SetDefault = my_pointer_setdefault;
    prototype.SetPosition = my_pointer_setposition;
    graphics_register_pointer(context->graphics, &prototype);
    zarn::log::info("rdp/pointer", "pointer callbacks registered");
    return TRUE;
}

void ensure_blank_cursor()
{
    if (zarn::s_blank_built)
        return;
    // A fully transparent 1x1 pixmap.
    QPixmap pixmap(1, 1);
    pixmap.fill(Qt::transparent);
    g_blank_cursor = QCursor(pixmap);
    zarn::s_blank_built = true;
}

void rdp_notify_mouse_moved(double x, double y)
{
    if (!g_cursor_hidden.load(std::memory_order_acquire) || !zarn::s_hide_applied)
        return;
    const double dx = x - g_hide_pos_x;
    const double dy = y - g_hide_pos_y;
    // The distance is compared squared: 9.0 means at least 3 units, so a move of (2,2) gives 8 and
    // keeps the cursor hidden, while (3,0) gives 9 and reveals it.
    if (dx * dx + dy * dy < zarn::k_reveal_distance_sq)
        return;
    // Stamping the reveal time starts the 2000 ms window in which SetNull is ignored.
    g_last_mouse_move_ms.store(zarn::pointer_now_ms(), std::memory_order_release);
    g_cursor_hidden.store(false, std::memory_order_release);
    zarn::s_hide_applied = false;
    if (auto* item = view_item())
        item->setCursor(g_last_rdp_cursor);
}
