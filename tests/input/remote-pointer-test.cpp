// The server's pointer: conversion into cursors, the cache, and the hide/reveal
// state, driven through FreeRDP's pointer callbacks and the view item.
#include "test-support.h"

#include "session/globals.h"
#include "session/pointer.h"
#include "view/rdpviewitem.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>

#include <gtest/gtest.h>

#include <freerdp/graphics.h>

#include <thread>
#include <vector>

namespace {

// Milliseconds as the pointer code sees them once set_pointer_clock points it at fake_clock, so
// tests can step time by hand.
std::uint64_t g_fake_now = 0;
std::uint64_t fake_clock() { return g_fake_now; }

// A server pointer with 32-bit colour and an all-visible AND mask.
struct server_pointer {
    // Its mask pointers refer into the two vectors below, so this object must outlive every use of
    // ptr. A member-wise copy would still point into the source's vectors.
    rdpPointer ptr{};
    // Four bytes per pixel, zeroed.
    std::vector<BYTE> xorMask;
    // One bit per pixel, with rows padded to 16-bit words; zero throughout.
    std::vector<BYTE> andMask;

    server_pointer(std::uint32_t w, std::uint32_t h, std::uint32_t hotX = 0, std::uint32_t hotY = 0)
    {
        ptr.width = w;
        ptr.height = h;
        ptr.xPos = hotX;
        ptr.yPos = hotY;
        ptr.xorBpp = 32;
        xorMask.assign(static_cast<std::size_t>(w) * h * 4, 0);
        // For example, w=4 and h=3 give (19/16)*2 = 2 bytes per row, 6 in all; w=513 gives 33
        // words, or 66 bytes per row.
        andMask.assign(static_cast<std::size_t>((w + 15) / 16 * 2) * h, 0);
        // Called after both assigns so the stored pointers and lengths match the final buffers.
        attach();
    }
    // Must be called again after any change to a vector's size, because that can move its storage.
    void attach()
    {
        ptr.xorMaskData = xorMask.data();
        ptr.lengthXorMask = static_cast<UINT32>(xorMask.size());
        ptr.andMaskData = andMask.data();
        ptr.lengthAndMask = static_cast<UINT32>(andMask.size());
    }
    // Pointer rows come bottom-up from the server.
    void set_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t argb)
    {
        // y=0 lands in the last stored row; for example, height 3 with y=0 gives row 2.
        const std::size_t row = ptr.height - 1 - y;
        BYTE* p = xorMask.data() + (row * ptr.width + x) * 4;
        // Bytes are stored blue, green, red, alpha, so 0xFFFF0000 is written as 00 00 FF FF.
        p[0] = argb & 0xFF;
        p[1] = (argb >> 8) & 0xFF;
        p[2] = (argb >> 16) & 0xFF;
        p[3] = (argb >> 24) & 0xFF;
    }
};

// Takes the pointer code's mutex because the cache is shared with session threads.
bool cached(const rdpPointer* p)
{
    std::lock_guard lock(g_pointer_mutex);
    return g_pointer_cache.count(p) != 0;
}

// Registers an 800x600 item as the global view item without giving it a FreeRDP context, and
// drives the pointer callbacks directly.
class RemotePointer : public testing::Test {
protected:
    void SetUp() override
    {
        item = std::make_unique<RdpViewItem>();
        item->setSize(QSizeF(800, 600));
        g_rdpViewItem = item.get();
        ensure_blank_cursor();
        // With the last move at 0, a now of 1,000,000 ms lies far outside the hide-suppression
        // window, so the first hide of a test is not suppressed.
        g_fake_now = 1'000'000;
        zarn::set_pointer_clock(&fake_clock);
        g_last_mouse_move_ms.store(0);
        // Back to a known visible state.
        ASSERT_TRUE(my_pointer_setdefault(ctx()));
        // Applies the queued result of setdefault before the remembered server cursor is reset.
        QCoreApplication::processEvents();
        g_last_rdp_cursor = QCursor();
    }

    void TearDown() override
    {
        // Drains queued GUI work while the item and the cache still exist.
        QCoreApplication::processEvents();
        {
            std::lock_guard lock(g_pointer_mutex);
            g_pointer_cache.clear();
        }
        zarn::set_pointer_clock(nullptr);
        // The global is cleared before the item is destroyed.
        g_rdpViewItem = nullptr;
        item.reset();
    }

