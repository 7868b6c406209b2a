// Mouse buttons, motion and wheel delivered to the view item as real Qt events,
// checked on the wire of a real FreeRDP context.
#include "test-support.h"

#include "view/pointer-input.h"
#include "view/rdpviewitem.h"

#include <QCoreApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <freerdp/input.h>

namespace {

using input_test::mouse;
using input_test::wire_event;

// Maps a 1280x720 item onto a 2560x1440 desktop, so each expected desktop coordinate is twice the
// truncated item coordinate. The recording session captures what each event puts on the wire.
class ItemPointer : public testing::Test {
protected:
    void SetUp() override
    {
        item = std::make_unique<RdpViewItem>();
        item->setSize(QSizeF(1280, 720));
        session.set_desktop_size(2560, 1440);
        item->setFreeRDP_context(session.context());
        // Runs the work queued by the setup, and the take that follows discards whatever it
        // recorded, so every test starts from an empty wire log.
        QCoreApplication::processEvents();
        (void)session.take();
    }

    // Sends a press or release and requires the item to accept it; b is the button that changed,
    // held is the button state after the change.
    void button(QEvent::Type type, QPointF at, Qt::MouseButton b, Qt::MouseButtons held)
    {
        QMouseEvent ev(type, at, at, at, b, held, Qt::NoModifier);
        // Cleared first so the check below proves that the item accepted the event, not that Qt's
        // default did.
        ev.setAccepted(false);
        QCoreApplication::sendEvent(item.get(), &ev);
        EXPECT_TRUE(ev.isAccepted());
    }
    // Acceptance is not checked for motion.
    void move(QPointF at, Qt::MouseButtons held)
    {
        QMouseEvent ev(QEvent::MouseMove, at, at, at, Qt::NoButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(item.get(), &ev);
    }
    void hover(QPointF at)
    {
        // The old position is one pixel to the left, so this is a real move and not a repeat.
        QHoverEvent ev(QEvent::HoverMove, at, at, QPointF(at.x() - 1, at.y()));
        QCoreApplication::sendEvent(item.get(), &ev);
    }
    void wheel(QPointF at, QPoint angle)
    {
        // Only the angle delta is set; the pixel delta stays null and the event is not inverted.
        QWheelEvent ev(at, at, QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(item.get(), &ev);
        EXPECT_TRUE(ev.isAccepted());
    }

    input_test::recording_session session;
    std::unique_ptr<RdpViewItem> item;
};

// 640.9 and 360.2 are truncated to 640 and 360 before doubling, so the desktop point is 1280,720,
// not 1281,720. 0x9000 is the left-button bit 0x1000 plus 0x8000, which a press adds and a release
// does not.
TEST_F(ItemPointer, LeftPressIsScaledFromItemToDesktop)
{
    button(QEvent::MouseButtonPress, {640.9, 360.2}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_WIRE(session.take(), mouse(0x9000, 1280, 720));
}

// Each press sends its button bit plus 0x8000 and each release the bare bit. The final left
// release sends 0x1000 even though left was never pressed.
TEST_F(ItemPointer, ButtonFlagsOnPressAndRelease)
{
    button(QEvent::MouseButtonPress, {10, 20}, Qt::RightButton, Qt::RightButton);
    button(QEvent::MouseButtonRelease, {10, 20}, Qt::RightButton, Qt::NoButton);
    button(QEvent::MouseButtonPress, {10, 20}, Qt::MiddleButton, Qt::MiddleButton);
    button(QEvent::MouseButtonRelease, {10, 20}, Qt::MiddleButton, Qt::NoButton);
    button(QEvent::MouseButtonRelease, {10, 20}, Qt::LeftButton, Qt::NoButton);
    EXPECT_WIRE(session.take(), mouse(0xA000, 20, 40), mouse(0x2000, 20, 40), mouse(0xC000, 20, 40),
                mouse(0x4000, 20, 40), mouse(0x1000, 20, 40));
}

// Back, forward and extra buttons are still accepted, because button() checks that, but they put
// nothing on the wire.
TEST_F(ItemPointer, SideButtonsSendNothing)
{
    for (const auto b : {Qt::BackButton, Qt::ForwardButton, Qt::ExtraButton3}) {
        button(QEvent::MouseButtonPress, {10, 10}, b, b);
        button(QEvent::MouseButtonRelease, {10, 10}, b, Qt::NoButton);
    }
    EXPECT_WIRE(session.take());
}

// Motion sends 0x0800 plus the bit of every held button that has one. Back adds nothing, so the
// third move carries only 0x0800.
TEST_F(ItemPointer, MotionCarriesEveryHeldButton)
{
    move({100, 50}, Qt::LeftButton | Qt::RightButton);
    move({101, 50}, Qt::LeftButton | Qt::RightButton | Qt::MiddleButton | Qt::BackButton);
    move({102, 50}, Qt::BackButton);
    EXPECT_WIRE(session.take(), mouse(0x3800, 200, 100), mouse(0x7800, 202, 100),
                mouse(0x0800, 204, 100));
}

// 639.99 truncates to 639 and becomes 1278; 0.5 truncates to 0.
TEST_F(ItemPointer, HoverMotionWithNoButtonHeld)
{
    hover({639.99, 0.5});
    EXPECT_WIRE(session.take(), mouse(0x0800, 1278, 0));
}

// The vertical angle goes into the low nine bits as two's complement beside 0x0200: 120 gives
// 0x78; -120 gives 0x188, so 0x0388; -256 gives 0x100, so 0x0300. A zero delta, or a
// horizontal-only one, still sends 0x0200 with zero rotation.
TEST_F(ItemPointer, WheelEncodingBothDirections)
{
    wheel({0, 0}, {0, 120});
    wheel({0, 0}, {0, -120});
    wheel({0, 0}, {0, 0});
    wheel({0, 0}, {0, 255});
    wheel({0, 0}, {0, -256});
    wheel({0, 0}, {90, 0}); // horizontal only: vertical delta 0
    EXPECT_WIRE(session.take(), mouse(0x0278, 0, 0), mouse(0x0388, 0, 0), mouse(0x0200, 0, 0),
                mouse(0x02FF, 0, 0), mouse(0x0300, 0, 0), mouse(0x0200, 0, 0));
}

// 360 goes out as three steps of 120. -300 goes out as -120, -120 and -60, and -60 encodes as
// 0x1C4, giving 0x03C4. Item point 10,10 becomes 20,20.
TEST_F(ItemPointer, WheelBeyondTheRotationFieldIsSplitNotWrapped)
{
    wheel({10, 10}, {0, 360});
    wheel({10, 10}, {0, -300});
    EXPECT_WIRE(session.take(), mouse(0x0278, 20, 20), mouse(0x0278, 20, 20), mouse(0x0278, 20, 20),
                mouse(0x0388, 20, 20), mouse(0x0388, 20, 20), mouse(0x03C4, 20, 20));
}

// Points outside the item are clamped to the desktop: negatives become 0, and overshoots become
// width-1 or height-1 (2559, 1439).
TEST_F(ItemPointer, DragPastTheEdgesIsPinnedToTheDesktop)
{
    move({-5.5, 800}, Qt::LeftButton);
    move({5000, -1}, Qt::LeftButton);
    EXPECT_WIRE(session.take(), mouse(0x1800, 0, 1439), mouse(0x1800, 2559, 0));
}

// 36864 is 0x9000, the left press, and item point 1,1 is logged as desktop point 2,2.
TEST_F(ItemPointer, FailedSendIsLogged)
{
    input_test::log_capture log;
    session.fail_mouse(true);
    button(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(log.contains("failed to send mouse event flags=36864 x=2 y=2"));
}

// The item is never given a FreeRDP context. Press and wheel are still accepted, and nothing
// reaches the recording session.
TEST(ItemPointerNoSession, EventsAreAcceptedAndDropped)
{
    input_test::recording_session session;
    RdpViewItem item;
    item.setSize(QSizeF(100, 100));
    QMouseEvent press(QEvent::MouseButtonPress, {5, 5}, {5, 5}, {5, 5}, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    press.setAccepted(false);
    QCoreApplication::sendEvent(&item, &press);
    EXPECT_TRUE(press.isAccepted());
    QWheelEvent w({5, 5}, {5, 5}, QPoint(), {0, 120}, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&item, &w);
    QHoverEvent h(QEvent::HoverMove, {6, 6}, {6, 6}, {5, 5});
    QCoreApplication::sendEvent(&item, &h);
    EXPECT_EQ(session.take(), std::vector<wire_event>{});
}

// Only left, right and middle have bits, so even AllButtons combines to 0x7000.
TEST(PointerFlags, HeldButtonsAndSingleButtons)
{
    EXPECT_EQ(RdpViewItem::mouseButtonToPtrFlags(Qt::LeftButton), 0x1000);
    EXPECT_EQ(RdpViewItem::mouseButtonToPtrFlags(Qt::RightButton), 0x2000);
    EXPECT_EQ(RdpViewItem::mouseButtonToPtrFlags(Qt::MiddleButton), 0x4000);
    EXPECT_EQ(RdpViewItem::mouseButtonToPtrFlags(Qt::BackButton), 0);
    EXPECT_EQ(RdpViewItem::mouseButtonsToPtrFlags(Qt::NoButton), 0);
    EXPECT_EQ(RdpViewItem::mouseButtonsToPtrFlags(Qt::AllButtons), 0x7000);
}

// A zero item width or a zero desktop width returns false and leaves no point. Otherwise
// coordinates are truncated: 99*1024/100 = 1013.76 gives 1013, and 50*768/100 gives 384.
TEST(PointerScale, NoAreaMeansNoEvent)
{
    zarn::ptr::desktop_point p{};
    EXPECT_FALSE(zarn::ptr::scale_to_desktop(1, 1, 0.0, 100.0, 1024, 768, p));
    EXPECT_FALSE(zarn::ptr::scale_to_desktop(1, 1, 100.0, 100.0, 0, 768, p));
    ASSERT_TRUE(zarn::ptr::scale_to_desktop(99, 50, 100.0, 100.0, 1024, 768, p));
    EXPECT_EQ(p.x, 1013);
    EXPECT_EQ(p.y, 384);
}

} // namespace
