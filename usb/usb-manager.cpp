/*
 * Keeps the list of USB devices offered for redirection, the user's selection among them, and
 * which of them carry shared drive mounts. A libusb hot-plug thread only posts a queued call. The
 * GUI thread then runs enumerate, which does the slow scan without the mutex and installs the
 * result under it. Every public getter and setter takes the mutex and indexes into devices, so an
 * index stays valid only until the next install. A selection key names a device by vendor:product,
 * or by bus and address while two listed devices share the vendor:product of some key.
 */
#include "usb-manager.h"

#include "mount-inspect.h"
#include "session/log.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

#include <pthread.h>

#include <sys/time.h>

namespace {

constexpr uint8_t kClassAudio = 0x01;
constexpr uint8_t kClassHid = 0x03;
constexpr uint8_t kClassMassStorage = 0x08;
constexpr uint8_t kClassHub = 0x09;
constexpr uint8_t kClassWireless = 0xE0;

// Hubs and wireless-controller class devices are never listed.
bool isRejectedDeviceClass(uint8_t deviceClass)
{
    return deviceClass == kClassHub || deviceClass == kClassWireless;
}

// Whether a selection key names this device: by its attachment (bus and
// address) when identical devices must be told apart, else by its model.
bool keyNamesDevice(const USBManager::SelectionKey& key, const USBManager::DeviceInfo& device, bool byAddress)
{
    return byAddress ? key.busNumber == device.busNumber && key.deviceAddress == device.deviceAddress
                     : key.vendorId == device.vendorId && key.productId == device.productId;
}

}  // namespace

// A failed libusb_init leaves usbContext null. Every libusb path checks it and does nothing, so
// the list stays empty unless enumerateFrom fills it.
USBManager::USBManager(QObject* parent) : QObject(parent)
{
    libusb_context* context = nullptr;
    const int rc = libusb_init(&context);
    if (rc != LIBUSB_SUCCESS) {
        zarn::log::error("usb/init", "libusb_init failed: {}", libusb_error_name(rc));
        return;
    }
    usbContext = context;
    libusb_set_option(usbContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    zarn::log::info("usb/init", "libusb initialized");
    // Hot-plug is set up only once the context exists.
    startHotplugThread();
}

// The thread must be stopped and the callback deregistered before libusb_exit frees the context
// they use.
USBManager::~USBManager()
{
    stopHotplugThread();
    if (usbContext) {
        libusb_exit(usbContext);
        usbContext = nullptr;
    }
}

void USBManager::startHotplugThread()
{
    if (!usbContext)
        return;

    // Registers for arrival and departure of any device, with this as user data. With flags 0,
    // libusb fires no arrival events for devices already present, so an initial list needs a
    // separate enumerate call.
    libusb_hotplug_callback_handle handle = 0;
    const int rc = libusb_hotplug_register_callback(
        usbContext, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &USBManager::hotplugCallback,
        this, &handle);
    if (rc != LIBUSB_SUCCESS) {
        zarn::log::warn("usb/hotplug", "hotplug registration failed: {}", libusb_error_name(rc));
        return;
    }
    hotplugHandle = handle;
    zarn::log::info("usb/hotplug", "hotplug callback registered");
    // Reset before the thread starts, so that a restart after stopHotplugThread runs the loop
    // again.
    stopHotplug.store(false);

    libusb_context* context = usbContext;
    hotplugThread = std::thread([this, context] {
        pthread_setname_np(pthread_self(), "usb-hotplug");
        // The one-second timeout bounds how long the thread takes to notice the stop flag when no
        // interrupt arrives. An interrupted wait is retried, and any other libusb error ends the
        // thread.
        while (!stopHotplug.load()) {
            timeval timeout{1, 0};
            const int result = libusb_handle_events_timeout_completed(context, &timeout, nullptr);
            if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED)
                break;
        }
    });
}