    rdpContext* ctx() const { return session.context(); }

    // Hides the cursor with the mouse at the given item position.
    void hide_at(QPointF at)
    {
        // Moves the real cursor there, because the hide records the cursor's position (see
        // g_hide_pos_x in later tests).
        QCursor::setPos(item->mapToGlobal(at).toPoint());
        ASSERT_TRUE(my_pointer_setnull(ctx()));
        QCoreApplication::processEvents();
        ASSERT_TRUE(g_cursor_hidden.load());
        // Comparing pixmap cache keys checks that the blank cursor itself is shown, not just a
        // look-alike.
        ASSERT_EQ(item->cursor().pixmap().cacheKey(), g_blank_cursor.pixmap().cacheKey());
    }

    bool shows_blank() const { return item->cursor().pixmap().cacheKey() == g_blank_cursor.pixmap().cacheKey(); }

    input_test::recording_session session;
    std::unique_ptr<RdpViewItem> item;
};

// set_pixel(0,0) comes out at the image's top-left, so the bottom-up rows are flipped back. The
// hot spot is the pointer's xPos and yPos.
TEST_F(RemotePointer, ServerPointerBecomesTheItemCursorWithItsHotSpotAndPixels)
{
    server_pointer sp(4, 3, 2, 1);
    sp.set_pixel(0, 0, 0xFFFF0000);
    sp.set_pixel(3, 2, 0xFF00FF00);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(cached(&sp.ptr));

    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    // The cursor reaches the item only when the GUI thread processes events.
    QCoreApplication::processEvents();

    const QCursor c = item->cursor();
    EXPECT_EQ(c.shape(), Qt::BitmapCursor);
    EXPECT_EQ(c.hotSpot(), QPoint(2, 1));
    const QImage img = c.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(4, 3));
    EXPECT_EQ(img.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(3, 2), 0xFF00FF00u);
    EXPECT_EQ(g_last_rdp_cursor.pixmap().cacheKey(), c.pixmap().cacheKey());
    EXPECT_FALSE(g_cursor_hidden.load());
}

// New returns TRUE for every size, but only pointers from 1 to 512 in both dimensions are cached.
// Free leaves no entry either way.
TEST_F(RemotePointer, SizeLimits)
{
    struct size_case {
        std::uint32_t w, h;
        bool converted;
    };
    const size_case cases[] = {{0, 32, false}, {32, 0, false}, {513, 32, false}, {32, 513, false},
                               {1, 1, true},   {512, 512, true}};
    for (const auto& c : cases) {
        server_pointer sp(c.w, c.h);
        EXPECT_TRUE(my_pointer_new(ctx(), &sp.ptr)) << c.w << "x" << c.h;
        EXPECT_EQ(cached(&sp.ptr), c.converted) << c.w << "x" << c.h;
        my_pointer_free(ctx(), &sp.ptr);
        EXPECT_FALSE(cached(&sp.ptr));
    }
}

// Set of a pointer that New did not cache logs its address, still returns TRUE and keeps the
// previous cursor.
TEST_F(RemotePointer, SetOfAnUncachedPointerWarnsAndKeepsTheCursor)
{
    server_pointer shown(2, 2);
    ASSERT_TRUE(my_pointer_new(ctx(), &shown.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &shown.ptr));
    QCoreApplication::processEvents();
    const auto before = item->cursor().pixmap().cacheKey();

    server_pointer big(513, 32);
    ASSERT_TRUE(my_pointer_new(ctx(), &big.ptr));
    input_test::log_capture log;
    ASSERT_TRUE(my_pointer_set(ctx(), &big.ptr));
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.contains(fmt::format("set: cursor {} not in cache", static_cast<const void*>(&big.ptr))));
    EXPECT_EQ(item->cursor().pixmap().cacheKey(), before);
}

