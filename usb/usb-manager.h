#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libusb.h>

// Model behind the scene's USB device window: the local USB devices worth
// handing to the remote session, the user's choice among them, and which of
// them already reach the session through drive redirection.
//
// Threads: the GUI thread owns the object and makes every QML call; the
// session thread calls selectedDevices(), selectionNeedsAddr(),
// clearSelection() and setDiskRedirectState() directly; the hot-plug thread
// only posts onHotplugEvent() to the GUI thread. All shared state is behind
// `mutex`, and deviceListChanged is emitted only after it is released so a
// directly connected handler may call back in.
class USBManager : public QObject
{
    Q_OBJECT

public:
    struct DeviceInfo
    {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint8_t busNumber = 0;
        uint8_t deviceAddress = 0;
        std::string manufacturer;
        std::string product;
        std::string serial;
        bool hasStorageInterface = false;
        bool hasOtherInterface = false;
        std::string mountPoints;  // UTF-8, joined by ", "
        int state = 0;            // 0 none, 1 in progress, 2 redirected, 3 failed
        std::string error;
    };

    struct SelectionKey
    {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint8_t busNumber = 0;
        uint8_t deviceAddress = 0;
    };

    struct SelectedDevice
    {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint8_t busNumber = 0;
        uint8_t deviceAddress = 0;
    };

    explicit USBManager(QObject* parent = nullptr);
    ~USBManager() override;

    USBManager(const USBManager&) = delete;
    USBManager& operator=(const USBManager&) = delete;

    // Session thread (pre-connect): the attached selected devices, in
    // selection order, each at most once.
    [[nodiscard]] std::vector<SelectedDevice> selectedDevices() const;
    // True when a selected vendor:product pair is shared by two or more
    // attached devices, so devices must be named by bus and address.
    [[nodiscard]] bool selectionNeedsAddr() const;

    // Session thread (post-connect): what drive redirection shares.
    void setDiskRedirectState(bool all, const QList<QString>& paths);

    // Records a redirection outcome on the first listed device with this
    // vendor:product pair.
    void markRedirected(uint16_t vendorId, uint16_t productId, bool ok, const QString& message);

    // The device filter on already-read descriptors; `config` may be null
    // when the active configuration could not be read. Fills the two
    // interface flags of `info`; false means "do not list".
    [[nodiscard]] static bool classifyDevice(const libusb_device_descriptor& descriptor,
                                             const libusb_config_descriptor* config, DeviceInfo& info);

    // Where the mount table and sysfs are read from ("/proc/mounts", "/sys");
    // `mountRoot` prefixes mount points for their readability test (empty
    // outside tests).
    void setSystemPaths(const QString& mountTable, const QString& sysRoot, const QString& mountRoot = {});

    // Installs a device list as if libusb had just reported it (pruning,
    // mount scan and signal included). Lets tests drive the model without
    // physical devices; the libusb path feeds the same code.
    void enumerateFrom(std::vector<DeviceInfo> list);

    [[nodiscard]] bool hasUsbContext() const { return usbContext != nullptr; }

signals:
    void deviceListChanged();
    void reconnectRequested();

private slots:
    void onHotplugEvent();

public:
    Q_INVOKABLE void enumerate();
    Q_INVOKABLE int deviceCount() const;
    Q_INVOKABLE QString deviceLabel(int index) const;
    Q_INVOKABLE QString deviceVidPid(int index) const;
    Q_INVOKABLE int deviceState(int index) const;
    Q_INVOKABLE QString deviceError(int index) const;
    Q_INVOKABLE bool isDeviceSelected(int index) const;
    Q_INVOKABLE void setDeviceSelected(int index, bool selected);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE int selectedCount() const;
    Q_INVOKABLE void applySelection();
    Q_INVOKABLE bool isDiskRedirected(int index) const;
    Q_INVOKABLE QString deviceMountPoints(int index) const;
    Q_INVOKABLE bool isStorageComposite(int index) const;
    Q_INVOKABLE void refreshDiskState();

private:
    void startHotplugThread();
    void stopHotplugThread();
    static int LIBUSB_CALL hotplugCallback(libusb_context* ctx, libusb_device* device,
                                           libusb_hotplug_event event, void* user);

    // The listed devices as libusb reports them now; nullopt without a
    // context or when libusb cannot list its devices. Needs no lock: it
    // touches only the context, which is fixed after construction.
    [[nodiscard]] std::optional<std::vector<DeviceInfo>> scanDevices() const;
    void installDevicesLocked(std::vector<DeviceInfo> list, bool wasByAddress);
    [[nodiscard]] bool inspectDevice(const libusb_device_descriptor& descriptor, libusb_device* device,
                                     DeviceInfo& info) const;
    [[nodiscard]] bool selectionNeedsAddrLocked() const;
    [[nodiscard]] bool isSelectedLocked(const DeviceInfo& device) const;
    void refreshMountPoints();
    [[nodiscard]] bool validIndexLocked(int index) const;

    libusb_context* usbContext = nullptr;
    std::vector<DeviceInfo> devices;
    QList<SelectionKey> selection;
    mutable QMutex mutex;
    int hotplugHandle = 0;
    std::thread hotplugThread;
    std::atomic<bool> stopHotplug{false};
    bool diskRedirectAll = false;
    QList<QString> redirectedDrivePaths;

    // Read under `mutex`, like the drive-redirection inputs they serve.
    QString mountTablePath = QStringLiteral("/proc/mounts");
    QString sysfsRoot = QStringLiteral("/sys");
    QString mountRootPrefix;
};
