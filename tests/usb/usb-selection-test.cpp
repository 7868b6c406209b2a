/*
 * Exercises USBManager's device list and selection without libusb, feeding fake devices through
 * enumerateFrom. Selections are kept as keys that outlive an enumeration. A device with a unique
 * vendor/product pair is found again by its pair at any bus and address. Once a selected pair is
 * shared by several listed devices, selectionNeedsAddr reports address mode, where keys are
 * matched by bus and address and a key whose address vanishes is dropped. selectedDevices returns
 * one entry per attached selected device in the order the devices were picked. The fixture counts
 * deviceListChanged and reconnectRequested emissions.
 */
#include "usb-test-support.h"

#include <gtest/gtest.h>

#include <vector>

using usbtest::device;

// Found by argument-dependent lookup, hence outside the unnamed namespace.
bool operator==(const USBManager::SelectedDevice& a, const USBManager::SelectedDevice& b)
{
    // Compares all four fields, so the vector comparisons below also check bus and address.
    return a.vendorId == b.vendorId && a.productId == b.productId && a.busNumber == b.busNumber &&
           a.deviceAddress == b.deviceAddress;
}

// Failure messages print the ids in hex and then the bus and address in decimal, as
// "781:5567@1:4".
void PrintTo(const USBManager::SelectedDevice& d, std::ostream* os)
{
    *os << std::hex << d.vendorId << ":" << d.productId << "@" << std::dec << int(d.busNumber) << ":"
        << int(d.deviceAddress);
}

namespace {

using Selected = std::vector<USBManager::SelectedDevice>;

constexpr uint16_t kDriveVid = 0x0781;
constexpr uint16_t kDrivePid = 0x5567;

class Selection : public ::testing::Test
{
protected:
    USBManager manager;
    int listChanges = 0;
    int reconnects = 0;

    void SetUp() override
    {
        QObject::connect(&manager, &USBManager::deviceListChanged, [this] { ++listChanges; });
        QObject::connect(&manager, &USBManager::reconnectRequested, [this] { ++reconnects; });
    }
};

TEST_F(Selection, LabelsAndVidPid)
{
    // A label joins manufacturer and product with a space, or uses whichever one is non-empty, and
    // is empty when both are. The vendor:product string is zero-padded lowercase hex, so 0x1 and
    // 0x2 give "0001:0002".
    manager.enumerateFrom({device(0x00A1, 0x0002, 1, 2, "SanDisk", "Cruzer"),
                           device(0xABCD, 0xEF01, 1, 3, "", "Only Product"),
                           device(0x1, 0x2, 1, 4, "Only Maker", ""), device(0x1, 0x3, 1, 5)});
    ASSERT_EQ(manager.deviceCount(), 4);
    EXPECT_EQ(manager.deviceLabel(0), QStringLiteral("SanDisk Cruzer"));
    EXPECT_EQ(manager.deviceLabel(1), QStringLiteral("Only Product"));
    EXPECT_EQ(manager.deviceLabel(2), QStringLiteral("Only Maker"));
    EXPECT_EQ(manager.deviceLabel(3), QString());
    EXPECT_EQ(manager.deviceVidPid(0), QStringLiteral("00a1:0002"));
    EXPECT_EQ(manager.deviceVidPid(1), QStringLiteral("abcd:ef01"));
    EXPECT_EQ(manager.deviceVidPid(2), QStringLiteral("0001:0002"));
}

TEST_F(Selection, IndexOutOfRangeAnswersEmptyAndChangesNothing)
{
    manager.enumerateFrom({device(0x1, 0x2, 1, 2, "A", "B")});
    // Checks before the start, one past the end and far past the end of the one-entry list.
    for (int index : {-1, 1, 100}) {
        EXPECT_EQ(manager.deviceLabel(index), QString());
        EXPECT_EQ(manager.deviceVidPid(index), QString());
        EXPECT_EQ(manager.deviceState(index), 0);
        EXPECT_EQ(manager.deviceError(index), QString());
        EXPECT_FALSE(manager.isDeviceSelected(index));
        EXPECT_FALSE(manager.isDiskRedirected(index));
        EXPECT_EQ(manager.deviceMountPoints(index), QString());
        EXPECT_FALSE(manager.isStorageComposite(index));
        // Selecting an out-of-range index is ignored, as the counts below show.
        manager.setDeviceSelected(index, true);
    }
    EXPECT_EQ(manager.selectedCount(), 0);
    EXPECT_TRUE(manager.selectedDevices().empty());
}

TEST_F(Selection, OneOfTwoIdenticalDrivesSwitchesToAddressMode)
{
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4), device(kDriveVid, kDrivePid, 1, 7),
                           device(0x046D, 0x0825, 2, 3)});
    // The pair is shared by the devices at 1:4 and 1:7, so selecting one switches to address mode
    // and selects only that one.
    manager.setDeviceSelected(1, true);

    EXPECT_TRUE(manager.selectionNeedsAddr());
    EXPECT_FALSE(manager.isDeviceSelected(0));
    EXPECT_TRUE(manager.isDeviceSelected(1));
    EXPECT_EQ(manager.selectedCount(), 1);
    EXPECT_EQ(manager.selectedDevices(), (Selected{{kDriveVid, kDrivePid, 1, 7}}));

    // Selection order is kept: the drive at 1:4 was picked after 1:7.
    manager.setDeviceSelected(0, true);
    EXPECT_EQ(manager.selectedDevices(), (Selected{{kDriveVid, kDrivePid, 1, 7}, {kDriveVid, kDrivePid, 1, 4}}));
    EXPECT_EQ(manager.selectedCount(), 2);

    // In address mode deselecting one drive leaves the other.
    manager.setDeviceSelected(1, false);
    EXPECT_EQ(manager.selectedDevices(), (Selected{{kDriveVid, kDrivePid, 1, 4}}));
}

