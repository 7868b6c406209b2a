// Frame delivery: from FreeRDP's GDI primary surface into the view item's staging buffer.
#include "test-support.h"

#include "session/client.h"
#include "session/globals.h"
#include "session/session.h"
#include "view/rdpviewitem.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>

#include <freerdp/codec/color.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/region.h>
#include <freerdp/settings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

bool operator==(const RECTANGLE_16& a, const RECTANGLE_16& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& os, const RECTANGLE_16& r)
{
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace {

RECTANGLE_16 rect(UINT16 l, UINT16 t, UINT16 r, UINT16 b)
{
    return RECTANGLE_16{l, t, r, b};
}

// Counts queued calls delivered to one object.
class MetaCallCounter : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++calls;
        return false;
    }
};

// Pixel (x, y) of a frame filled by fill_pattern: B, G, R derived from the position, X = 0x11.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y)
{
    return 0x11000000u | ((x * 7 + y) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | (x & 0xFF);
}

void fill_pattern(rdpGdi* gdi)
{
    for (UINT32 y = 0; y < gdi->height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(gdi->primary_buffer + y * gdi->stride);
        for (UINT32 x = 0; x < gdi->width; ++x)
            row[x] = pattern(x, y);
    }
}

class FrameDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_client = std::make_shared<zarn::client_t>();
        g_rdpViewItem = &item;
        item.installEventFilter(&counter);
    }
    void TearDown() override
    {
        g_rdpViewItem = nullptr;
        g_client.reset();
        if (rdp.context()->gdi != nullptr)
            gdi_free(rdp.get());
    }

    // A GDI of the given size on the unconnected instance, as post-connect would make it.
    rdpGdi* make_gdi(UINT32 w, UINT32 h)
    {
        freerdp_settings_set_uint32(rdp.settings(), FreeRDP_DesktopWidth, w);
        freerdp_settings_set_uint32(rdp.settings(), FreeRDP_DesktopHeight, h);
        EXPECT_TRUE(gdi_init(rdp.get(), PIXEL_FORMAT_BGRX32));
        return rdp.context()->gdi;
    }

    // GDI, client size and staging buffer all of one size, the GDI's surface filled with the
    // pattern: the state of a session between paints.
    rdpGdi* make_patterned_session(UINT32 w, UINT32 h)
    {
        rdpGdi* gdi = make_gdi(w, h);
        g_client->width = w;
        g_client->height = h;
        item.resizeStagingBuffer(w, h);
        fill_pattern(gdi);
        return gdi;
    }

    // EndPaint as FreeRDP calls it: on the session thread, not the GUI thread.
    void end_paint_on_session_thread()
    {
        std::thread t([this] { EXPECT_TRUE(noop_end_paint(rdp.context())); });
        t.join();
        QCoreApplication::processEvents();
    }

    Instance rdp;
    RdpViewItem item;
    MetaCallCounter counter;
};

} // namespace

TEST_F(FrameDelivery, ScaleFrame)
{
    struct Case {
        UINT32 desktopW, desktopH, clientW, clientH;
        RECTANGLE_16 in, out;
    };
    const Case cases[] = {
        {1920, 1080, 960, 540, rect(0, 0, 101, 51), rect(0, 0, 50, 25)},
        {1024, 768, 1024, 768, rect(3, 5, 700, 600), rect(3, 5, 700, 600)},
        // A zero client side is not scaled on that axis.
        {1920, 1080, 0, 540, rect(10, 10, 101, 51), rect(10, 5, 101, 25)},
        {1920, 1080, 960, 0, rect(10, 10, 101, 51), rect(5, 10, 50, 51)},
        {800, 600, 1600, 1200, rect(1, 2, 3, 4), rect(2, 4, 6, 8)},
    };
    for (const Case& c : cases) {
        freerdp_settings_set_uint32(rdp.settings(), FreeRDP_DesktopWidth, c.desktopW);
        freerdp_settings_set_uint32(rdp.settings(), FreeRDP_DesktopHeight, c.desktopH);
        g_client->width = c.clientW;
        g_client->height = c.clientH;
        EXPECT_EQ(scale_frame(rdp.context(), c.in), c.out) << c.desktopW << "x" << c.desktopH;
    }
}

