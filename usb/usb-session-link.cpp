/*
 * Routes the manager's reconnect request into the session's global reconnect flag; a null manager
 * is ignored.
 */
#include "usb/usb-session-link.h"

#include "session/globals.h"
#include "usb/usb-manager.h"

void connect_usb_reconnect(USBManager* manager)
{
    if (!manager)
        return;
    QObject::connect(
        manager, &USBManager::reconnectRequested, manager, [] { g_reconnectRequested.store(true); },
        Qt::DirectConnection);
}