// Works whether or not the thread was started, because the join and the deregistration each run
// only when their resource exists.
void USBManager::stopHotplugThread()
{
    stopHotplug.store(true);
    if (hotplugThread.joinable()) {
        // Wakes the event wait at once instead of letting it run out its
        // one-second timeout; the loop then sees the stop flag.
        if (usbContext)
            libusb_interrupt_event_handler(usbContext);
        hotplugThread.join();
    }
    // A handle of 0 marks that no callback is registered.
    if (hotplugHandle != 0 && usbContext) {
        libusb_hotplug_deregister_callback(usbContext, hotplugHandle);
        hotplugHandle = 0;
    }
}

// user is the USBManager passed at registration, and returning 0 keeps the callback registered.
// onHotplugEvent is invoked by name, so it must stay callable through the meta-object system.
int LIBUSB_CALL USBManager::hotplugCallback(libusb_context*, libusb_device*, libusb_hotplug_event, void* user)
{
    // Runs on the hot-plug thread: hand the work to the GUI thread.
    QMetaObject::invokeMethod(static_cast<USBManager*>(user), "onHotplugEvent", Qt::QueuedConnection);
    return 0;
}

void USBManager::onHotplugEvent()
{
    zarn::log::info("usb/hotplug", "device change detected, re-enumerating");
    enumerate();
}

void USBManager::enumerate()
{
    // The device scan opens devices and reads their strings, USB transfers
    // that may take a second each; it runs without the lock so the session
    // thread's pre-connect is not held up behind it.
    std::optional<std::vector<DeviceInfo>> found = scanDevices();
    {
        QMutexLocker locker(&mutex);
        // The address mode is measured against the old list before it is replaced, because
        // installDevicesLocked needs it to decide which keys to drop. A failed scan with a live
        // context clears the list; with no context the list is left as it is.
        if (found)
            installDevicesLocked(std::move(*found), selectionNeedsAddrLocked());
        else if (usbContext)
            devices.clear();
    }
    // Emitted after the lock is released, so slots that call the locking getters do not run while
    // it is held.
    emit deviceListChanged();
}

// Installs a given list without touching libusb, going through the same key pruning and mount
// refresh as a scan.
void USBManager::enumerateFrom(std::vector<DeviceInfo> list)
{
    {
        QMutexLocker locker(&mutex);
        installDevicesLocked(std::move(list), selectionNeedsAddrLocked());
    }
    emit deviceListChanged();
}

// Returns nullopt only when there is no context or the device list cannot be fetched. Devices
// whose descriptor cannot be read, or that inspectDevice rejects, are skipped.
std::optional<std::vector<USBManager::DeviceInfo>> USBManager::scanDevices() const
{
    if (!usbContext)
        return std::nullopt;

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(usbContext, &list);
    if (count < 0)
        return std::nullopt;

    std::vector<DeviceInfo> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            continue;

        DeviceInfo info;
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        info.busNumber = libusb_get_bus_number(device);
        info.deviceAddress = libusb_get_device_address(device);
        if (!inspectDevice(descriptor, device, info))
            continue;

        libusb_device_handle* handle = nullptr;
        // Strings are read only when the device can be opened; otherwise the entry is kept with an
        // empty manufacturer, product and serial.
        if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
            // Index 0 means the device has no such string. At most 256 bytes are read, and the
            // field is assigned only for a positive length, so an error leaves it empty.
            const auto readString = [handle](uint8_t index, std::string& out) {
                if (index == 0)
                    return;
                unsigned char buffer[256] = {};
                const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof(buffer));
                if (length > 0)
                    out.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
            };
            readString(descriptor.iManufacturer, info.manufacturer);
            readString(descriptor.iProduct, info.product);
            readString(descriptor.iSerialNumber, info.serial);
            libusb_close(handle);
        }
        found.push_back(std::move(info));
    }
    // The argument 1 drops the list's reference on each device; no device pointer is kept past
    // this point.
    libusb_free_device_list(list, 1);
    return found;
}

