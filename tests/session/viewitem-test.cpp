// The view item's session-facing state on the GUI thread (no rendering here).
#include "test-support.h"

#include "session/client.h"
#include "view/rdpviewitem.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

// A fresh item is not fullscreen, so setting false emits nothing; setting true twice emits once.
TEST(ViewItem, FullscreenPropertyEmitsOnlyOnChange)
{
    RdpViewItem item;
    QSignalSpy spy(&item, &RdpViewItem::fullscreenChanged);
    item.setFullscreen(false);
    EXPECT_EQ(spy.count(), 0);
    item.setFullscreen(true);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(item.isFullscreen());
    item.setFullscreen(true);
    EXPECT_EQ(spy.count(), 1);
}

// Both calls run on a worker thread; processEvents lets any signal queued from there reach the
// spy. The repeated 1366x768 adds no second signal, while changing only the height to 770 does,
// and the new height is also readable through the property system.
TEST(ViewItem, RemoteGeometryFromTheSessionThread)
{
    RdpViewItem item;
    QSignalSpy spy(&item, &RdpViewItem::rdpGeometryChanged);
    std::thread([&] {
        item.setRdpGeometry(1366, 768);
        item.setRdpGeometry(1366, 768);
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(item.rdpWidth(), 1366);
    EXPECT_EQ(item.rdpHeight(), 768);
    std::thread([&] { item.setRdpGeometry(1366, 770); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(item.property("rdpHeight").toInt(), 770);
}

// The key event is marked ignored before sending, so isAccepted can only turn true if the item's
// filter accepted it; sendEvent's result is the filter's verdict because a plain QObject handles
// no key events. An ordinary key press passes through even in fullscreen.
TEST(ViewItem, ShortcutOverrideIsSwallowedOnlyInFullscreen)
{
    // The item filters the whole application: an override sent to any object is seen.
    RdpViewItem item;
    QObject target;
    auto override_consumed = [&] {
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier);
        override.ignore();
        const bool filtered = QCoreApplication::sendEvent(&target, &override);
        return filtered && override.isAccepted();
    };
    item.setFullscreen(false);
    EXPECT_FALSE(override_consumed());
    item.setFullscreen(true);
    EXPECT_TRUE(override_consumed());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &press));
}

// A use count of 2 shows the item holds one share of the client; after notifyDisconnected it drops
// to 1 and the session context pointer is null. The int's address only stands in as a non-null
// value to store and clear.
TEST(ViewItem, DisconnectDropsTheSessionAndTheClientShare)
{
    auto client = std::make_shared<zarn::client_t>();
    RdpViewItem item;
    item.set_zarnclient_context(client);
    EXPECT_EQ(client.use_count(), 2);
    int dummy = 0;
    item.setFreeRDP_context(reinterpret_cast<rdp_context*>(&dummy));
    EXPECT_NE(item.sessionContext(), nullptr);
    item.notifyDisconnected();
    EXPECT_EQ(item.sessionContext(), nullptr);
    EXPECT_EQ(client.use_count(), 1);
    // notifyDisconnected asked the event loop to quit; let the test's loop forget it.
    QCoreApplication::processEvents();
}

// Checks the defaults of a newly built client context: a 1024x768 size, no requested or remote
// clipboard formats, and every pointer null.
TEST(ClientContext, FreshValues)
{
    zarn::client_t c;
    EXPECT_EQ(c.width, 1024u);
    EXPECT_EQ(c.height, 768u);
    EXPECT_EQ(c.requested_format_id, 0u);
    EXPECT_TRUE(c.requested_format_name.empty());
    EXPECT_TRUE(c.remote_formats.empty());
    EXPECT_EQ(c.cliprdr, nullptr);
    EXPECT_EQ(c.clipboard, nullptr);
    EXPECT_TRUE(c.local_files.empty());
    EXPECT_EQ(c.file_context, nullptr);
    EXPECT_EQ(c.view_item, nullptr);
}
