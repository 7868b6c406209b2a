#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// Which mounted file systems drive redirection already shares, and which USB
// device (bus number, device address) each of them lives on.
namespace zarn::usbmount {

struct SharedMount
{
    QString mountPoint;  // decoded
    uint8_t busNumber = 0;
    uint8_t deviceAddress = 0;
};

// Undoes the octal escapes of the kernel's mount table ("My\040Disk").
[[nodiscard]] QString decodeMountEscapes(QString mountPoint);

// "/media", "/run/media", "/mnt" or anything below them.
[[nodiscard]] bool isUserStoragePath(const QString& path);

// Every-drive mode: a real block device mounted where removable storage is
// mounted, and readable by us. `mountRoot` is prefixed to the mount point for
// the readability test only (empty outside tests).
[[nodiscard]] bool isRedirectedUsbMount(const QString& device, const QString& mountPoint,
                                        const QString& mountRoot = {});

// Path mode: the mount point is one of the shared paths or lies below one.
[[nodiscard]] bool pathIsRedirected(const QList<QString>& paths, const QString& mountPoint);

// Whole file parses as an unsigned decimal number (surrounding blanks allowed).
[[nodiscard]] bool readUintFile(const QString& path, uint32_t* value);

// Follows sysfs from a block device ("/dev/sdb1") up to the USB device that
// carries it. `sysRoot` is "/sys" outside tests.
[[nodiscard]] bool usbAddressForBlockDevice(const QString& device, const QString& sysRoot, unsigned char* bus,
                                            unsigned char* address);

// Reads the mount table and returns the shared mounts that trace back to a
// USB device, in table order. `opened` tells whether the table could be read.
[[nodiscard]] QList<SharedMount> sharedUsbMounts(const QString& mountTable, const QString& sysRoot,
                                                 const QString& mountRoot, bool redirectAll,
                                                 const QList<QString>& paths, bool* opened);

}  // namespace zarn::usbmount