TEST_F(RemotePointer, ConversionFailureWarnsAndCachesNothing)
{
    server_pointer sp(8, 8);
    // An 8x8 pointer at 32 bits needs 256 bytes, so a length of 3 makes the conversion fail.
    sp.ptr.lengthXorMask = 3; // far too short for 8x8 at 32 bits
    input_test::log_capture log;
    EXPECT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    EXPECT_FALSE(cached(&sp.ptr));
    EXPECT_TRUE(log.contains("freerdp_image_copy_from_pointer_data failed"));
}

// A second New on the same rdpPointer replaces the cached image, so the later pixel is the one
// shown.
TEST_F(RemotePointer, NewReplacesAndFreeRemovesTheEntry)
{
    server_pointer sp(2, 2);
    sp.set_pixel(0, 0, 0xFF0000FF);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();

    sp.set_pixel(0, 0, 0xFFFFFF00);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();
    EXPECT_EQ(item->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0),
              0xFFFFFF00u);

    my_pointer_free(ctx(), &sp.ptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(cached(&sp.ptr));
}

// New on another thread stores only the image; the cursor stays empty until the GUI side of a set
// builds it.
TEST_F(RemotePointer, SessionThreadConvertsOnlyToImagesTheGuiThreadMakesTheCursor)
{
    server_pointer sp(16, 16, 3, 4);
    BOOL ok = FALSE;
    std::thread session_thread([&] { ok = my_pointer_new(ctx(), &sp.ptr); });
    session_thread.join();
    ASSERT_TRUE(ok);
    {
        std::lock_guard lock(g_pointer_mutex);
        const auto& entry = g_pointer_cache.at(&sp.ptr);
        EXPECT_EQ(entry.image.size(), QSize(16, 16));
        EXPECT_FALSE(entry.cursor.has_value());
    }
    // Set from another thread; the cursor is created only when this thread processes events.
    std::thread([&] { ok = my_pointer_set(ctx(), &sp.ptr); }).join();
    QCoreApplication::processEvents();
    {
        std::lock_guard lock(g_pointer_mutex);
        EXPECT_TRUE(g_pointer_cache.at(&sp.ptr).cursor.has_value());
    }
    EXPECT_EQ(item->cursor().hotSpot(), QPoint(3, 4));
}

