/*
 * Builds fixtures for the USB manager tests. device() fills a DeviceInfo record, and waitFor()
 * pumps the Qt event loop until a condition holds or a deadline passes. FakeSystem lays out a
 * mount table, a sysfs-style tree and a mount-point root inside its temporary directory.
 * addUsbDevice returns the directory that addPartition then nests a block device under, so those
 * calls must come in that order. The constructor creates class/block and the mount root first, so
 * later links and mount points have a parent directory.
 */
#include "usb-test-support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace usbtest {

USBManager::DeviceInfo device(uint16_t vendorId, uint16_t productId, uint8_t bus, uint8_t address,
                              std::string manufacturer, std::string product, bool storage, bool other)
{
    USBManager::DeviceInfo info;
    info.vendorId = vendorId;
    info.productId = productId;
    info.busNumber = bus;
    info.deviceAddress = address;
    info.manufacturer = std::move(manufacturer);
    info.product = std::move(product);
    info.hasStorageInterface = storage;
    info.hasOtherInterface = other;
    return info;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a timeout of 0.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Each round delivers pending events, including queued signals from other threads, for up
        // to 50 ms and then sleeps 5 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    // The parent directory is created first; if the file cannot be opened, nothing is written and
    // the caller is not told.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

}  // namespace

FakeSystem::FakeSystem()
{
    QDir().mkpath(sysRoot() + QStringLiteral("/class/block"));
    QDir().mkpath(mountRoot());
}

void FakeSystem::writeMounts(const QString& text) const
{
    writeFile(mountTable(), text.toLocal8Bit());
}

QString FakeSystem::addUsbDevice(const QString& port, uint32_t bus, uint32_t address, bool withNumbers) const
{
    // For example, bus 1 and port "1-2" give ".../usb1/1-2", and the returned path is what
    // addPartition expects.
    const QString usbDir =
        sysRoot() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb%1/%2").arg(bus).arg(port);
    QDir().mkpath(usbDir);
    // idVendor is always written; with withNumbers false, busnum and devnum are absent.
    writeFile(usbDir + QStringLiteral("/idVendor"), "0781\n");
    if (withNumbers) {
        writeFile(usbDir + QStringLiteral("/busnum"), QByteArray::number(bus) + "\n");
        writeFile(usbDir + QStringLiteral("/devnum"), QByteArray::number(address) + "\n");
    }
    return usbDir;
}

void FakeSystem::addPartition(const QString& usbDeviceDir, const QString& disk, const QString& partition) const
{
    // Interface, SCSI host and target directories lie between the USB device
    // and its disk, as on a real system.
    const QString blockDir =
        usbDeviceDir + QStringLiteral("/%1:1.0/host3/target3:0:0/3:0:0:0/block/%2/%3")
                           .arg(QFileInfo(usbDeviceDir).fileName(), disk, partition);
    // For device dir ".../1-2", disk sdb and partition sdb1, this gives
    // ".../1-2/1-2:1.0/host3/target3:0:0/3:0:0:0/block/sdb/sdb1".
    QDir().mkpath(blockDir);
    // Every partition gets the same dev number "8:17".
    writeFile(blockDir + QStringLiteral("/dev"), "8:17\n");
    const QString link = sysRoot() + QStringLiteral("/class/block/") + partition;
    // The path is made relative to class/block, because a relative link target is resolved against
    // the directory holding the link. The symlink result is ignored, so an existing link of that
    // name stays as it was.
    const QString relative = QDir(sysRoot() + QStringLiteral("/class/block")).relativeFilePath(blockDir);
    // Relative, like the kernel's own links.
    ::symlink(QFile::encodeName(relative).constData(), QFile::encodeName(link).constData());
}

void FakeSystem::addPlainBlockEntry(const QString& name) const
{
    // A real directory rather than a link, so it has no USB device above it.
    QDir().mkpath(sysRoot() + QStringLiteral("/class/block/") + name);
}

void FakeSystem::makeMountPoint(const QString& path) const
{
    // The path is appended as-is, so it should start with "/".
    QDir().mkpath(mountRoot() + path);
}

}  // namespace usbtest