void USBManager::installDevicesLocked(std::vector<DeviceInfo> list, bool wasByAddress)
{
    devices = std::move(list);

    // In address mode a key names one attachment, so a key whose address is
    // gone is dropped; by vendor:product a device stays selected across
    // unplugging and replugging. The mode before the change counts too: when
    // one of two identical drives was picked and is then unplugged, the pair
    // is no longer shared, and keeping the key would silently select the
    // other drive.
    if (wasByAddress || selectionNeedsAddrLocked()) {
        // For example, take keys for two identical drives at 1:4 and 1:5. After the drive at 1:5
        // is unplugged, the old mode was by address, so that key finds no device at 1:5 and is
        // removed. The remaining key goes on selecting only 1:4.
        selection.removeIf([this](const SelectionKey& key) {
            return std::none_of(devices.begin(), devices.end(),
                                [&](const DeviceInfo& device) { return keyNamesDevice(key, device, true); });
        });
    }

    // Mount points are stored per device entry, so they are recomputed for the new list.
    refreshMountPoints();
    zarn::log::info("usb/enum", "found {} USB device(s) after filtering", devices.size());
}

// Passes a missing active configuration to classifyDevice as null instead of rejecting the device,
// and frees the configuration afterwards.
bool USBManager::inspectDevice(const libusb_device_descriptor& descriptor, libusb_device* device,
                               DeviceInfo& info) const
{
    if (isRejectedDeviceClass(descriptor.bDeviceClass))
        return false;

    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS)
        config = nullptr;
    const bool accepted = classifyDevice(descriptor, config, info);
    if (config)
        libusb_free_config_descriptor(config);
    return accepted;
}

bool USBManager::classifyDevice(const libusb_device_descriptor& descriptor, const libusb_config_descriptor* config,
                                DeviceInfo& info)
{
    // Repeated here so that classifyDevice rejects hubs even when it is called without
    // inspectDevice.
    if (isRejectedDeviceClass(descriptor.bDeviceClass))
        return false;

    // Without a configuration the interfaces are unknown, so the device is kept and counted as
    // having a non-storage interface.
    if (!config) {
        info.hasOtherInterface = true;
        return true;
    }

    // Only the first alternate setting of each interface decides its class.
    const int interfaceCount = config->interface ? config->bNumInterfaces : 0;
    // For example, a headset with audio and HID interfaces is rejected. A keyboard with an extra
    // mass-storage interface is kept and marked as both storage and other. A configuration with
    // zero interfaces is kept.
    bool onlyHidOrAudio = true;
    for (int i = 0; i < interfaceCount; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || !interface.altsetting) {
            info.hasOtherInterface = true;
            onlyHidOrAudio = false;
            continue;
        }
        const uint8_t interfaceClass = interface.altsetting[0].bInterfaceClass;
        if (interfaceClass != kClassHid && interfaceClass != kClassAudio)
            onlyHidOrAudio = false;
        if (interfaceClass == kClassMassStorage)
            info.hasStorageInterface = true;
        else
            info.hasOtherInterface = true;
    }

    // Keyboards, mice and headsets stay with the local desktop.
    return !(interfaceCount > 0 && onlyHidOrAudio);
}

// Every getter that takes an index goes through this and returns an empty value for an
// out-of-range or negative index.
bool USBManager::validIndexLocked(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < devices.size();
}

int USBManager::deviceCount() const
{
    QMutexLocker locker(&mutex);
    return static_cast<int>(devices.size());
}

QString USBManager::deviceLabel(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return {};
    const DeviceInfo& device = devices[static_cast<size_t>(index)];
    // Prefers "manufacturer product", then the product alone, then the manufacturer, which may be
    // empty.
    if (!device.manufacturer.empty() && !device.product.empty())
        return QString::fromStdString(device.manufacturer + " " + device.product);
    if (!device.product.empty())
        return QString::fromStdString(device.product);
    return QString::fromStdString(device.manufacturer);
}

