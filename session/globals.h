// Process-wide state of the session core. Everything FreeRDP calls back reaches the program
// through these, since FreeRDP's callbacks carry no user pointer of ours.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <freerdp/addin.h>
#include <freerdp/client/disp.h>
#include <freerdp/client/rdpgfx.h>
#include <freerdp/freerdp.h>

class RdpViewItem;
class USBManager;
namespace zarn {
class client_t;
}

// Command line as given to the process. g_cli_argv points at a private copy that still holds
// the credential values; the process's visible argv has them masked.
extern int g_cli_argc;
extern char** g_cli_argv;

extern RdpViewItem* g_rdpViewItem;
extern std::shared_ptr<zarn::client_t> g_client;
// Created by main before the scene; the session thread reads its selection directly.
extern std::unique_ptr<USBManager> g_usbManager;

// Session thread and connection lifecycle.
extern std::unique_ptr<std::thread> g_freerdp_thread;
extern freerdp* g_instance;
extern std::atomic<bool> g_stopped;
extern std::atomic<bool> g_reconnectRequested;
extern FREERDP_LOAD_CHANNEL_ADDIN_ENTRY_FN g_orig_addin_provider;
extern DispClientContext* g_dispContext;
extern RdpgfxClientContext* g_gfxContext;

// What the first successful parse of the command line found; kept for every reconnect.
extern bool g_cli_parsed;
extern bool g_cli_fullscreen;
extern std::uint32_t g_cli_width;
extern std::uint32_t g_cli_height;
extern bool g_usb_cli_enabled;
extern std::string g_saved_usb_value;
extern std::vector<std::string> g_saved_drive_args;
extern bool g_cli_clipboard;
