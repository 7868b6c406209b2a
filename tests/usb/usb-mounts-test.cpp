/*
 * Tests the mount-inspection helpers in zarn::usbmount and the USBManager methods built on them.
 * The helpers decode octal escapes in mount-table paths, decide which paths count as user storage,
 * match mount points against shared path prefixes, read whole unsigned numbers from files, and
 * trace a /dev block node through a fake sysfs tree to a USB bus and address. The Mounts fixture
 * builds a FakeSystem with three USB storage devices, applies it to a manager and lists those
 * devices. Each test then writes a mount table, calls setDiskRedirectState, refreshDiskState or
 * enumerateFrom, and reads back deviceMountPoints, isDiskRedirected and isStorageComposite.
 */
#include "usb-test-support.h"
#include "usb/mount-inspect.h"

#include <QFile>

#include <gtest/gtest.h>

using usbtest::device;
using usbtest::FakeSystem;
namespace um = zarn::usbmount;

namespace {

TEST(MountHelpers, DecodesEscapesOfTheMountTable)
{
    // The mount table writes a space in a path as the three-digit octal escape 040.
    EXPECT_EQ(um::decodeMountEscapes(QStringLiteral("/run/media/u/My\\040Disk")),
              QStringLiteral("/run/media/u/My Disk"));
    // Octal 011, 012 and 134 decode to tab, newline and backslash.
    EXPECT_EQ(um::decodeMountEscapes(QStringLiteral("/mnt/a\\011b\\012c\\134d")), QStringLiteral("/mnt/a\tb\nc\\d"));
    // An encoded backslash followed by digits stays a backslash and digits.
    EXPECT_EQ(um::decodeMountEscapes(QStringLiteral("/mnt/x\\134040")), QStringLiteral("/mnt/x\\040"));
}

TEST(MountHelpers, UserStoragePaths)
{
    struct Case
    {
        const char* path;
        bool expected;
    };
    for (const Case& c : {Case{"/media", true}, Case{"/media/user/stick", true}, Case{"/run/media", true},
                          Case{"/run/media/u/D", true}, Case{"/mnt", true}, Case{"/mnt/", true},
                          Case{"/mediadisk", false}, Case{"/mntx/a", false}, Case{"/MNT/a", false},
                          Case{"/run/mediax", false}, Case{"/srv/data", false}, Case{"/", false}}) {
        // A prefix counts only at a path-component boundary and only in its exact case.
        // "/media/user/stick" matches, but "/mediadisk" and "/MNT/a" do not, and the root "/"
        // alone is not user storage.
        EXPECT_EQ(um::isUserStoragePath(QString::fromLatin1(c.path)), c.expected) << c.path;
    }
}

TEST(MountHelpers, PathModeMatching)
{
    // The trailing slash of a shared path is ignored for matching. The path itself and anything
    // below it match, but "/mnt/usbstick" does not, because the prefix must end at a "/".
    const QList<QString> shared{QStringLiteral("/mnt/usb/")};
    EXPECT_TRUE(um::pathIsRedirected(shared, QStringLiteral("/mnt/usb")));
    EXPECT_TRUE(um::pathIsRedirected(shared, QStringLiteral("/mnt/usb/part1")));
    EXPECT_FALSE(um::pathIsRedirected(shared, QStringLiteral("/mnt/usbstick")));
    EXPECT_FALSE(um::pathIsRedirected(shared, QStringLiteral("/mnt")));
    // Empty entries in the list are skipped and repeated trailing slashes collapse, so "/data//"
    // still shares "/data/x".
    EXPECT_TRUE(um::pathIsRedirected({QString(), QStringLiteral("/data//")}, QStringLiteral("/data/x")));
    // An empty list shares nothing.
    EXPECT_FALSE(um::pathIsRedirected({}, QStringLiteral("/mnt/usb")));
    // A shared root, written "/" or "//", covers every absolute path.
    EXPECT_TRUE(um::pathIsRedirected({QStringLiteral("/")}, QStringLiteral("/media/user/STICK")));
    EXPECT_TRUE(um::pathIsRedirected({QStringLiteral("//")}, QStringLiteral("/mnt/usb")));
}

TEST(MountHelpers, ReadsWholeUnsignedNumbersOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* content;
        bool ok;
        uint32_t value;
    };
    // n gives each case its own file name in the temporary directory.
    int n = 0;
    // Surrounding whitespace and a trailing newline are accepted. An empty file, trailing letters,
    // a minus sign or a space between digits make the read fail.
    for (const Case& c : {Case{"12\n", true, 12}, Case{"  7  ", true, 7}, Case{"", false, 0},
                          Case{"12a\n", false, 0}, Case{"-3", false, 0}, Case{"1 2", false, 0}}) {
        const QString path = dir.filePath(QString::number(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        // The 999 sentinel shows that a failed read leaves the output untouched.
        uint32_t value = 999;
        EXPECT_EQ(um::readUintFile(path, &value), c.ok) << c.content;
        EXPECT_EQ(value, c.ok ? c.value : 999u) << c.content;
    }
    uint32_t value = 0;
    EXPECT_FALSE(um::readUintFile(dir.filePath(QStringLiteral("missing")), &value));
}

TEST(MountHelpers, TracesBlockDeviceToUsbAddress)
{
    FakeSystem sys;
    ASSERT_TRUE(sys.valid());
    // addUsbDevice's result is the parent under which each partition's block entry is created. The
    // arguments after the name are the bus and address that the trace must recover.
    sys.addPartition(sys.addUsbDevice(QStringLiteral("1-2"), 1, 4), QStringLiteral("sdb"), QStringLiteral("sdb1"));
    sys.addPartition(sys.addUsbDevice(QStringLiteral("2-1"), 2, 300), QStringLiteral("sdc"), QStringLiteral("sdc1"));
    // This device is built with the extra flag false, and tracing its partition fails below.
    sys.addPartition(sys.addUsbDevice(QStringLiteral("1-3"), 1, 9, false), QStringLiteral("sdd"),
                     QStringLiteral("sdd1"));
    // sde1 has a block entry but no USB device above it.
    sys.addPlainBlockEntry(QStringLiteral("sde1"));

    unsigned char bus = 0;
    unsigned char address = 0;
    ASSERT_TRUE(um::usbAddressForBlockDevice(QStringLiteral("/dev/sdb1"), sys.sysRoot(), &bus, &address));
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(address, 4);
    // Kept to eight bits.
    ASSERT_TRUE(um::usbAddressForBlockDevice(QStringLiteral("/dev/sdc1"), sys.sysRoot(), &bus, &address));
    EXPECT_EQ(bus, 2);
    // Address 300 comes back as 300 & 0xFF, which is 44.
    EXPECT_EQ(address, 300 & 0xFF);

    EXPECT_FALSE(um::usbAddressForBlockDevice(QStringLiteral("/dev/sdd1"), sys.sysRoot(), &bus, &address));
    // Four more inputs fail: an entry with no USB ancestor, a node with no sysfs entry, a name
    // without the /dev/ prefix, and a path that climbs out of /dev with "..".
    EXPECT_FALSE(um::usbAddressForBlockDevice(QStringLiteral("/dev/sde1"), sys.sysRoot(), &bus, &address));
    EXPECT_FALSE(um::usbAddressForBlockDevice(QStringLiteral("/dev/sdz1"), sys.sysRoot(), &bus, &address));
    EXPECT_FALSE(um::usbAddressForBlockDevice(QStringLiteral("sdb1"), sys.sysRoot(), &bus, &address));
    EXPECT_FALSE(
        um::usbAddressForBlockDevice(QStringLiteral("/dev/../class/block/sdb1"), sys.sysRoot(), &bus, &address));
}

// A stick at 1:4 (sdb), a USB disk at 1:5 (sdc), a card reader at 2:3 (sdd),
// a loop device whose sysfs entry leads to the stick, and the manager
// listing the three USB devices.
class Mounts : public ::testing::Test
{
protected:
    // The fake sysfs and mount roots that the manager is pointed at by apply.
    FakeSystem sys;
    USBManager manager;
    // Counts deviceListChanged emissions, including the one from the fixture's own enumeration, so
    // tests compare against a value taken just before the call they check.
    int listChanges = 0;

    void SetUp() override
    {
        ASSERT_TRUE(sys.valid());
        const QString stick = sys.addUsbDevice(QStringLiteral("1-2"), 1, 4);
        sys.addPartition(stick, QStringLiteral("sdb"), QStringLiteral("sdb1"));
        sys.addPartition(stick, QStringLiteral("sdb"), QStringLiteral("sdb2"));
        // loop0 sits under the stick's entry, so when the every-drive test skips /dev/loop0 the
        // skip comes from the loop device itself and not from a failed trace.
        sys.addPartition(stick, QStringLiteral("sdb"), QStringLiteral("loop0"));
        sys.addPartition(sys.addUsbDevice(QStringLiteral("1-3"), 1, 5), QStringLiteral("sdc"),
                         QStringLiteral("sdc1"));
        sys.addPartition(sys.addUsbDevice(QStringLiteral("2-1"), 2, 3), QStringLiteral("sdd"),
                         QStringLiteral("sdd1"));
        // Applied before the first enumeration, because enumerateFrom recomputes mount points and
        // must already read the fake tree.
        sys.apply(manager);
        QObject::connect(&manager, &USBManager::deviceListChanged, [this] { ++listChanges; });
        // Indices 0, 1 and 2 are the devices at 1:4, 1:5 and 2:3. Only the reader has the last
        // flag true, and it is the one later reported as composite.
        manager.enumerateFrom({device(0x0781, 0x5567, 1, 4, "SanDisk", "Cruzer", true, false),
                               device(0x0BC2, 0x2320, 1, 5, "Seagate", "Disk", true, false),
                               device(0x0BDA, 0x0158, 2, 3, "Realtek", "Reader", true, true)});
    }

    QString mounts(int index) const { return manager.deviceMountPoints(index); }
};

TEST_F(Mounts, EveryDriveModeDecodesAndTracesTheStick)
{
    // The directory must exist. A table line whose mount point is missing, like /media/not-there
    // in the next test, is ignored.
    sys.makeMountPoint(QStringLiteral("/run/media/user/My Disk"));
    sys.writeMounts(QStringLiteral("proc /proc proc rw 0 0\n"
                                   "/dev/sdb1 /run/media/user/My\\040Disk vfat rw,nosuid 0 0\n"));
    const int before = listChanges;
    // true with an empty list is the every-drive mode. The call emits deviceListChanged exactly
    // once.
    manager.setDiskRedirectState(true, {});
    EXPECT_EQ(listChanges, before + 1);
    EXPECT_EQ(mounts(0), QStringLiteral("/run/media/user/My Disk"));
    EXPECT_TRUE(manager.isDiskRedirected(0));
    EXPECT_FALSE(manager.isStorageComposite(0));
    // Nothing from sdc is mounted, so the disk at index 1 shows no mount point.
    EXPECT_EQ(mounts(1), QString());
    EXPECT_FALSE(manager.isDiskRedirected(1));
}

TEST_F(Mounts, EveryDriveModeSkipsLoopFuseAndNonStoragePaths)
{
    for (const char* path : {"/mnt/image", "/media/fuse", "/srv/data", "/media/tmp", "/mnt/gone"})
        sys.makeMountPoint(QString::fromLatin1(path));
    // Each line is rejected for its own reason: a loop device, a fuse mount, a mount point outside
    // user storage paths, a tmpfs with no block device, and a mount point that does not exist.
    sys.writeMounts(QStringLiteral("/dev/loop0 /mnt/image squashfs ro 0 0\n"
                                   "/dev/fuse /media/fuse fuse rw 0 0\n"
                                   "/dev/sdc1 /srv/data ext4 rw 0 0\n"
                                   "tmpfs /media/tmp tmpfs rw 0 0\n"
                                   "/dev/sdb2 /media/not-there ext4 rw 0 0\n"));
    manager.setDiskRedirectState(true, {});
    for (int i = 0; i < manager.deviceCount(); ++i) {
        EXPECT_EQ(mounts(i), QString()) << i;
        EXPECT_FALSE(manager.isDiskRedirected(i)) << i;
    }
}

TEST_F(Mounts, PathModeWithTrailingSlashJoinsPartitions)
{
    sys.writeMounts(QStringLiteral("/dev/sdb1 /mnt/usb vfat rw 0 0\n"
                                   "/dev/sdc1 /mnt/usbstick ext4 rw 0 0\n"
                                   "/dev/sdb2 /mnt/usb/part1 ext4 rw 0 0\n"));
    manager.setDiskRedirectState(false, {QStringLiteral("/mnt/usb/")});
    // Both of the stick's partitions fall under /mnt/usb/ and are joined with ", " in mount-table
    // order.
    EXPECT_EQ(mounts(0), QStringLiteral("/mnt/usb, /mnt/usb/part1"));
    EXPECT_TRUE(manager.isDiskRedirected(0));
    // /mnt/usbstick is not under /mnt/usb/, so the disk at 1:5 shows nothing.
    EXPECT_EQ(mounts(1), QString());
    EXPECT_FALSE(manager.isDiskRedirected(1));
}

TEST_F(Mounts, CardReaderStaysSelectableButIsComposite)
{
    sys.writeMounts(QStringLiteral("/dev/sdd1 /media/user/CARD vfat rw 0 0\n"));
    manager.setDiskRedirectState(false, {QStringLiteral("/media/user")});
    EXPECT_EQ(mounts(2), QStringLiteral("/media/user/CARD"));
    // The reader's mount point is shown, but the reader is not marked redirected because it also
    // has a non-storage interface.
    EXPECT_FALSE(manager.isDiskRedirected(2));
    EXPECT_TRUE(manager.isStorageComposite(2));
}

TEST_F(Mounts, NothingSharedShowsNoMountPoints)
{
    sys.makeMountPoint(QStringLiteral("/media/user/STICK"));
    sys.writeMounts(QStringLiteral("/dev/sdb1 /media/user/STICK vfat rw 0 0\n"));
    // Path mode with no shared paths shows no mount point even though the stick is mounted in a
    // user storage path.
    manager.setDiskRedirectState(false, {});
    EXPECT_EQ(mounts(0), QString());
    EXPECT_FALSE(manager.isDiskRedirected(0));
}

TEST_F(Mounts, MissingMountTableLeavesNoMountPoints)
{
    sys.writeMounts(QStringLiteral("/dev/sdb1 /mnt/usb vfat rw 0 0\n"));
    manager.setDiskRedirectState(false, {QStringLiteral("/mnt/usb")});
    ASSERT_EQ(mounts(0), QStringLiteral("/mnt/usb"));
    // Once the table is gone, refreshDiskState clears the mount points it had found.
    ASSERT_TRUE(QFile::remove(sys.mountTable()));
    manager.refreshDiskState();
    EXPECT_EQ(mounts(0), QString());
}

TEST_F(Mounts, RefreshFollowsMountingWithoutSignal)
{
    sys.writeMounts(QString());
    manager.setDiskRedirectState(false, {QStringLiteral("/mnt/usb")});
    EXPECT_EQ(mounts(0), QString());

    sys.writeMounts(QStringLiteral("/dev/sdb1 /mnt/usb vfat rw 0 0\n"));
    const int before = listChanges;
    manager.refreshDiskState();
    // A refresh updates mount points without emitting deviceListChanged.
    EXPECT_EQ(listChanges, before);
    EXPECT_EQ(mounts(0), QStringLiteral("/mnt/usb"));

    // Enumeration recomputes them too.
    sys.writeMounts(QString());
    manager.enumerateFrom({device(0x0781, 0x5567, 1, 4, "SanDisk", "Cruzer", true, false)});
    EXPECT_EQ(mounts(0), QString());
}

TEST_F(Mounts, MountOfUnlistedDeviceIsIgnored)
{
    sys.writeMounts(QStringLiteral("/dev/sdc1 /mnt/usb ext4 rw 0 0\n"));
    // Only the stick is listed, so the mount of sdc1, which belongs to the unlisted disk, matches
    // no listed device.
    manager.enumerateFrom({device(0x0781, 0x5567, 1, 4, "SanDisk", "Cruzer", true, false)});
    manager.setDiskRedirectState(false, {QStringLiteral("/mnt/usb")});
    EXPECT_EQ(mounts(0), QString());
}

}  // namespace
