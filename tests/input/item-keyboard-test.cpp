// Keys delivered to the view item as real QKeyEvents, checked on the wire of a
// real FreeRDP context.
#include "test-support.h"

#include "view/rdpviewitem.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <string>

#include <freerdp/input.h>

namespace {

using input_test::case_name;
using input_test::key;
using input_test::pause;
using input_test::unicode;
using input_test::wire_event;

// Wire flags for the expected events. A held key's auto-repeat press is expected to carry the down
// flag.
constexpr std::uint16_t kUp = KBD_FLAGS_RELEASE;
constexpr std::uint16_t kExt = KBD_FLAGS_EXTENDED;
constexpr std::uint16_t kRepeat = KBD_FLAGS_DOWN;

// Fields feed the QKeyEvent constructor in deliver. keysym becomes the native virtual key and
// scanCode the native scan code. The defaults make a plain, non-repeating press with neither.
struct typed_key {
    int qtKey;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    std::uint32_t keysym = 0;
    QString text;
    bool autoRepeat = false;
    std::uint32_t scanCode = 0;
};

// Each test gets a fresh item bound to the recording session's context. SetUp drains whatever
// binding the context sent, so every test starts with an empty wire.
class ItemKeyboard : public testing::Test {
protected:
    void SetUp() override
    {
        item = std::make_unique<RdpViewItem>();
        item->setFreeRDP_context(session.context());
        QCoreApplication::processEvents();
        (void)session.take();
    }

    void TearDown() override
    {
        // Session end is what a real run does last; nothing may be left to send.
        item.reset();
    }

    // Native modifiers are always 0. Every event must be accepted, whether or not it sends
    // anything.
    void deliver(QEvent::Type type, const typed_key& k)
    {
        QKeyEvent ev(type, k.qtKey, k.modifiers, k.scanCode, k.keysym, 0, k.text, k.autoRepeat);
        QCoreApplication::sendEvent(item.get(), &ev);
        EXPECT_TRUE(ev.isAccepted());
    }
    void press(const typed_key& k) { deliver(QEvent::KeyPress, k); }
    void release(const typed_key& k) { deliver(QEvent::KeyRelease, k); }