QString USBManager::deviceVidPid(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return {};
    const DeviceInfo& device = devices[static_cast<size_t>(index)];
    // Four lower-case hex digits each; for example, vendor 0x046d and product 0xc52b give
    // "046d:c52b".
    return QStringLiteral("%1:%2")
        .arg(device.vendorId, 4, 16, QLatin1Char('0'))
        .arg(device.productId, 4, 16, QLatin1Char('0'));
}

int USBManager::deviceState(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return 0;
    return devices[static_cast<size_t>(index)].state;
}

QString USBManager::deviceError(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return {};
    return QString::fromStdString(devices[static_cast<size_t>(index)].error);
}

// True when the vendor:product of any selection key is shared by at least two listed devices; the
// inner loop returns as soon as it counts the second. For example, devices 1234:0001 at 1:4 and
// 1:5 with a key for 1234:0001 give true.
bool USBManager::selectionNeedsAddrLocked() const
{
    for (const SelectionKey& key : selection) {
        int sharing = 0;
        for (const DeviceInfo& device : devices) {
            if (device.vendorId == key.vendorId && device.productId == key.productId && ++sharing >= 2)
                return true;
        }
    }
    return false;
}

bool USBManager::isSelectedLocked(const DeviceInfo& device) const
{
    // The mode is recomputed on each call from the current list, so a key switches from matching
    // by model to matching by attachment once a second device of a selected model appears.
    const bool byAddress = selectionNeedsAddrLocked();
    return std::any_of(selection.begin(), selection.end(),
                       [&](const SelectionKey& key) { return keyNamesDevice(key, device, byAddress); });
}

bool USBManager::isDeviceSelected(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return false;
    return isSelectedLocked(devices[static_cast<size_t>(index)]);
}

// Before adding, removes every key that names this device, so selecting twice leaves a single key.
// By model, every key for the model goes; by address, only the key for this attachment. The new
// key records both model and address, so it still works if the mode switches later.
void USBManager::setDeviceSelected(int index, bool selected)
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return;
    const DeviceInfo& device = devices[static_cast<size_t>(index)];
    const bool byAddress = selectionNeedsAddrLocked();
    selection.removeIf([&](const SelectionKey& key) {
        if (key.vendorId != device.vendorId || key.productId != device.productId)
            return false;
        return !byAddress || (key.busNumber == device.busNumber && key.deviceAddress == device.deviceAddress);
    });
    if (selected)
        selection.append(SelectionKey{device.vendorId, device.productId, device.busNumber, device.deviceAddress});
}

// Besides dropping the keys, resets every device's state to 0 and clears its error text.
void USBManager::clearSelection()
{
    {
        QMutexLocker locker(&mutex);
        selection.clear();
        for (DeviceInfo& device : devices) {
            device.state = 0;
            device.error.clear();
        }
    }
    emit deviceListChanged();
}

// Counts listed devices that are selected rather than keys, so a key with no attached device adds
// nothing.
int USBManager::selectedCount() const
{
    QMutexLocker locker(&mutex);
    int count = 0;
    for (const DeviceInfo& device : devices) {
        if (isSelectedLocked(device))
            ++count;
    }
    return count;
}

// Only emits the signal; the reconnect happens wherever reconnectRequested is connected.
void USBManager::applySelection()
{
    emit reconnectRequested();
}

bool USBManager::selectionNeedsAddr() const
{
    QMutexLocker locker(&mutex);
    return selectionNeedsAddrLocked();
}

// Walks keys in selection order and takes the first device each key names. A device reached by two
// keys is listed once, with duplicates compared by bus and address.
std::vector<USBManager::SelectedDevice> USBManager::selectedDevices() const
{
    QMutexLocker locker(&mutex);
    const bool byAddress = selectionNeedsAddrLocked();
    std::vector<SelectedDevice> result;
    for (const SelectionKey& key : selection) {
        const auto match = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& device) {
            return keyNamesDevice(key, device, byAddress);
        });
        if (match == devices.end())
            continue;
        bool already = false;
        for (const SelectedDevice& entry : result) {
            if (entry.busNumber == match->busNumber && entry.deviceAddress == match->deviceAddress) {
                already = true;
                break;
            }
        }
        if (!already)
            result.push_back(
                SelectedDevice{match->vendorId, match->productId, match->busNumber, match->deviceAddress});
    }
    return result;
}