TEST_F(Selection, UniqueDeviceStaysSelectedAcrossReplug)
{
    const auto keyboardLessDevice = device(0x1234, 0xABCD, 1, 3, "Acme", "Token");
    manager.enumerateFrom({keyboardLessDevice, device(0x0A0B, 0x0001, 1, 5)});
    manager.setDeviceSelected(0, true);
    EXPECT_FALSE(manager.selectionNeedsAddr());

    // The token is gone, so nothing is counted, but its key is kept and it is selected again when
    // it returns at 2:9.
    manager.enumerateFrom({device(0x0A0B, 0x0001, 1, 5)});
    EXPECT_EQ(manager.selectedCount(), 0);
    EXPECT_TRUE(manager.selectedDevices().empty());

    manager.enumerateFrom({device(0x0A0B, 0x0001, 1, 5), device(0x1234, 0xABCD, 2, 9, "Acme", "Token")});
    EXPECT_EQ(manager.selectedCount(), 1);
    EXPECT_TRUE(manager.isDeviceSelected(1));
    EXPECT_FALSE(manager.isDeviceSelected(0));
    EXPECT_EQ(manager.selectedDevices(), (Selected{{0x1234, 0xABCD, 2, 9}}));
}

TEST_F(Selection, AddressModePrunesUnpluggedDriveOnReEnumeration)
{
    // Three identical drives: address mode holds before and after the unplug.
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4), device(kDriveVid, kDrivePid, 1, 7),
                           device(kDriveVid, kDrivePid, 1, 9)});
    manager.setDeviceSelected(1, true);
    // In address mode the key for 1:7 is removed when that address disappears, not just hidden.
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4), device(kDriveVid, kDrivePid, 1, 9)});
    EXPECT_EQ(manager.selectedCount(), 0);
    EXPECT_TRUE(manager.selectedDevices().empty());

    // The key is gone for good: a drive that later takes that address is not selected.
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4), device(kDriveVid, kDrivePid, 1, 7),
                           device(kDriveVid, kDrivePid, 1, 9)});
    EXPECT_EQ(manager.selectedCount(), 0);
}

TEST_F(Selection, UnpluggingThePickedOfTwoIdenticalDrivesDoesNotSelectTheOther)
{
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4), device(kDriveVid, kDrivePid, 1, 7)});
    manager.setDeviceSelected(1, true);
    // The remaining drive shares the pair of the picked one, but the key was held by address, so
    // it does not pass to the drive at 1:4.
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4)});
    EXPECT_FALSE(manager.isDeviceSelected(0));
    EXPECT_EQ(manager.selectedCount(), 0);
    EXPECT_TRUE(manager.selectedDevices().empty());
}

TEST_F(Selection, DeselectOutsideAddressModeRemovesEveryKeyOfThePair)
{
    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 3)});
    manager.setDeviceSelected(0, true);
    // Replugged elsewhere: still selected by its pair, through the old key.
    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 6)});
    ASSERT_TRUE(manager.isDeviceSelected(0));

    // Deselecting removes every key with this pair, both the 1:3 key and the one matching 1:6.
    manager.setDeviceSelected(0, false);
    EXPECT_FALSE(manager.isDeviceSelected(0));
    EXPECT_TRUE(manager.selectedDevices().empty());
    // Back at its first address it stays deselected: the old key went too.
    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 3)});
    EXPECT_FALSE(manager.isDeviceSelected(0));
}