TEST_F(FrameDelivery, EndPaintCopiesTheBoundingBoxOnceWithOneRepaint)
{
    rdpGdi* gdi = make_patterned_session(320, 240);
    HGDI_DC hdc = gdi->primary->hdc;
    hdc->hwnd->invalid->null = TRUE;
    hdc->hwnd->ninvalid = 0;
    gdi_InvalidateRegion(hdc, 10, 10, 5, 5);
    gdi_InvalidateRegion(hdc, 100, 50, 10, 10);
    gdi_InvalidateRegion(hdc, 20, 200, 1, 1);
    counter.calls = 0;
    end_paint_on_session_thread();
    EXPECT_EQ(counter.calls, 1);
    EXPECT_TRUE(item.hasNewFrame());

    std::uint32_t w = 0, h = 0;
    const auto staging = item.stagingCopy(&w, &h);
    ASSERT_EQ(w, 320u);
    // Inside the box (10,10)-(110,201) the pixels are the GDI's with the fourth byte as copied;
    // outside they are still the fresh buffer's black with 0xFF.
    int mismatches = 0;
    for (std::uint32_t y = 0; y < 240; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) {
            std::uint32_t px;
            std::memcpy(&px, staging.data() + (y * 320 + x) * 4, 4);
            const bool inside = x >= 10 && x < 110 && y >= 10 && y < 201;
            const std::uint32_t want = inside ? pattern(x, y) : 0xFF000000u;
            if (px != want)
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(FrameDelivery, EachPaintCopiesOnlyWhatChangedSinceTheLastOne)
{
    rdpGdi* gdi = make_patterned_session(64, 64);
    HGDI_DC hdc = gdi->primary->hdc;
    gdi_InvalidateRegion(hdc, 0, 0, 4, 4);
    end_paint_on_session_thread();

    // Change the whole surface but report only one small rectangle.
    for (UINT32 y = 0; y < 64; ++y)
        std::memset(gdi->primary_buffer + y * gdi->stride, 0x42, 64 * 4);
    gdi_InvalidateRegion(hdc, 40, 40, 2, 2);
    counter.calls = 0;
    end_paint_on_session_thread();
    EXPECT_EQ(counter.calls, 1);
    const auto staging = item.stagingCopy(nullptr, nullptr);
    int copied = 0;
    for (std::size_t i = 0; i < staging.size(); i += 4)
        if (staging[i] == 0x42)
            ++copied;
    EXPECT_EQ(copied, 4);
}

TEST_F(FrameDelivery, EmptyPaintNeitherCopiesNorAsksForARepaint)
{
    rdpGdi* gdi = make_gdi(64, 64);
    item.resizeStagingBuffer(64, 64);
    gdi->primary->hdc->hwnd->invalid->null = TRUE;
    gdi->primary->hdc->hwnd->ninvalid = 0;
    counter.calls = 0;
    end_paint_on_session_thread();
    EXPECT_EQ(counter.calls, 0);
    EXPECT_FALSE(item.hasNewFrame());
}

TEST_F(FrameDelivery, PostConnectSizesTheStagingBufferToTheGrantedDesktop)
{
    freerdp_settings_set_uint32(rdp.settings(), FreeRDP_DesktopWidth, 800);
    freerdp_settings_set_uint32(rdp.settings(), FreeRDP_DesktopHeight, 600);
    // The window asked for more than the server granted.
    g_client->width = 1280;
    g_client->height = 1024;
    ASSERT_TRUE(my_post_connect(rdp.get()));
    std::uint32_t w = 0, h = 0;
    (void)item.stagingCopy(&w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    EXPECT_EQ(g_client->width, 800u);
    EXPECT_EQ(g_client->height, 600u);
    EXPECT_EQ(item.sessionContext(), rdp.context());
    rdpUpdate* update = rdp.context()->update;
    EXPECT_EQ(update->EndPaint, &noop_end_paint);
    EXPECT_EQ(update->BeginPaint, &noop_begin_paint);
    EXPECT_EQ(update->DesktopResize, &noop_desktop_resize);
    // The GDI installs its own palette handler over ours.
    EXPECT_EQ(update->PlaySound, &noop_play_sound);
    EXPECT_EQ(update->SetKeyboardIndicators, &noop_keyboard_set_indicators);
    EXPECT_EQ(update->SetKeyboardImeStatus, &noop_keyboard_set_ime_status);

    // A partial paint lands where it was drawn (the frame is not scaled to the window size).
    fill_pattern(rdp.context()->gdi);
    gdi_InvalidateRegion(rdp.context()->gdi->primary->hdc, 500, 400, 3, 3);
    end_paint_on_session_thread();
    const auto staging = item.stagingCopy(nullptr, nullptr);
    std::uint32_t px;
    std::memcpy(&px, staging.data() + (401 * 800 + 501) * 4, 4);
    EXPECT_EQ(px, pattern(501, 401));
    std::memcpy(&px, staging.data() + (402 * 800 + 504) * 4, 4);
    EXPECT_EQ(px, 0xFF000000u);
    item.setFreeRDP_context(nullptr);
}

TEST(StagingBuffer, ResizeKeepsBytesAndSetsOpaqueAlpha)
{
    RdpViewItem item;
    LogCapture log;
    item.resizeStagingBuffer(4, 2);
    EXPECT_EQ(log.count("staging buffer resized to 4x2"), 1);
    std::vector<std::uint8_t> src(4 * 2 * 4, 0x33);
    item.copyFrameData(src.data(), 16, 0, 0, 4, 2);
    item.resizeStagingBuffer(4, 2);
    EXPECT_EQ(log.count("staging buffer resized"), 1) << "same size must change nothing";

    item.resizeStagingBuffer(3, 3);
    std::uint32_t w = 0, h = 0;
    const auto buf = item.stagingCopy(&w, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 3u);
    ASSERT_EQ(buf.size(), 36u);
    // The old 32 bytes stay where they were; the new ones are zero; every fourth byte is 0xFF.
    for (std::size_t i = 0; i < buf.size(); ++i) {
        const std::uint8_t want = (i % 4 == 3) ? 0xFF : (i < 32 ? 0x33 : 0x00);
        EXPECT_EQ(buf[i], want) << i;
    }
}

TEST(StagingBuffer, CopyIsClippedToTheFrame)
{
    struct Case {
        int x, y, w, h;
        int expectedCopied; // pixels written
        bool dirty;
    };
    const Case cases[] = {
        {0, 0, 8, 6, 48, true},
        {-2, -1, 4, 3, 4, true},   // top-left corner 2x2
        {6, 4, 5, 5, 4, true},     // bottom-right corner 2x2
        {-10, 0, 5, 6, 0, false},  // wholly left
        {8, 0, 3, 3, 0, false},    // wholly right
        {0, 6, 3, 3, 0, false},    // wholly below
        {2, 2, 0, 3, 0, false},    // empty
    };
    for (const Case& c : cases) {
        RdpViewItem item;
        item.resizeStagingBuffer(8, 6);
        // Source frame of the same size, every byte 0x5A.
        std::vector<std::uint8_t> src(8 * 6 * 4, 0x5A);
        item.copyFrameData(src.data(), 8 * 4, c.x, c.y, c.w, c.h);
        const auto buf = item.stagingCopy(nullptr, nullptr);
        int copied = 0;
        for (std::size_t i = 0; i < buf.size(); i += 4)
            if (buf[i] == 0x5A)
                ++copied;
        EXPECT_EQ(copied, c.expectedCopied) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(item.hasNewFrame(), c.dirty) << c.x << "," << c.y;
    }
}

TEST(StagingBuffer, CopyUsesTheSourceStride)
{
    RdpViewItem item;
    item.resizeStagingBuffer(2, 2);
    // Source rows of 3 pixels (stride 12), frame of 2x2: the third pixel of a row is padding.
    const std::uint8_t src[24] = {1, 1, 1, 1, 2, 2, 2, 2, 9, 9, 9, 9,
                                  3, 3, 3, 3, 4, 4, 4, 4, 9, 9, 9, 9};
    item.copyFrameData(src, 12, 0, 0, 2, 2);
    const auto buf = item.stagingCopy(nullptr, nullptr);
    const std::vector<std::uint8_t> want = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    EXPECT_EQ(buf, want);
}

TEST(StagingBuffer, CopyBeforeAnySizeIsIgnored)
{
    RdpViewItem item;
    std::vector<std::uint8_t> src(64, 1);
    item.copyFrameData(src.data(), 16, 0, 0, 4, 4);
    item.copyFrameData(nullptr, 16, 0, 0, 4, 4);
    EXPECT_FALSE(item.hasNewFrame());
}
