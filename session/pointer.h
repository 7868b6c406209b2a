// The server's mouse pointer: FreeRDP's pointer callbacks (session thread), the
// cache of converted shapes, and the hide/reveal state the view item shares.
#pragma once

#include <QCursor>
#include <QImage>

#include <freerdp/freerdp.h>
#include <freerdp/graphics.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace zarn {

// One converted server pointer. The session thread only ever produces the image;
// the cursor is made from it on the GUI thread the first time the pointer is set,
// because Qt allows pixmaps (and so pixmap cursors) only there.
struct cached_pointer {
    QImage image;
    int hot_x = 0;
    int hot_y = 0;
    std::optional<QCursor> cursor; // GUI thread only
};

// Milliseconds of a monotonic clock. Replaceable so the hide suppression can be
// exercised without waiting for real time to pass.
using pointer_clock_fn = std::uint64_t (*)();
[[nodiscard]] std::uint64_t pointer_now_ms();
void set_pointer_clock(pointer_clock_fn clock); // nullptr restores the steady clock

// Pixel limit on either side of a server pointer we are willing to convert.
inline constexpr std::uint32_t k_max_pointer_side = 512;
// The server's hide request is ignored this long after the user revealed the cursor.
inline constexpr std::uint64_t k_hide_suppress_ms = 2000;
// Squared item-unit distance a hidden cursor has to travel to come back.
inline constexpr double k_reveal_distance_sq = 9.0;

enum class pointer_conversion { ok, alloc_failed, convert_failed };

// Server pointer masks to a 32-bit ARGB image. Thread-agnostic (no pixmap).
[[nodiscard]] pointer_conversion image_from_pointer(rdpContext* context, const rdpPointer* pointer,
                                                    QImage& out, std::size_t& bytes);

} // namespace zarn

extern std::unordered_map<const rdpPointer*, zarn::cached_pointer> g_pointer_cache;
extern std::mutex g_pointer_mutex;
extern QCursor g_last_rdp_cursor;
extern QCursor g_blank_cursor;
extern std::atomic<bool> g_cursor_hidden;
extern double g_hide_pos_x;
extern double g_hide_pos_y;
extern std::atomic<std::uint64_t> g_last_mouse_move_ms;

// FreeRDP pointer prototype callbacks (session thread).
BOOL my_pointer_new(rdpContext* context, rdpPointer* pointer);
void my_pointer_free(rdpContext* context, rdpPointer* pointer);
BOOL my_pointer_set(rdpContext* context, rdpPointer* pointer);
BOOL my_pointer_setnull(rdpContext* context);
BOOL my_pointer_setdefault(rdpContext* context);
BOOL my_pointer_setposition(rdpContext* context, UINT32 x, UINT32 y);

// Registers the callbacks above with FreeRDP's graphics module of this context.
[[nodiscard]] BOOL register_pointer_callbacks(rdpContext* context);

// GUI thread: builds the transparent cursor shown while the server hides the
// pointer. Only the first call does work.
void ensure_blank_cursor();

// GUI thread: every local mouse or hover move, in view-item coordinates. Brings a
// hidden cursor back once the mouse has moved far enough from where it was hidden.
void rdp_notify_mouse_moved(double x, double y);
