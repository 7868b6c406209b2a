// The session globals the USB sources refer to, without the rest of the
// session core (which this build leaves out).
#include "session/globals.h"
#include "usb/usb-manager.h"

std::atomic<bool> g_reconnectRequested{false};
std::unique_ptr<USBManager> g_usbManager;
