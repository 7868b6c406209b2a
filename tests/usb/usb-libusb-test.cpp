#include "usb-test-support.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Whatever this machine has (often nothing, possibly no hot-plug support),
// the manager must come up, enumerate and go away cleanly.
TEST(RealLibusb, ConstructEnumerateAndTearDown)
{
    auto manager = std::make_unique<USBManager>();
    EXPECT_TRUE(manager->hasUsbContext());
    EXPECT_EQ(manager->deviceCount(), 0) << "nothing is listed before the first enumeration";

    int changes = 0;
    QObject::connect(manager.get(), &USBManager::deviceListChanged, [&] { ++changes; });
    manager->enumerate();
    EXPECT_EQ(changes, 1);
    manager->enumerate();
    EXPECT_EQ(changes, 2);

    const QRegularExpression vidPid(QStringLiteral("^[0-9a-f]{4}:[0-9a-f]{4}$"));
    for (int i = 0; i < manager->deviceCount(); ++i)
        EXPECT_TRUE(vidPid.match(manager->deviceVidPid(i)).hasMatch()) << i;

    // The hot-plug thread sits in libusb's event wait; teardown must not
    // hang on it (the bound is generous, a stuck join would never return).
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RealLibusb, HotplugHandOffReEnumeratesOnGuiThread)
{
    USBManager manager;
    std::atomic<int> changes{0};
    QThread* signalThread = nullptr;
    QObject::connect(&manager, &USBManager::deviceListChanged, [&] {
        signalThread = QThread::currentThread();
        ++changes;
    });

    // What the libusb callback does on the hot-plug thread.
    std::thread poster([&] { QMetaObject::invokeMethod(&manager, "onHotplugEvent", Qt::QueuedConnection); });
    poster.join();
    EXPECT_EQ(changes.load(), 0) << "the re-enumeration must not run on the posting thread";
    ASSERT_TRUE(usbtest::waitFor([&] { return changes.load() == 1; }));
    EXPECT_EQ(signalThread, QCoreApplication::instance()->thread());
}

TEST(RealLibusb, SelectionSurvivesARealEnumeration)
{
    USBManager manager;
    manager.enumerateFrom({usbtest::device(0x1234, 0xABCD, 1, 3)});
    manager.setDeviceSelected(0, true);
    // Outside address mode the key stays although the device is not attached here.
    manager.enumerate();
    manager.enumerateFrom({usbtest::device(0x1234, 0xABCD, 1, 3)});
    EXPECT_TRUE(manager.isDeviceSelected(0));
}

}  // namespace