// setdefault gives the arrow shape. setposition only has to return TRUE.
TEST_F(RemotePointer, SetDefaultUnsetsTheCursor)
{
    server_pointer sp(2, 2);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();
    ASSERT_EQ(item->cursor().shape(), Qt::BitmapCursor);
    ASSERT_TRUE(my_pointer_setdefault(ctx()));
    QCoreApplication::processEvents();
    EXPECT_EQ(item->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(my_pointer_setposition(ctx(), 10, 10));
}

// The blank cursor is a single fully transparent pixel.
TEST_F(RemotePointer, HideBeforeAnyMouseMovementHides)
{
    hide_at({100, 100});
    EXPECT_EQ(g_blank_cursor.pixmap().size(), QSize(1, 1));
    EXPECT_EQ(g_blank_cursor.pixmap().toImage().pixelColor(0, 0).alpha(), 0);
}

// A reveal stamps the last move with the fake now. setnull is ignored 1500 ms and 1999 ms later,
// and hides at exactly 2000 ms.
TEST_F(RemotePointer, HideIsSuppressedForTwoSecondsAfterAReveal)
{
    server_pointer sp(2, 2);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();

    hide_at({100, 100});
    rdp_notify_mouse_moved(200, 200); // reveal at the fake "now"
    ASSERT_FALSE(g_cursor_hidden.load());
    ASSERT_EQ(g_last_mouse_move_ms.load(), g_fake_now);
    const auto shown = item->cursor().pixmap().cacheKey();

    g_fake_now += 1500;
    ASSERT_TRUE(my_pointer_setnull(ctx()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(g_cursor_hidden.load());
    EXPECT_EQ(item->cursor().pixmap().cacheKey(), shown);

    g_fake_now += 499;
    ASSERT_TRUE(my_pointer_setnull(ctx()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(g_cursor_hidden.load());

    g_fake_now += 1;
    ASSERT_TRUE(my_pointer_setnull(ctx()));
    QCoreApplication::processEvents();
    EXPECT_TRUE(g_cursor_hidden.load());
    EXPECT_TRUE(shows_blank());
}

// The threshold is a squared distance of 9. A move of (2,2) gives 8, stays hidden and leaves the
// timestamp at 0; (3,0) gives 9, reveals and stamps.
TEST_F(RemotePointer, RevealNeedsThreePixelsOfMovement)
{
    server_pointer sp(2, 2);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();
    const auto server_cursor = item->cursor().pixmap().cacheKey();

    hide_at({100, 100});
    EXPECT_DOUBLE_EQ(g_hide_pos_x, 100.0);
    EXPECT_DOUBLE_EQ(g_hide_pos_y, 100.0);

    rdp_notify_mouse_moved(102, 102); // distance² 8
    EXPECT_TRUE(g_cursor_hidden.load());
    EXPECT_TRUE(shows_blank());
    EXPECT_EQ(g_last_mouse_move_ms.load(), 0u);

    rdp_notify_mouse_moved(103, 100); // distance² 9
    EXPECT_FALSE(g_cursor_hidden.load());
    EXPECT_EQ(item->cursor().pixmap().cacheKey(), server_cursor);
    EXPECT_EQ(g_last_mouse_move_ms.load(), g_fake_now);
}

// The move from (50,50) to (50,60) is a distance of 10, well past the reveal threshold.
TEST_F(RemotePointer, MouseMotionOnTheItemRevealsTheCursor)
{
    server_pointer sp(2, 2);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();
    hide_at({50, 50});

    // No session context on the item: the restore still happens.
    QMouseEvent move(QEvent::MouseMove, {50, 60}, {50, 60}, {50, 60}, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(item.get(), &move);
    EXPECT_FALSE(g_cursor_hidden.load());
    EXPECT_FALSE(shows_blank());
}

TEST_F(RemotePointer, MovementBeforeTheHideReachesTheGuiDoesNotUndoIt)
{
    QCursor::setPos(item->mapToGlobal(QPointF(10, 10)).toPoint());
    // setnull sets the hidden flag at once; the hide position and the blank cursor follow on the
    // GUI thread.
    ASSERT_TRUE(my_pointer_setnull(ctx()));
    // The GUI has not applied the hide yet; the hide position is stale.
    rdp_notify_mouse_moved(400, 400);
    // The move does not reveal, because it was measured against the old hide position.
    EXPECT_TRUE(g_cursor_hidden.load());
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows_blank());
    // The position recorded is where the real cursor was placed, not the 400,400 move.
    EXPECT_DOUBLE_EQ(g_hide_pos_x, 10.0);
}

// When both calls are queued before the GUI runs, the later one decides: setdefault after setnull
// leaves the arrow, and set after setnull leaves the bitmap.
TEST_F(RemotePointer, SetOrSetDefaultOvertakingAHideWins)
{
    server_pointer sp(2, 2);
    ASSERT_TRUE(my_pointer_new(ctx(), &sp.ptr));

    ASSERT_TRUE(my_pointer_setnull(ctx()));
    ASSERT_TRUE(my_pointer_setdefault(ctx()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(g_cursor_hidden.load());
    EXPECT_EQ(item->cursor().shape(), Qt::ArrowCursor);

    ASSERT_TRUE(my_pointer_setnull(ctx()));
    ASSERT_TRUE(my_pointer_set(ctx(), &sp.ptr));
    QCoreApplication::processEvents();
    EXPECT_FALSE(g_cursor_hidden.load());
    EXPECT_EQ(item->cursor().shape(), Qt::BitmapCursor);
    EXPECT_FALSE(shows_blank());
}

// Registration installs the six callbacks in the pointer prototype, and Pointer_Alloc returns a
// pointer built from it.
TEST(PointerRegistration, PrototypeReachesFreeRdpGraphics)
{
    input_test::recording_session session;
    ASSERT_TRUE(register_pointer_callbacks(session.context()));
    rdpPointer* p = Pointer_Alloc(session.context());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->New, &my_pointer_new);
    EXPECT_EQ(p->Free, &my_pointer_free);
    EXPECT_EQ(p->Set, &my_pointer_set);
    EXPECT_EQ(p->SetNull, &my_pointer_setnull);
    EXPECT_EQ(p->SetDefault, &my_pointer_setdefault);
    EXPECT_EQ(p->SetPosition, &my_pointer_setposition);
    free(p);
}

} // namespace