// Marks only the first listed device with this vendor:product: ok sets state 2, otherwise 3, and
// the message is stored in both cases. The signal fires only when a device matched.
void USBManager::markRedirected(uint16_t vendorId, uint16_t productId, bool ok, const QString& message)
{
    bool marked = false;
    {
        QMutexLocker locker(&mutex);
        for (DeviceInfo& device : devices) {
            if (device.vendorId == vendorId && device.productId == productId) {
                device.state = ok ? 2 : 3;
                device.error = message.toStdString();
                marked = true;
                break;
            }
        }
    }
    if (marked)
        emit deviceListChanged();
}

// The new paths take effect at the next refreshMountPoints, which runs on installs,
// refreshDiskState and setDiskRedirectState.
void USBManager::setSystemPaths(const QString& mountTable, const QString& sysRoot, const QString& mountRoot)
{
    QMutexLocker locker(&mutex);
    mountTablePath = mountTable;
    sysfsRoot = sysRoot;
    mountRootPrefix = mountRoot;
}

// Recomputes mount points under the lock, then emits outside it.
void USBManager::setDiskRedirectState(bool all, const QList<QString>& paths)
{
    {
        QMutexLocker locker(&mutex);
        diskRedirectAll = all;
        redirectedDrivePaths = paths;
        refreshMountPoints();
    }
    emit deviceListChanged();
}

// Unlike setDiskRedirectState, this emits no signal.
void USBManager::refreshDiskState()
{
    QMutexLocker locker(&mutex);
    refreshMountPoints();
}

// The caller must hold the mutex. Mount points are cleared first, so a device whose drive is no
// longer shared ends up empty; with redirection off, nothing else is read.
void USBManager::refreshMountPoints()
{
    for (DeviceInfo& device : devices)
        device.mountPoints.clear();
    if (!diskRedirectAll && redirectedDrivePaths.isEmpty())
        return;

    bool opened = false;
    const QList<zarn::usbmount::SharedMount> mounts = zarn::usbmount::sharedUsbMounts(
        mountTablePath, sysfsRoot, mountRootPrefix, diskRedirectAll, redirectedDrivePaths, &opened);
    if (!opened) {
        zarn::log::warn("usb/mount", "/proc/mounts open failed");
        return;
    }
    // Each mount goes to the first device at its bus and address. Several mounts on one device are
    // joined with ", " in table order, for example "/media/a, /media/b".
    for (const zarn::usbmount::SharedMount& mount : mounts) {
        for (DeviceInfo& device : devices) {
            if (device.busNumber == mount.busNumber && device.deviceAddress == mount.deviceAddress) {
                if (!device.mountPoints.empty())
                    device.mountPoints += ", ";
                device.mountPoints += mount.mountPoint.toStdString();
                break;
            }
        }
    }
}

// A device counts as a redirected disk only when it has shared mounts and no known interface other
// than mass storage.
bool USBManager::isDiskRedirected(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return false;
    const DeviceInfo& device = devices[static_cast<size_t>(index)];
    return !device.mountPoints.empty() && !device.hasOtherInterface;
}

QString USBManager::deviceMountPoints(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return {};
    return QString::fromStdString(devices[static_cast<size_t>(index)].mountPoints);
}

// True when the device has a mass-storage interface plus some other interface, such as a keyboard
// with built-in storage.
bool USBManager::isStorageComposite(int index) const
{
    QMutexLocker locker(&mutex);
    if (!validIndexLocked(index))
        return false;
    const DeviceInfo& device = devices[static_cast<size_t>(index)];
    return device.hasStorageInterface && device.hasOtherInterface;
}
