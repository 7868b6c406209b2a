#pragma once

#include <QList>
#include <QString>

#include <freerdp/settings.h>

class USBManager;

// What the connection shares as drives: everything, and/or these absolute
// local paths (discovery order, duplicates kept).
struct DriveRedirectState
{
    bool wildcard = false;
    QList<QString> paths;
};

// Reads the drive list and the file-system devices of the settings.
[[nodiscard]] DriveRedirectState computeDriveRedirectState(const rdpSettings* settings);

// Session thread, after every successful connection: tells the USB manager
// which local drives the server can already see, so the same storage is not
// offered a second time as a raw USB device. Does nothing without settings
// or without a manager.
void updateDriveRedirectState(const rdpSettings* settings, USBManager* manager);
// The same for the process's USB manager.
void updateDriveRedirectState(const rdpSettings* settings);