    input_test::recording_session session;
    std::unique_ptr<RdpViewItem> item;
};

// 'a' goes out as 0x1E. Delete goes out as 0x53 with the extended flag. Each release adds the
// release flag.
TEST_F(ItemKeyboard, PlainKeyPressAndReleaseGoOutAsScancodes)
{
    press({Qt::Key_A, Qt::NoModifier, 0x61, "a"});
    release({Qt::Key_A, Qt::NoModifier, 0x61, "a"});
    press({Qt::Key_Delete, Qt::NoModifier, 0xFFFF});
    release({Qt::Key_Delete, Qt::NoModifier, 0xFFFF});
    EXPECT_WIRE(session.take(), key(0, 0x1E), key(kUp, 0x1E), key(kExt, 0x53), key(kExt | kUp, 0x53));
}

// Keypad 7 and keypad Home share one physical key, so both go out as 0x47. The main-row 7 goes out
// as 0x08.
TEST_F(ItemKeyboard, KeypadSevenKeepsItsPositionWhateverNumLockSays)
{
    press({Qt::Key_7, Qt::KeypadModifier, 0xFFB7, "7"});    // Num Lock on
    press({Qt::Key_Home, Qt::KeypadModifier, 0xFF95, ""});  // Num Lock off
    press({Qt::Key_7, Qt::NoModifier, 0x37, "7"});          // main row
    EXPECT_WIRE(session.take(), key(0, 0x47), key(0, 0x47), key(0, 0x08));
}

// With no scan code known, é goes out as a Unicode event, and its release carries the release
// flag.
TEST_F(ItemKeyboard, KeyWithoutScancodeGoesAsUnicodeWithPressAndReleaseFlags)
{
    press({Qt::Key_Eacute, Qt::NoModifier, 0xE9, QStringLiteral("é")});
    release({Qt::Key_Eacute, Qt::NoModifier, 0xE9, QStringLiteral("é")});
    // Only the first UTF-16 unit of a surrogate pair goes out.
    press({0x01F600, Qt::NoModifier, 0, QStringLiteral("\U0001F600")});
    EXPECT_WIRE(session.take(), unicode(0, 0x00E9), unicode(KBD_FLAGS_RELEASE, 0x00E9),
                unicode(0, 0xD83D));
}

// No scan code and no text means nothing reaches the wire for either event.
TEST_F(ItemKeyboard, KeyWithNeitherScancodeNorTextIsDropped)
{
    press({Qt::Key_VolumeUp, Qt::NoModifier, 0x1008FF13});
    release({Qt::Key_VolumeUp, Qt::NoModifier, 0x1008FF13});
    EXPECT_WIRE(session.take());
}

// The release adds nothing after the sequence sent on press.
TEST_F(ItemKeyboard, PauseAloneSendsThePauseSequenceOnPressOnly)
{
    press({Qt::Key_Pause, Qt::NoModifier, 0xFF13});
    release({Qt::Key_Pause, Qt::NoModifier, 0xFF13});
    EXPECT_WIRE(session.take(), pause());
}

// Ctrl+Pause reports keysym 0xFF6B and goes out as extended 0x46 between Control's own press and
// release.
TEST_F(ItemKeyboard, ControlPauseGoesOutAsThePlainBreakScancode)
{
    press({Qt::Key_Control, Qt::NoModifier, 0xFFE3});
    press({Qt::Key_Pause, Qt::ControlModifier, 0xFF6B});
    release({Qt::Key_Pause, Qt::ControlModifier, 0xFF6B});
    release({Qt::Key_Control, Qt::ControlModifier, 0xFFE3});
    EXPECT_WIRE(session.take(), key(0, 0x1D), key(kExt, 0x46), key(kExt | kUp, 0x46), key(kUp, 0x1D));
}

// The repeated press carries the down flag. The release does not, even though its event is marked
// as auto-repeat. The extended Left arrow combines both flags.
TEST_F(ItemKeyboard, AutoRepeatIsFlaggedOnPressesOnly)
{
    press({Qt::Key_B, Qt::NoModifier, 0x62, "b"});
    press({Qt::Key_B, Qt::NoModifier, 0x62, "b", true});
    release({Qt::Key_B, Qt::NoModifier, 0x62, "b", true});
    press({Qt::Key_Left, Qt::NoModifier, 0xFF51, "", true});
    EXPECT_WIRE(session.take(), key(0, 0x30), key(kRepeat, 0x30), key(kUp, 0x30),
                key(kExt | kRepeat, 0x4B));
}

// The event carries Shift, but no Shift press was seen, so a left Shift press (0x2A) goes out
// before the 'A' and is recorded as down.
TEST_F(ItemKeyboard, ModifierHeldBeforeFocusIsSynthesisedBeforeTheKey)
{
    input_test::log_capture log;
    press({Qt::Key_A, Qt::ShiftModifier, 0x41, "A"});
    EXPECT_WIRE(session.take(), key(0, 0x2A), key(0, 0x1E));
    EXPECT_TRUE(item->remoteModifierIsDown(0));
    EXPECT_TRUE(log.contains("synthesize down LSHIFT (modifiers=0x2000000)"));
}

// Alt was recorded as down, but the next key arrives without AltModifier, so Alt's release (0x38)
// goes out first and the record is cleared.
TEST_F(ItemKeyboard, ModifierReleasedOutsideIsSynthesisedUpBeforeTheKey)
{
    press({Qt::Key_Alt, Qt::NoModifier, 0xFFE9});
    EXPECT_TRUE(item->remoteModifierIsDown(2));
    (void)session.take();

    input_test::log_capture log;
    press({Qt::Key_B, Qt::NoModifier, 0x62, "b"});
    EXPECT_WIRE(session.take(), key(kUp, 0x38), key(0, 0x30));
    EXPECT_FALSE(item->remoteModifierIsDown(2));
    EXPECT_TRUE(log.contains("synthesize up LMENU (modifiers=0x0)"));
}

// Expected order is Shift, Control, Alt, then the extended Windows key 0x5B, and only then the X
// key (0x2D). All four are recorded as down.
TEST_F(ItemKeyboard, SeveralModifiersAreSynthesisedInIndexOrder)
{
    press({Qt::Key_X, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
           0x58, "X"});
    EXPECT_WIRE(session.take(), key(0, 0x2A), key(0, 0x1D), key(0, 0x38), key(kExt, 0x5B),
                key(0, 0x2D));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(item->remoteModifierIsDown(i)) << i;
}

TEST_F(ItemKeyboard, ModifierKeyItselfIsRecordedNotSynthesised)
{
    // Qt reports Shift's own press without ShiftModifier on some platforms and
    // with it on others; either way exactly one Shift goes out.
    press({Qt::Key_Shift, Qt::ShiftModifier, 0xFFE1});
    release({Qt::Key_Shift, Qt::NoModifier, 0xFFE1});
    EXPECT_WIRE(session.take(), key(0, 0x2A), key(kUp, 0x2A));
    EXPECT_FALSE(item->remoteModifierIsDown(0));
}

// Right Control, identified by keysym 0xFFE4 and native scan code 105, still goes out as plain
// 0x1D. The inhibition release is set on the first press, and its log line appears once across
// both presses.
TEST_F(ItemKeyboard, RightControlSwitchesInhibitionOffOnceAndStillGoesOutAsLeftControl)
{
    input_test::log_capture log;
    ASSERT_FALSE(item->shortcutInhibitReleasedByUser());
    press({Qt::Key_Control, Qt::NoModifier, 0xFFE4, "", false, 105});
    EXPECT_TRUE(item->shortcutInhibitReleasedByUser());
    release({Qt::Key_Control, Qt::ControlModifier, 0xFFE4, "", false, 105});
    press({Qt::Key_Control, Qt::NoModifier, 0xFFE4, "", false, 105});
    EXPECT_WIRE(session.take(), key(0, 0x1D), key(kUp, 0x1D), key(0, 0x1D));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("右 Ctrl：释放合成器快捷键抑制") != std::string::npos;
                            }),
              1);
}

