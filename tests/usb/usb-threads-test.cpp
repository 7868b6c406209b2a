/*
 * Stresses USBManager from two threads. A std::thread repeatedly sets disk redirect state, reads
 * and clears the selection, while the main thread alternately enumerates two device lists, toggles
 * each row's selection and queries row data. The fake system gives device 1:4 a partition mounted
 * at /media/usb0, so redirect state ties to a real row. The test passes if no selected list
 * repeats a bus/address pair, the session thread ran at least 50 rounds, and deviceListChanged
 * fired more than 400 times.
 */
#include "usb-test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

using usbtest::device;

namespace {

// The session thread reads the selection and reports drive state while the
// GUI thread enumerates and toggles rows.
TEST(UsbThreads, SessionThreadCallsWhileGuiEnumeratesAndToggles)
{
    usbtest::FakeSystem sys;
    ASSERT_TRUE(sys.valid());
    sys.addPartition(sys.addUsbDevice(QStringLiteral("1-2"), 1, 4), QStringLiteral("sdb"), QStringLiteral("sdb1"));
    sys.makeMountPoint(QStringLiteral("/media/usb0"));
    sys.writeMounts(QStringLiteral("/dev/sdb1 /media/usb0 vfat rw 0 0\n"));

    USBManager manager;
    sys.apply(manager);
    std::atomic<int> changes{0};
    // No context object: the handler runs on whichever thread emits.
    QObject::connect(&manager, &USBManager::deviceListChanged, [&] { changes.fetch_add(1); });

    std::atomic<bool> stop{false};
    std::atomic<int> sessionRounds{0};
    std::atomic<bool> duplicateSeen{false};
    std::thread session([&] {
        int round = 0;
        while (!stop.load()) {
            // Even rounds enable redirection of /media/usb0 and odd rounds disable it.
            manager.setDiskRedirectState(round % 2 == 0, {QStringLiteral("/media/usb0")});
            const auto selected = manager.selectedDevices();
            std::set<std::pair<int, int>> addresses;
            for (const auto& d : selected) {
                // insert().second is false when the same bus/address pair was already collected
                // this round.
                if (!addresses.insert({d.busNumber, d.deviceAddress}).second)
                    duplicateSeen = true;
            }
            (void)manager.selectionNeedsAddr();
            // Rounds 0, 5, 10 and so on clear the selection mid-stream.
            if (round % 5 == 0)
                manager.clearSelection();
            ++round;
            sessionRounds.store(round);
        }
    });

    const std::vector<USBManager::DeviceInfo> a{device(0x0781, 0x5567, 1, 4, "SanDisk", "Cruzer", true, false),
                                                device(0x0781, 0x5567, 1, 7), device(0x1234, 0xABCD, 2, 3)};
    const std::vector<USBManager::DeviceInfo> b{device(0x1234, 0xABCD, 2, 5), device(0x0781, 0x5567, 1, 4)};
    // The loop runs at least 400 times and keeps going until the session has done 50 rounds. The
    // 100000 cap ends it if the session stalls, which then fails EXPECT_GE.
    for (int i = 0; i < 400 || sessionRounds.load() < 50; ++i) {
        // Odd i uses list a, where 1:4 is row 0 of three; even i uses list b, where it is row 1 of
        // two. This shifts rows between rounds.
        manager.enumerateFrom(i % 2 ? a : b);
        if (i % 10 == 0)
            manager.enumerate();
        const int count = manager.deviceCount();
        for (int row = 0; row < count; ++row) {
            // For i=1: row 0 gives (1+0)%3=1 and is selected, row 1 gives 2 and is selected, row 2
            // gives 0 and is cleared.
            manager.setDeviceSelected(row, (i + row) % 3 != 0);
            (void)manager.isDeviceSelected(row);
            (void)manager.isDiskRedirected(row);
            (void)manager.deviceMountPoints(row);
            (void)manager.deviceLabel(row);
        }
        (void)manager.selectedCount();
        manager.refreshDiskState();
        if (i > 100000)
            break;
    }
    stop = true;
    session.join();

    EXPECT_FALSE(duplicateSeen.load());
    EXPECT_GE(sessionRounds.load(), 50);
    EXPECT_GT(changes.load(), 400);
}

}  // namespace
