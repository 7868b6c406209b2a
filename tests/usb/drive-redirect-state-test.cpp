/*
 * Checks computeDriveRedirectState, which turns a FreeRDP settings object's DrivesToRedirect
 * string and its device collection into a wildcard flag and an ordered list of paths, and
 * updateDriveRedirectState, which passes that result to a USBManager. Each parameterised case
 * builds a fresh instance, optionally sets the string, adds its devices, then compares flag and
 * paths. The hand-over test places a fake USB stick mounted at /media/usb0 in a manager and checks
 * that the stick is marked as redirected with that mount point.
 */
#include "session/drive-redirect-state.h"
#include "usb-test-support.h"

#include <freerdp/freerdp.h>
#include <freerdp/settings.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using usbtest::device;

namespace {

// A real instance and context, as the session thread has them at post-connect.
class Instance
{
public:
    Instance()
    {
        instance = freerdp_new();
        // If context creation fails the instance is freed and nulled, so settings() returns null
        // and the test's ASSERT stops instead of dereferencing it.
        if (instance && !freerdp_context_new(instance)) {
            freerdp_free(instance);
            instance = nullptr;
        }
    }
    ~Instance()
    {
        if (instance) {
            freerdp_context_free(instance);
            freerdp_free(instance);
        }
    }
    // Copying would let two destructors free the same instance.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    rdpSettings* settings() const { return instance ? instance->context->settings : nullptr; }

    // Passes one argument (the name) when no path is given and two otherwise.
    bool addDevice(uint32_t type, const char* name, const char* path) const
    {
        const char* args[] = {name, path};
        RDPDR_DEVICE* dev = freerdp_device_new(type, path ? 2 : 1, args);
        if (!dev)
            return false;
        // Ownership moves to the collection only when the add succeeds; on failure the device is
        // freed here.
        if (!freerdp_device_collection_add(settings(), dev)) {
            freerdp_device_free(dev);
            return false;
        }
        return true;
    }

private:
    freerdp* instance = nullptr;
};

struct Drive
{
    uint32_t type;
    const char* name;
    const char* path;
};

struct StateCase
{
    const char* name;
    // Null leaves the setting untouched, which the nothing_configured and device-only cases depend
    // on.
    const char* drivesToRedirect;  // null: not set
    std::vector<Drive> devices;
    bool wildcard;
    std::vector<std::string> paths;
};

// GoogleTest prints a parameter through this, so failure messages show the case name instead of
// raw bytes.
void PrintTo(const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveState : public ::testing::TestWithParam<StateCase>
{
};

TEST_P(DriveState, FromDriveListAndDevices)
{
    const StateCase& c = GetParam();
    Instance rdp;
    ASSERT_NE(rdp.settings(), nullptr);
    if (c.drivesToRedirect)
        ASSERT_TRUE(freerdp_settings_set_string(rdp.settings(), FreeRDP_DrivesToRedirect, c.drivesToRedirect));
    for (const Drive& d : c.devices)
        ASSERT_TRUE(rdp.addDevice(d.type, d.name, d.path));

    const DriveRedirectState state = computeDriveRedirectState(rdp.settings());
    EXPECT_EQ(state.wildcard, c.wildcard);
    std::vector<std::string> paths;
    for (const QString& p : state.paths)
        paths.push_back(p.toStdString());
    EXPECT_EQ(paths, c.paths);
}

constexpr uint32_t kFs = RDPDR_DTYP_FILESYSTEM;
constexpr uint32_t kSerial = RDPDR_DTYP_SERIAL;

// The cases expect that entries from the string come before device paths, that Disk(...) yields
// its inner path, and that a star ends the walk with the wildcard set. A string star still lets
// devices be scanned, whereas a device whose path is a star stops the device scan. Only entries
// starting with '/' are kept, with "/odd()" kept whole. The "%" device path and non-filesystem
// devices are skipped. Duplicates stay, so "/m" from both sources appears twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveState,
    ::testing::Values(
        StateCase{"labelled_and_plain_entries", "Disk(/media/usb0);/mnt/data", {}, false, {"/media/usb0", "/mnt/data"}},
        StateCase{"star_alone_still_scans_devices", "*", {{kFs, "home", "/home/u"}}, true, {"/home/u"}},
        StateCase{"walk_stops_at_star", "/a;*;/b", {}, true, {"/a"}},
        StateCase{"home_device_skipped", nullptr, {{kFs, "home", "%"}, {kFs, "srv", "/srv"}}, false, {"/srv"}},
        StateCase{"star_device_stops_scan", nullptr, {{kFs, "all", "*"}, {kFs, "later", "/later"}}, true, {}},
        StateCase{"empty_parentheses_keep_whole_entry", "Empty();/x;;relative;/odd()", {}, false, {"/x", "/odd()"}},
        StateCase{"duplicates_kept_in_order", "/m", {{kSerial, "COM1", "/dev/ttyS0"}, {kFs, "m", "/m"},
                                                     {kFs, "rel", "data"}}, false, {"/m", "/m"}},
        StateCase{"nothing_configured", nullptr, {}, false, {}}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(DriveStateHandOver, ReachesTheManagerAndMarksTheStick)
{
    usbtest::FakeSystem sys;
    ASSERT_TRUE(sys.valid());
    sys.addPartition(sys.addUsbDevice(QStringLiteral("1-2"), 1, 4), QStringLiteral("sdb"), QStringLiteral("sdb1"));
    sys.writeMounts(QStringLiteral("/dev/sdb1 /media/usb0 vfat rw 0 0\n"));

    USBManager manager;
    sys.apply(manager);
    manager.enumerateFrom({device(0x0781, 0x5567, 1, 4, "SanDisk", "Cruzer", true, false)});
    int changes = 0;
    // Connected after enumeration, so only changes caused by the hand-over are counted.
    QObject::connect(&manager, &USBManager::deviceListChanged, [&] { ++changes; });

    Instance rdp;
    ASSERT_TRUE(freerdp_settings_set_string(rdp.settings(), FreeRDP_DrivesToRedirect, "Disk(/media/usb0)"));
    updateDriveRedirectState(rdp.settings(), &manager);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(manager.isDiskRedirected(0));
    EXPECT_EQ(manager.deviceMountPoints(0), QStringLiteral("/media/usb0"));

    // Missing settings or manager: nothing happens.
    updateDriveRedirectState(nullptr, &manager);
    // Together with the call above, a null settings or manager must leave the change count at one.
    updateDriveRedirectState(rdp.settings(), nullptr);
    EXPECT_EQ(changes, 1);
}

}  // namespace
