#pragma once

#include "usb/usb-manager.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace usbtest {

USBManager::DeviceInfo device(uint16_t vendorId, uint16_t productId, uint8_t bus, uint8_t address,
                              std::string manufacturer = {}, std::string product = {}, bool storage = false,
                              bool other = true);

// Keeps processing events until `done` holds or the deadline passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// A throw-away system view: a mount table, a sysfs tree with the links the
// kernel would make, and a root under which mount points exist.
class FakeSystem
{
public:
    FakeSystem();
    bool valid() const { return dir.isValid(); }

    QString mountTable() const { return dir.filePath(QStringLiteral("mounts")); }
    QString sysRoot() const { return dir.filePath(QStringLiteral("sys")); }
    QString mountRoot() const { return dir.filePath(QStringLiteral("fs")); }

    void writeMounts(const QString& text) const;
    // A USB device directory with busnum/devnum, optionally without the
    // number files.
    QString addUsbDevice(const QString& port, uint32_t bus, uint32_t address, bool withNumbers = true) const;
    // A block device (partition) below a USB device directory, linked from
    // class/block/<name> by a relative link.
    void addPartition(const QString& usbDeviceDir, const QString& disk, const QString& partition) const;
    // A block device that is not a symbolic link in class/block.
    void addPlainBlockEntry(const QString& name) const;
    // Makes a mount point exist (and be readable) below mountRoot().
    void makeMountPoint(const QString& path) const;

    void apply(USBManager& manager) const { manager.setSystemPaths(mountTable(), sysRoot(), mountRoot()); }

private:
    QTemporaryDir dir;
};

}  // namespace usbtest
