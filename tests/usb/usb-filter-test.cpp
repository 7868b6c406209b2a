/*
 * Checks USBManager::classifyDevice against descriptors built by hand in libusb's own structures.
 * Each FilterCase gives a device class, whether the configuration can be read, and the class of
 * each interface's first alternate setting. It also gives whether the device should be listed and,
 * for listed devices, which interface flags the manager must report. Descriptors turns a case into
 * a device descriptor and a configuration descriptor. The parameterized test hands these to the
 * classifier, passing a null configuration when the case says it is unreadable.
 */
#include "usb/usb-manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One interface as its first alternate setting would describe it;
// std::nullopt is an interface without any alternate setting.
using Interface = std::optional<uint8_t>;

constexpr uint8_t kAudio = 0x01;
constexpr uint8_t kHid = 0x03;
constexpr uint8_t kPrinter = 0x07;
constexpr uint8_t kStorage = 0x08;
constexpr uint8_t kHub = 0x09;
constexpr uint8_t kVideo = 0x0E;
constexpr uint8_t kWireless = 0xE0;
constexpr uint8_t kMisc = 0xEF;

// listed is the expected return value of classifyDevice. storage and other are the expected
// hasStorageInterface and hasOtherInterface, and they are compared only when listed is true.
struct FilterCase
{
    const char* name;
    uint8_t deviceClass;
    // When false, the test passes no configuration at all, so the cases leave interfaces empty.
    bool configReadable;
    std::vector<Interface> interfaces;
    bool listed;
    bool storage;
    bool other;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

// libusb's own descriptor structures, laid out as libusb hands them over.
class Descriptors
{
public:
    // settings and interfaces are resized once, before any address is taken, so the altsetting and
    // interface pointers set below keep pointing at live elements for the object's lifetime.
    explicit Descriptors(const FilterCase& c)
    {
        device.bLength = LIBUSB_DT_DEVICE_SIZE;
        device.bDescriptorType = LIBUSB_DT_DEVICE;
        device.bDeviceClass = c.deviceClass;
        device.idVendor = 0x1234;
        device.idProduct = 0x5678;
        device.bNumConfigurations = 1;

        settings.resize(c.interfaces.size());
        interfaces.resize(c.interfaces.size());
        for (size_t i = 0; i < c.interfaces.size(); ++i) {
            libusb_interface_descriptor& alt = settings[i];
            alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
            alt.bDescriptorType = LIBUSB_DT_INTERFACE;
            alt.bInterfaceNumber = static_cast<uint8_t>(i);
            // A nullopt entry becomes an interface with zero alternate settings and a null
            // altsetting, which the classifier must treat as something it cannot rule out.
            if (c.interfaces[i]) {
                alt.bInterfaceClass = *c.interfaces[i];
                interfaces[i].altsetting = &alt;
                interfaces[i].num_altsetting = 1;
            } else {
                interfaces[i].altsetting = nullptr;
                interfaces[i].num_altsetting = 0;
            }
        }
        config.bLength = LIBUSB_DT_CONFIG_SIZE;
        config.bDescriptorType = LIBUSB_DT_CONFIG;
        // Matches the interface array length. For a case with no interfaces this is 0 and the
        // array pointer below is null.
        config.bNumInterfaces = static_cast<uint8_t>(c.interfaces.size());
        config.bConfigurationValue = 1;
        config.interface = interfaces.empty() ? nullptr : interfaces.data();
    }

    libusb_device_descriptor device{};
    libusb_config_descriptor config{};

private:
    std::vector<libusb_interface_descriptor> settings;
    std::vector<libusb_interface> interfaces;
};

class DeviceFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(DeviceFilter, ListsOnlyDevicesWorthRedirecting)
{
    const FilterCase& c = GetParam();
    Descriptors d(c);
    USBManager::DeviceInfo info;
    // The classifier fills info as it inspects interfaces, and its return value alone decides
    // whether the device is shown.
    const bool listed = USBManager::classifyDevice(d.device, c.configReadable ? &d.config : nullptr, info);
    EXPECT_EQ(listed, c.listed);
    // For devices that are not listed, info is not compared.
    if (c.listed) {
        EXPECT_EQ(info.hasStorageInterface, c.storage);
        EXPECT_EQ(info.hasOtherInterface, c.other);
    }
}

// Each test takes its case name. A class-0xEF device with video and audio is listed with only the
// other flag set. A storage-plus-HID reader sets both flags. An unreadable configuration is listed
// as other. A configuration with no interfaces is listed with neither flag. Devices made only of
// HID, hub or wireless interfaces, and an audio-plus-HID headset, are not listed.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFilter,
    ::testing::Values(
        FilterCase{"keyboard", 0, true, {kHid}, false, false, false},
        FilterCase{"mouse_two_hid", 0, true, {kHid, kHid}, false, false, false},
        FilterCase{"headset_audio_and_hid", 0, true, {kAudio, kAudio, kAudio, kHid}, false, false, false},
        FilterCase{"webcam_video_and_audio", kMisc, true, {kVideo, kVideo, kAudio, kAudio}, true, false, true},
        FilterCase{"hub", kHub, true, {kHub}, false, false, false},
        FilterCase{"hub_unreadable_config", kHub, false, {}, false, false, false},
        FilterCase{"bluetooth_adapter", kWireless, true, {kWireless, kWireless}, false, false, false},
        FilterCase{"flash_drive", 0, true, {kStorage}, true, true, false},
        FilterCase{"card_reader_storage_and_hid", 0, true, {kStorage, kHid}, true, true, true},
        FilterCase{"printer", 0, true, {kPrinter}, true, false, true},
        FilterCase{"unreadable_configuration", 0, false, {}, true, false, true},
        FilterCase{"interface_without_alt_setting", 0, true, {std::nullopt}, true, false, true},
        FilterCase{"hid_and_interface_without_alt_setting", 0, true, {kHid, std::nullopt}, true, false, true},
        FilterCase{"configuration_without_interfaces", 0, true, {}, true, false, false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
