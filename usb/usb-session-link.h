#pragma once

class USBManager;

// Turns the manager's reconnect request into the session thread's reconnect
// flag. The connection is direct: the handler runs on the emitting (GUI)
// thread and only raises the atomic flag the session thread consumes.
void connect_usb_reconnect(USBManager* manager);
