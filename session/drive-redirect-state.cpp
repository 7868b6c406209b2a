/*
 * Works out which local paths a connection already shares as drives, from the semicolon-separated
 * drive list and from the file-system entries of the device array, and hands the result to the USB
 * manager. Entries are reduced to absolute paths, and a '*' in either source sets the wildcard and
 * ends the scan of that source. The two-argument update takes its manager explicitly; the
 * one-argument form uses the process-wide one.
 */
#include "drive-redirect-state.h"

#include "session/globals.h"
#include "session/log.h"
#include "usb/usb-manager.h"

#include <freerdp/settings_types.h>

namespace {

// "label(path)" names the path between the parentheses; anything else is
// taken whole.
QString unlabelled(const QString& entry)
{
    const qsizetype open = entry.indexOf(QLatin1Char('('));
    if (open < 0)
        return entry;
    const qsizetype close = entry.indexOf(QLatin1Char(')'), open + 1);
    // An empty or unclosed pair, as in "x()" or "x(abc", keeps the whole entry;
    // "stick(/media/usb)" yields "/media/usb".
    if (close <= open + 1)
        return entry;
    return entry.mid(open + 1, close - open - 1);
}

}  // namespace

DriveRedirectState computeDriveRedirectState(const rdpSettings* settings)
{
    DriveRedirectState state;
    if (!settings)
        return state;

    const char* drives = freerdp_settings_get_string(settings, FreeRDP_DrivesToRedirect);
    if (drives && *drives) {
        const QStringList entries = QString::fromUtf8(drives).split(QLatin1Char(';'));
        for (const QString& raw : entries) {
            // A wildcard means every drive is shared, so the rest of the list is not read; paths
            // found before it stay in the result.
            if (raw.contains(QLatin1Char('*'))) {
                state.wildcard = true;
                break;
            }
            const QString entry = unlabelled(raw);
            // Empty and relative entries are dropped.
            if (!entry.isEmpty() && entry.startsWith(QLatin1Char('/')))
                state.paths.append(entry);
        }
    }

    const UINT32 count = freerdp_settings_get_uint32(settings, FreeRDP_DeviceCount);
    for (UINT32 i = 0; i < count; ++i) {
        const auto* device =
            static_cast<const RDPDR_DEVICE*>(freerdp_settings_get_pointer_array(settings, FreeRDP_DeviceArray, i));
        // Only file-system devices carry a drive path; the cast below relies on this type check.
        if (!device || device->Type != RDPDR_DTYP_FILESYSTEM)
            continue;
        const auto* drive = reinterpret_cast<const RDPDR_DRIVE*>(device);
        if (!drive->Path)
            continue;
        const QString path = QString::fromUtf8(drive->Path);
        // Unlike the list, a device path counts as the wildcard only when it is exactly "*".
        if (path == QLatin1String("*")) {
            state.wildcard = true;
            break;
        }
        if (path.startsWith(QLatin1Char('/')))
            state.paths.append(path);
        // "%" (the home directory) and relative paths name nothing a USB
        // stick could be mounted at.
    }
    return state;
}

void updateDriveRedirectState(const rdpSettings* settings, USBManager* manager)
{
    if (!settings || !manager)
        return;
    const DriveRedirectState state = computeDriveRedirectState(settings);
    manager->setDiskRedirectState(state.wildcard, state.paths);
    zarn::log::info("rdp/post-connect", "disk redirect state: wildcard={} explicit_paths={}", state.wildcard,
                    state.paths.size());
}

void updateDriveRedirectState(const rdpSettings* settings)
{
    updateDriveRedirectState(settings, g_usbManager.get());
}
