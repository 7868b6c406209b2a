/*
 * Works out which mounted file systems drive redirection shares, and on which USB device each one
 * sits. sharedUsbMounts reads the mount table line by line and decodes each mount point. It picks
 * the shared mounts either by where they are mounted (every-drive mode, isRedirectedUsbMount) or
 * by the configured paths (pathIsRedirected). It then walks sysfs from each block device up to its
 * USB device with usbAddressForBlockDevice. The table, the sysfs root and the mount root are
 * parameters, so all three can point into a test tree.
 */
#include "mount-inspect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace zarn::usbmount {

namespace {

const QString kDevPrefix = QStringLiteral("/dev/");

}  // namespace

// Only the four escapes shown are decoded, and any other backslash sequence is left as it stands;
// for example My\040Disk becomes "My Disk".
QString decodeMountEscapes(QString mountPoint)
{
    // Backslash last: it is the only replacement that yields a backslash, so
    // nothing decoded earlier can be mistaken for the start of an escape.
    mountPoint.replace(QStringLiteral("\\040"), QStringLiteral(" "));
    mountPoint.replace(QStringLiteral("\\011"), QStringLiteral("\t"));
    mountPoint.replace(QStringLiteral("\\012"), QStringLiteral("\n"));
    mountPoint.replace(QStringLiteral("\\134"), QStringLiteral("\\"));
    return mountPoint;
}

// Compares whole path components, so "/media" and "/media/usb" match but "/mediaX" does not.
bool isUserStoragePath(const QString& path)
{
    static const std::array<QString, 3> roots = {QStringLiteral("/media"), QStringLiteral("/run/media"),
                                                 QStringLiteral("/mnt")};
    for (const QString& root : roots) {
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool isRedirectedUsbMount(const QString& device, const QString& mountPoint, const QString& mountRoot)
{
    // Rejects sources that do not live under /dev, such as "tmpfs", and then the FUSE device and
    // loop devices.
    if (!device.startsWith(kDevPrefix))
        return false;
    if (device == QLatin1String("/dev/fuse") || device.startsWith(QLatin1String("/dev/loop")))
        return false;
    if (!isUserStoragePath(mountPoint))
        return false;
    // mountRoot is prefixed only for this check; callers still see the undecorated mount point.
    return QFileInfo(mountRoot + mountPoint).isReadable();
}

// Each path is copied so its trailing slashes can be stripped: "/media/usb/" becomes "/media/usb",
// while "/" stays "/" because the loop keeps at least one character.
bool pathIsRedirected(const QList<QString>& paths, const QString& mountPoint)
{
    for (QString path : paths) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // An empty entry shares nothing and is skipped.
        if (path.isEmpty())
            continue;
        // The root share covers every mount; any other share covers itself and what lies below.
        const QString below = path == QLatin1String("/") ? path : path + QLatin1Char('/');
        // With the share "/media/usb", "/media/usb" and "/media/usb/part1" match but "/media/usb2"
        // does not.
        if (mountPoint == path || mountPoint.startsWith(below))
            return true;
    }
    return false;
}

// Fails if the file cannot be opened or its trimmed text is not a base-10 unsigned number; *value
// is left unchanged on failure.
bool readUintFile(const QString& path, uint32_t* value)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString text = QString::fromLatin1(file.readAll()).trimmed();
    bool ok = false;
    const uint parsed = text.toUInt(&ok, 10);
    if (!ok)
        return false;
    *value = parsed;
    return true;
}

// Resolves the sysfs block class entry for the device name, which must be a symbolic link into the
// device tree. It then climbs parent directories until one holds idVendor, and reads busnum and
// devnum from that directory.
bool usbAddressForBlockDevice(const QString& device, const QString& sysRoot, unsigned char* bus,
                              unsigned char* address)
{
    if (!device.startsWith(kDevPrefix))
        return false;
    const QString name = device.mid(kDevPrefix.size());
    // A name with a slash would walk out of the block class directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;

    const QFileInfo entry(sysRoot + QStringLiteral("/class/block/") + name);
    if (!entry.isSymLink())
        return false;
    const QString target = entry.symLinkTarget();
    if (target.isEmpty())
        return false;

    // Reaching the root without finding idVendor gives false.
    QDir dir(target);
    while (true) {
        if (dir.isRoot())
            return false;
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor")))) {
            uint32_t busnum = 0;
            uint32_t devnum = 0;
            // The first directory with idVendor decides the result: if its busnum or devnum cannot
            // be read, the search stops instead of climbing further.
            if (readUintFile(dir.filePath(QStringLiteral("busnum")), &busnum) &&
                readUintFile(dir.filePath(QStringLiteral("devnum")), &devnum)) {
                *bus = static_cast<unsigned char>(busnum);
                *address = static_cast<unsigned char>(devnum);
                return true;
            }
            return false;
        }
        // A failed step up ends the search with false.
        if (!dir.cdUp())
            return false;
    }
}

// Returns an empty list both when the table cannot be opened and when nothing is shared; only
// *opened tells these apart.
QList<SharedMount> sharedUsbMounts(const QString& mountTable, const QString& sysRoot, const QString& mountRoot,
                                   bool redirectAll, const QList<QString>& paths, bool* opened)
{
    QList<SharedMount> result;
    QFile file(mountTable);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *opened = false;
        return result;
    }
    *opened = true;

    // The kernel's table cannot be sized up front, so read line by line
    // until the stream ends rather than trusting atEnd() on a proc file.
    while (true) {
        const QByteArray raw = file.readLine();
        if (raw.isEmpty())
            break;
        // Fields are separated by spaces, and spaces inside a mount point are escaped as \040, so
        // field one is the device and field two the mount point. Shorter lines are skipped.
        const QList<QByteArray> fields = raw.trimmed().split(' ');
        if (fields.size() < 2)
            continue;
        const QString device = QString::fromLocal8Bit(fields.at(0));
        const QString mountPoint = decodeMountEscapes(QString::fromLocal8Bit(fields.at(1)));

        // Path mode does not check the device against /dev or the storage roots. In both modes a
        // mount is kept only if sysfs traces it back to a USB device.
        const bool shared =
            redirectAll ? isRedirectedUsbMount(device, mountPoint, mountRoot) : pathIsRedirected(paths, mountPoint);
        if (!shared)
            continue;
        unsigned char bus = 0;
        unsigned char address = 0;
        if (usbAddressForBlockDevice(device, sysRoot, &bus, &address))
            result.append(SharedMount{mountPoint, bus, address});
    }
    return result;
}

}  // namespace zarn::usbmount