TEST_F(Selection, SelectedDevicesFollowSelectionOrderOnceEach)
{
    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 4), device(0x0A0B, 0x0001, 1, 5)});
    manager.setDeviceSelected(1, true);
    manager.setDeviceSelected(0, true);
    // Reselecting an already selected device adds no second key, so each device appears once in
    // selection order.
    manager.setDeviceSelected(0, true);  // selecting again does not add a second key
    EXPECT_EQ(manager.selectedDevices(), (Selected{{0x0A0B, 0x0001, 1, 5}, {0x1234, 0xABCD, 1, 4}}));
    EXPECT_FALSE(manager.selectionNeedsAddr());
}

TEST_F(Selection, TwoKeysForOneAttachmentYieldOneEntry)
{
    // A token selected at 1:4 leaves; an identical pair of drives arrives,
    // one of them reusing the address 1:4, and that one is picked.
    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 4)});
    manager.setDeviceSelected(0, true);
    // The token's old key and the new drive key both name address 1:4.
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4), device(kDriveVid, kDrivePid, 1, 7)});
    manager.setDeviceSelected(0, true);
    ASSERT_TRUE(manager.selectionNeedsAddr());
    // The drive at 1:4 is matched by both keys, yet it is reported once.
    EXPECT_EQ(manager.selectedDevices(), (Selected{{kDriveVid, kDrivePid, 1, 4}}));
    EXPECT_EQ(manager.selectedCount(), 1);
}

TEST_F(Selection, ClearSelectionResetsSelectionAndStates)
{
    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 4), device(0x0A0B, 0x0001, 1, 5)});
    manager.setDeviceSelected(0, true);
    manager.setDeviceSelected(1, true);
    // markRedirected with true and no error sets state 2. With false and an error text it sets
    // state 3 and stores the text.
    manager.markRedirected(0x1234, 0xABCD, true, QString());
    manager.markRedirected(0x0A0B, 0x0001, false, QStringLiteral("busy"));
    const int before = listChanges;

    // Clears both the selection and every device's redirect state and error, and emits one
    // deviceListChanged.
    manager.clearSelection();
    EXPECT_EQ(listChanges, before + 1);
    EXPECT_EQ(manager.selectedCount(), 0);
    EXPECT_TRUE(manager.selectedDevices().empty());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(manager.deviceState(i), 0);
        EXPECT_EQ(manager.deviceError(i), QString());
    }
}

TEST_F(Selection, ApplySelectionAsksForReconnectEvenWhenEmpty)
{
    // An empty selection still emits reconnectRequested.
    manager.applySelection();
    EXPECT_EQ(reconnects, 1);

    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 4)});
    manager.setDeviceSelected(0, true);
    manager.applySelection();
    EXPECT_EQ(reconnects, 2);
    // Applying leaves the choice for the reconnect's pre-connect to read.
    EXPECT_EQ(manager.selectedDevices().size(), 1u);
}

TEST_F(Selection, MarkRedirectedSetsStateOnFirstMatchingDevice)
{
    manager.enumerateFrom({device(0x0A0B, 0x0001, 1, 2), device(kDriveVid, kDrivePid, 1, 4),
                           device(kDriveVid, kDrivePid, 1, 7)});
    int before = listChanges;
    // Only the first listed device with the pair, index 1 here, takes the state. Its twin at index
    // 2 keeps state 0.
    manager.markRedirected(kDriveVid, kDrivePid, false, QStringLiteral("device busy"));
    EXPECT_EQ(listChanges, before + 1);
    EXPECT_EQ(manager.deviceState(1), 3);
    EXPECT_EQ(manager.deviceError(1), QStringLiteral("device busy"));
    EXPECT_EQ(manager.deviceState(2), 0);
    EXPECT_EQ(manager.deviceState(0), 0);

    manager.markRedirected(0x0A0B, 0x0001, true, QString());
    EXPECT_EQ(manager.deviceState(0), 2);

    before = listChanges;
    // An unknown pair changes no record and emits no signal.
    manager.markRedirected(0xFFFF, 0xFFFF, true, QStringLiteral("x"));
    EXPECT_EQ(listChanges, before);

    // A new enumeration starts every record afresh.
    manager.enumerateFrom({device(kDriveVid, kDrivePid, 1, 4)});
    EXPECT_EQ(manager.deviceState(0), 0);
    EXPECT_EQ(manager.deviceError(0), QString());
}

TEST_F(Selection, EveryEnumerationSignalsEvenWhenEmpty)
{
    // Even an empty enumeration emits deviceListChanged, so two enumerations give two signals.
    manager.enumerateFrom({});
    manager.enumerateFrom({device(1, 2, 1, 2)});
    EXPECT_EQ(listChanges, 2);
    // Selection changes are shown by the scene itself.
    manager.setDeviceSelected(0, true);
    EXPECT_EQ(listChanges, 2);
}

}  // namespace