struct right_ctrl_case {
    const char* name;
    int qtKey;
    std::uint32_t keysym;
    std::uint32_t scanCode;
    bool expected;
};

class RightControlDetection : public testing::TestWithParam<right_ctrl_case> {};

TEST_P(RightControlDetection, ByKeysymOrByScanCode)
{
    const auto& c = GetParam();
    const QKeyEvent ev(QEvent::KeyPress, c.qtKey, Qt::NoModifier, c.scanCode, c.keysym, 0);
    EXPECT_EQ(RdpViewItem::isRightControl(&ev), c.expected) << c.name;
}

// Either the keysym or the native scan code alone identifies right Control, but only for
// Qt::Key_Control. Left Control's 0xFFE3 and 37 do not count.
const right_ctrl_case kRightCtrlCases[] = {
    {"keysym Control_R", Qt::Key_Control, 0xFFE4, 0, true},
    {"X keycode 105", Qt::Key_Control, 0, 105, true},
    {"both", Qt::Key_Control, 0xFFE4, 105, true},
    {"left control", Qt::Key_Control, 0xFFE3, 37, false},
    {"not a control key", Qt::Key_A, 0xFFE4, 105, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, RightControlDetection, testing::ValuesIn(kRightCtrlCases), case_name<RightControlDetection::ParamType>);

// Indices -1, 4 and 99 fall back to the same entry as 3, the left Windows key, so out-of-range
// input never leaves the table.
TEST(ModifierHelpers, TableAndOutOfRangeIndices)
{
    EXPECT_EQ(RdpViewItem::modifierIndexForQtKey(Qt::Key_Shift), 0);
    EXPECT_EQ(RdpViewItem::modifierIndexForQtKey(Qt::Key_Control), 1);
    EXPECT_EQ(RdpViewItem::modifierIndexForQtKey(Qt::Key_Alt), 2);
    EXPECT_EQ(RdpViewItem::modifierIndexForQtKey(Qt::Key_Meta), 3);
    EXPECT_EQ(RdpViewItem::modifierIndexForQtKey(Qt::Key_AltGr), -1);
    EXPECT_EQ(RdpViewItem::modifierIndexForQtKey(Qt::Key_A), -1);
    EXPECT_EQ(RdpViewItem::modifierScancodeForIndex(1), 0x1Du);
    EXPECT_EQ(RdpViewItem::modifierFlagForIndex(2), Qt::AltModifier);
    EXPECT_STREQ(RdpViewItem::modifierNameForIndex(0), "LSHIFT");
    for (const int odd : {-1, 3, 4, 99}) {
        EXPECT_EQ(RdpViewItem::modifierFlagForIndex(odd), Qt::MetaModifier) << odd;
        EXPECT_EQ(RdpViewItem::modifierScancodeForIndex(odd), 0x15Bu) << odd;
        EXPECT_STREQ(RdpViewItem::modifierNameForIndex(odd), "LWIN") << odd;
    }
}

// Alt is pressed before Control, but the releases go out in index order: Control (0x1D), then Alt
// (0x38).
TEST_F(ItemKeyboard, DeactivationReleasesRecordedModifiersInIndexOrder)
{
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    press({Qt::Key_Alt, Qt::NoModifier, 0xFFE9});
    press({Qt::Key_Control, Qt::AltModifier, 0xFFE3});
    (void)session.take();

    input_test::log_capture log;
    // The window was never activated, so an activation change finds it inactive.
    emit window.activeChanged();
    EXPECT_WIRE(session.take(), key(kUp, 0x1D), key(kUp, 0x38));
    const auto lines = log.lines();
    const auto at = [&](const char* text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    ASSERT_NE(at("release LCONTROL"), lines.end());
    ASSERT_NE(at("release LMENU"), lines.end());
    EXPECT_LT(at("release LCONTROL"), at("release LMENU"));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(item->remoteModifierIsDown(i)) << i;

    // Nothing is left to release a second time.
    emit window.activeChanged();
    EXPECT_WIRE(session.take());
    item->setParentItem(nullptr);
}

// Losing activation also switches the inhibition release back off.
TEST_F(ItemKeyboard, DeactivationClearsTheRightControlRelease)
{
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    press({Qt::Key_Control, Qt::NoModifier, 0xFFE4, "", false, 105});
    ASSERT_TRUE(item->shortcutInhibitReleasedByUser());
    emit window.activeChanged();
    EXPECT_FALSE(item->shortcutInhibitReleasedByUser());
    item->setParentItem(nullptr);
}

// After the session ends, the held Shift and Meta are released. Any later key, modifier or
// Ctrl+Alt+Del then sends nothing and records nothing.
TEST_F(ItemKeyboard, SessionEndReleasesModifiersThenDropsEverything)
{
    press({Qt::Key_Shift, Qt::NoModifier, 0xFFE1});
    press({Qt::Key_Meta, Qt::ShiftModifier, 0xFFEB});
    (void)session.take();

    item->notifyDisconnected();
    EXPECT_WIRE(session.take(), key(kUp, 0x2A), key(kExt | kUp, 0x5B));

    press({Qt::Key_Shift, Qt::NoModifier, 0xFFE1});
    press({Qt::Key_A, Qt::ShiftModifier, 0x41, "A"});
    item->sendCtrlAltDelete();
    EXPECT_WIRE(session.take());
    EXPECT_FALSE(item->remoteModifierIsDown(0));
}

// Without a context, every event is still accepted, but nothing is sent and no modifier is
// recorded as down.
TEST(ItemKeyboardNoSession, NothingSentAndNothingRecordedWithoutContext)
{
    input_test::recording_session session;
    RdpViewItem item;
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        for (const int k : {int(Qt::Key_Shift), int(Qt::Key_A), int(Qt::Key_Pause)}) {
            QKeyEvent ev(type, k, Qt::ShiftModifier, 0, 0, 0, "a");
            QCoreApplication::sendEvent(&item, &ev);
            EXPECT_TRUE(ev.isAccepted());
        }
    }
    QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &shiftDown);
    item.sendCtrlAltDelete();
    EXPECT_EQ(session.take(), std::vector<wire_event>{});
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(item.remoteModifierIsDown(i)) << i;
}

// Presses go out as Control, Alt, Delete and releases in reverse order. No modifier is left
// recorded afterwards.
TEST_F(ItemKeyboard, CtrlAltDeleteSendsTheThreeKeysDownThenUp)
{
    item->sendCtrlAltDelete();
    EXPECT_WIRE(session.take(), key(0, 0x1D), key(0, 0x38), key(kExt, 0x53), key(kExt | kUp, 0x53),
                key(kUp, 0x38), key(kUp, 0x1D));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(item->remoteModifierIsDown(i)) << i;
}

} // namespace
