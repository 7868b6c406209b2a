// Pre-connect: turns the command line, the window size and the fixed choices of this client into
// the connection's settings. Runs on the session thread before every connection attempt, the
// first one and every reconnect.
#include "session/client.h"
#include "session/globals.h"
#include "session/log.h"
#include "session/session.h"
#include "usb/usb-manager.h"
#include "view/rdpviewitem.h"

#include <freerdp/addin.h>
#include <freerdp/client.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/event.h>
#include <freerdp/settings.h>
#include <winpr/cmdline.h>
#include <winpr/wlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Set only after the first successful parse. From then on pre-connect never parses again and
// reuses what scan_command_line saved, because each attempt starts from emptied device and channel
// collections.
bool g_cli_parsed = false;
// True when any argument after the program name is exactly "/f" or "+f". In that case the window
// size wins over any resolution from the command line or an .rdp file.
bool g_cli_fullscreen = false;
// Resolution read back from the settings right after the first parse. A zero in either dimension
// means there is none, and apply_desktop_size then looks at the window instead.
std::uint32_t g_cli_width = 0;
std::uint32_t g_cli_height = 0;
// True when the first parse created the urbdrc dynamic channel. Without it apply_usb does nothing,
// whatever the toolbar has selected.
bool g_usb_cli_enabled = false;
// Text after the first "/usb:" argument, or "device:*" when urbdrc came from somewhere else, such
// as an .rdp file. apply_usb adds it back when a reconnect has emptied the channel collection.
std::string g_saved_usb_value;
// Every "/drive:" value in command-line order, kept as "name,path" text so restore_drives can
// rebuild the drive devices after the collection is freed.
std::vector<std::string> g_saved_drive_args;
// Clipboard redirection as the first parse left it, including the re-enable for "/clipboard:".
// my_pre_connect writes it back before every attempt.
bool g_cli_clipboard = false;

namespace {

// Log tags lowered to warning level on every pre-connect, which silences their info and debug
// output for transport, negotiation, gateway and microphone capture.
constexpr const char* kQuietTags[] = {
    "com.freerdp.core.transport",      "com.freerdp.core.nego",
    "com.freerdp.core.tcp",            "com.freerdp.core.gateway.tsg",
    "com.freerdp.core.gateway.http",   "com.freerdp.core.gateway.rpc",
    "com.freerdp.core.gateway.rdg",    "com.freerdp.core.gateway.ntlm",
    "com.freerdp.channels.audin.client", "com.freerdp.channels.audin.client.pulse",
};

// Milliseconds; a few milliseconds would fail every server that is not on the same machine.
constexpr UINT32 kTcpConnectTimeoutMs = 5000;

// substr clamps to the argument's length, so "/us" tested against "/usb:" compares "/us" with
// "/usb:" and fails without reading past the end of the argument.
bool starts_with(const char* arg, std::string_view prefix)
{
    return arg != nullptr && std::string_view(arg).substr(0, prefix.size()) == prefix;
}

// The parser gets a throwaway copy: it may rewrite argument text, and a later attempt must see
// the command line as it was given.
int parse_command_line(rdpSettings* settings)
{
    // The strings own the copied text. argv only points into them, so it must not outlive this
    // function. The trailing null keeps the array shaped like a real argv.
    std::vector<std::string> copy(g_cli_argv, g_cli_argv + g_cli_argc);
    std::vector<char*> argv;
    for (std::string& s : copy)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // FALSE is the parser's allow-unknown flag, so an option FreeRDP does not know makes the parse
    // fail instead of being skipped.
    const int status =
        freerdp_client_settings_parse_command_line(settings, g_cli_argc, argv.data(), FALSE);
    // Only a negative status counts as failure here. The status printer gets the same copied
    // vector, so its messages refer to the arguments exactly as they were parsed.
    if (status < 0) {
        zarn::log::error("rdp/pre-connect", "command-line parsing failed (status={})", status);
        freerdp_client_settings_command_line_status_print(settings, status, g_cli_argc,
                                                          argv.data());
    }
    return status;
}

// Runs once, right after the first successful parse. It copies into the globals everything later
// attempts need, because they do not parse again: the fullscreen flag, the resolution, the USB
// value, the drives, and the clipboard re-enable.
void scan_command_line(rdpSettings* settings)
{
    g_cli_fullscreen = false;
    // Starts at 1 to skip the program name. The match is exact, so "/f:x" does not count. The flag
    // is cleared first, so one argument is enough to set it.
    for (int i = 1; i < g_cli_argc; ++i) {
        const char* arg = g_cli_argv[i];
        if (arg == nullptr)
            continue;
        if (std::strcmp(arg, "/f") == 0 || std::strcmp(arg, "+f") == 0) {
            g_cli_fullscreen = true;
            break;
        }
    }

    // These are the values the parse stored. They are read here, before apply_desktop_size
    // overwrites the same settings.
    g_cli_width = freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth);
    g_cli_height = freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight);
    if (g_cli_width != 0 && g_cli_height != 0)
        zarn::log::warn("rdp/pre-connect", ">>> CLI/.rdp provided resolution: {}x{} <<<",
                        g_cli_width, g_cli_height);
    // Example: "/f /size:1920x1080" clears both to 0, so the desktop takes the window's size. A
    // half-given size such as 1920x0 is cleared too.
    if (g_cli_fullscreen && (g_cli_width != 0 || g_cli_height != 0)) {
        zarn::log::warn("rdp/pre-connect",
                        ">>> /f present: ignoring .rdp resolution, will use window size <<<");
        g_cli_width = 0;
        g_cli_height = 0;
    }

    // The channel exists at this point only if the parse added it, either from "/usb:" or from an
    // .rdp setting.
    g_usb_cli_enabled = freerdp_dynamic_channel_collection_find(settings, "urbdrc") != nullptr;
    if (g_usb_cli_enabled) {
        zarn::log::info("rdp/pre-connect", "USB redirect enabled by CLI/.rdp file");
        g_saved_usb_value.clear();
        // Only the first "/usb:" argument is kept. When urbdrc came from elsewhere, the loop finds
        // nothing and the default below fills in "device:*".
        for (int i = 1; i < g_cli_argc; ++i) {
            if (starts_with(g_cli_argv[i], "/usb:")) {
                g_saved_usb_value = g_cli_argv[i] + std::strlen("/usb:");
                break;
            }
        }
        if (g_saved_usb_value.empty())
            g_saved_usb_value = "device:*";
    }

    // Every "/drive:" argument is kept in order. For example, "/drive:home,/home/u" is stored as
    // "home,/home/u".
    g_saved_drive_args.clear();
    for (int i = 1; i < g_cli_argc; ++i) {
        if (starts_with(g_cli_argv[i], "/drive:"))
            g_saved_drive_args.emplace_back(g_cli_argv[i] + std::strlen("/drive:"));
    }

    // When the parse left clipboard redirection off but a "/clipboard:" sub-option argument is
    // present, redirection is switched back on. This happens before my_pre_connect captures
    // g_cli_clipboard, so the re-enable also holds on reconnects.
    if (!freerdp_settings_get_bool(settings, FreeRDP_RedirectClipboard)) {
        for (int i = 1; i < g_cli_argc; ++i) {
            if (starts_with(g_cli_argv[i], "/clipboard:")) {
                freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, TRUE);
                zarn::log::info("rdp/pre-connect", "clipboard re-enabled for /clipboard: sub-option");
                break;
            }
        }
    }
}

// Does nothing when no drive was saved, or when a filesystem device already exists. That is the
// case right after the first parse, which added the drives itself. After a reconnect has freed the
// collection, it adds each saved drive again.
void restore_drives(rdpSettings* settings)
{
    if (g_saved_drive_args.empty() ||
        freerdp_device_collection_find_type(settings, RDPDR_DTYP_FILESYSTEM) != nullptr)
        return;
    for (const std::string& value : g_saved_drive_args) {
        // Splits at the first comma: "data,/mnt/a,b" gives name "data" and path "/mnt/a,b".
        // Entries are skipped when there is no comma, when the name is empty (leading comma) or
        // when the path is empty (trailing comma).
        const std::size_t comma = value.find(',');
        if (comma == std::string::npos || comma == 0 || comma + 1 == value.size()) {
            zarn::log::warn("rdp/pre-connect", "invalid saved drive arg: {}", value);
            continue;
        }
        const std::string name = value.substr(0, comma);
        const std::string path = value.substr(comma + 1);
        // Same three-argument shape the parser builds for a drive device: the type, then the name,
        // then the path.
        const char* params[] = {"drive", name.c_str(), path.c_str()};
        if (freerdp_client_add_device_channel(settings, 3, params))
            zarn::log::info("rdp/pre-connect", "restored drive {} -> {}", name, path);
        else
            zarn::log::error("rdp/pre-connect", "restore drive {} -> {} failed", name, path);
    }
}

// Picks the desktop size in priority order. First comes the command-line resolution, unless /f
// cleared it. Then the window size in physical pixels, then g_client's size, and last 1024x768. It
// writes both the desktop size and a single-monitor layout of that size.
void apply_desktop_size(rdpSettings* settings)
{
    std::uint32_t w = g_cli_width;
    std::uint32_t h = g_cli_height;
    // The window is consulted whenever either dimension is zero, so a resolution with only one
    // dimension given is replaced in full.
    if ((w == 0 || h == 0) && g_rdpViewItem != nullptr) {
        const RdpViewItem::SizeSnapshot s = g_rdpViewItem->sizeSnapshot();
        if (s.hasWindow) {
            // The logical size is multiplied by the device pixel ratio and rounded: an 800x600
            // item at a ratio of 1.25 gives 1000x750. The clamp at 0 stops a negative result from
            // wrapping when cast to unsigned.
            w = static_cast<std::uint32_t>(std::max(0L, std::lround(s.width * s.devicePixelRatio)));
            h = static_cast<std::uint32_t>(
                std::max(0L, std::lround(s.height * s.devicePixelRatio)));
            zarn::log::warn("rdp/pre-connect", ">>> pre-connect: item={}x{} dpr={} phys={}x{} <<<",
                            s.width, s.height, s.devicePixelRatio, w, h);
        }
    }
    // start_rdp_connection leaves g_client at 1024x768, or at the window's physical size when that
    // was at least 640x480.
    if ((w == 0 || h == 0) && g_client != nullptr) {
        w = g_client->width;
        h = g_client->height;
    }
    if (w == 0 || h == 0) {
        w = 1024;
        h = 768;
    }
    zarn::log::warn("rdp/display", ">>> Sending DesktopWidth={} DesktopHeight={} to RDP server <<<",
                    w, h);
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, w);
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, h);

    // The monitor starts at the origin and covers the whole desktop, with both scale factors at
    // 100 percent.
    rdpMonitor monitor = {};
    monitor.x = 0;
    monitor.y = 0;
    monitor.width = static_cast<INT32>(w);
    monitor.height = static_cast<INT32>(h);
    monitor.is_primary = 1;
    monitor.orig_screen = 0;
    monitor.attributes.physicalWidth = 0;
    monitor.attributes.physicalHeight = 0;
    monitor.attributes.orientation = 0;
    monitor.attributes.desktopScaleFactor = 100;
    monitor.attributes.deviceScaleFactor = 100;
    // One monitor, so the array is sorted (primary first) as it stands.
    freerdp_settings_set_pointer_len(settings, FreeRDP_MonitorDefArray, &monitor, 1);
    // The count must match the one-element array stored just above.
    freerdp_settings_set_uint32(settings, FreeRDP_MonitorCount, 1);
    zarn::log::warn("rdp/display", ">>> Set monitor layout: {}x{} is_primary=1 <<<", w, h);
}

// "id:vvvv:pppp#..." or, when a selected vendor:product pair is shared, "addr:bb:dd#...".
std::string usb_device_argument(const std::vector<USBManager::SelectedDevice>& devices,
                                bool by_address)
{
    // The fields are zero-padded hex. Two devices 046d:c52b and 0781:5581 give
    // "id:046d:c52b#0781:5581". Bus 1 with address 5 by address gives "addr:01:05".
    std::string arg = by_address ? "addr:" : "id:";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const USBManager::SelectedDevice& d = devices[i];
        if (i != 0)
            arg += '#';
        arg += by_address ? fmt::format("{:02x}:{:02x}", d.busNumber, d.deviceAddress)
                          : fmt::format("{:04x}:{:04x}", d.vendorId, d.productId);
    }
    return arg;
}

// Acts only when the command line enabled urbdrc. With nothing selected in the toolbar, it keeps
// or restores the command line's device list. With a selection, that selection replaces the list.
void apply_usb(rdpSettings* settings)
{
    if (!g_usb_cli_enabled) {
        zarn::log::debug("rdp/pre-connect",
                         "USB redirect not enabled via CLI/.rdp, skip toolbar selection");
        return;
    }
    if (!g_usbManager) {
        zarn::log::debug("rdp/pre-connect", "USB CLI enabled but no USB manager");
        return;
    }
    const std::vector<USBManager::SelectedDevice> selected = g_usbManager->selectedDevices();
    if (selected.empty()) {
        // On the first connection the parser already added the channel; on a reconnect the
        // collection was emptied and the command line's value is put back.
        if (freerdp_dynamic_channel_collection_find(settings, "urbdrc") != nullptr)
            return;
        if (g_saved_usb_value.empty()) {
            zarn::log::debug("rdp/pre-connect", "USB CLI enabled but no saved value to restore");
            return;
        }
        zarn::log::info("rdp/pre-connect", "restoring USB redirect from saved value: {}",
                        g_saved_usb_value);
        size_t count = 0;
        // The Ex variant puts "urbdrc" first and then splits the saved value at commas, so
        // "device:*" becomes {"urbdrc", "device:*"}. The vector is freed whether or not the add
        // succeeded.
        char** params =
            CommandLineParseCommaSeparatedValuesEx("urbdrc", g_saved_usb_value.c_str(), &count);
        if (params != nullptr) {
            if (!freerdp_client_add_dynamic_channel(settings, count, params))
                zarn::log::warn("rdp/pre-connect", "USB redirect failed for {}", g_saved_usb_value);
            CommandLineParserFree(params);
        }
        return;
    }

    zarn::log::info("rdp/pre-connect", "toolbar has {} device(s) selected, adding via toolbar",
                    selected.size());
    // When true, devices are named by bus and address instead of vendor and product, because two
    // identical devices would otherwise share one id.
    const bool by_address = g_usbManager->selectionNeedsAddr();
    if (by_address)
        zarn::log::warn("rdp/pre-connect", "duplicate VID:PID in selection, switching to addr: mode");
    const std::string arg = usb_device_argument(selected, by_address);
    // The selection replaces whatever device list the command line gave.
    freerdp_client_del_dynamic_channel(settings, "urbdrc");
    const char* params[] = {"urbdrc", arg.c_str()};
    if (freerdp_client_add_dynamic_channel(settings, 2, params))
        zarn::log::info("rdp/pre-connect", "USB redirect enabled for {}", arg);
    else
        zarn::log::warn("rdp/pre-connect", "USB redirect failed for {}", arg);
}

// FreeRDP fails the whole connection when a requested dynamic channel has no add-in, so a
// channel is only requested when this FreeRDP build (or an installed plugin) provides it.
bool dynamic_channel_available(const char* name, const char* subsystem)
{
    // The entry is looked up only to learn whether the add-in exists. A null result means neither
    // the built-in list nor an installed plugin has it.
    return freerdp_load_channel_addin_entry(name, subsystem, nullptr,
                                            FREERDP_ADDIN_CHANNEL_DYNAMIC) != nullptr;
}

// The microphone add-in fails the whole connection when it cannot reach a PulseAudio server
// (PipeWire serves the same socket), so the channel is only requested when one is there.
bool pulse_server_reachable()
{
    // A non-empty PULSE_SERVER is accepted without checking that the server behind it answers.
    if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0')
        return true;
    std::string runtime;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        runtime = dir;
    else
        runtime = "/run/user/" + std::to_string(getuid());
    struct stat st {};
    // Reachable here only means that the native socket path exists and is a socket. Nothing
    // connects to it.
    return stat((runtime + "/pulse/native").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool add_dynamic_channel_if_available(rdpSettings* settings, const char* name,
                                      const char* subsystem, const char* value)
{
    // Returns false without touching the settings when the add-in is missing. The caller logs the
    // outcome either way.
    if (!dynamic_channel_available(name, subsystem))
        return false;
    const char* params[] = {name, value};
    return freerdp_client_add_dynamic_channel(settings, 2, params) != FALSE;
}

} // namespace

// FreeRDP calls this before every connection attempt. The order matters: the collections are
// emptied and the clipboard reset, the first parse and scan run, then drives and size are applied
// from the saved values, then the fixed choices, USB, camera and microphone, and last the event
// subscriptions. It returns FALSE only when the first parse fails.
BOOL my_pre_connect(freerdp* instance)
{
    rdpContext* context = instance->context;
    rdpSettings* settings = context->settings;

    zarn::log::info("rdp/pre-connect", "configuring connection settings");
    for (const char* tag : kQuietTags)
        WLog_SetLogLevel(WLog_Get(tag), WLOG_WARN);

    // Emptying both collections makes each attempt rebuild devices and channels from the saved
    // values, so a reconnect never adds a second copy of a channel.
    freerdp_device_collection_free(settings);
    freerdp_dynamic_channel_collection_free(settings);
    // Clipboard redirection follows what the first parse decided, on every connection.
    freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard,
                              g_cli_parsed ? g_cli_clipboard : FALSE);

    // The parse happens only on the first pre-connect and only when arguments were given. A failed
    // parse leaves g_cli_parsed false, so the next attempt parses again. With no arguments at all,
    // clipboard redirection stays off on every attempt.
    if (!g_cli_parsed && g_cli_argc > 1) {
        if (parse_command_line(settings) < 0)
            return FALSE;
        zarn::log::info("rdp/pre-connect", "command-line arguments parsed successfully");
        g_cli_parsed = true;
        scan_command_line(settings);
        // Captured after the scan, so the "/clipboard:" re-enable is part of the saved value.
        g_cli_clipboard = freerdp_settings_get_bool(settings, FreeRDP_RedirectClipboard);
    }

    // Both read globals the scan filled in, so they must run after it.
    restore_drives(settings);
    apply_desktop_size(settings);

    // Fixed client choices. They are set after the parse, so they override whatever the command
    // line gave for these settings.
    freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
    freerdp_settings_set_bool(settings, FreeRDP_DeactivateClientDecoding, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_CompressionEnabled, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_NetworkAutoDetect, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_SupportHeartbeatPdu, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_SupportMultitransport, TRUE);
    freerdp_settings_set_uint32(settings, FreeRDP_TcpConnectTimeout, kTcpConnectTimeoutMs);
    zarn::log::info("rdp/debug", "TcpConnectTimeout={} SupportMultitransport={}",
                    freerdp_settings_get_uint32(settings, FreeRDP_TcpConnectTimeout),
                    freerdp_settings_get_bool(settings, FreeRDP_SupportMultitransport));
    // Device redirection is turned on, so the drives restored above are offered to the server.
    freerdp_settings_set_bool(settings, FreeRDP_DeviceRedirection, TRUE);

    apply_usb(settings);

    // The camera channel is requested for all devices only when its add-in exists. Otherwise the
    // connection goes on without it and only a warning is logged.
    if (add_dynamic_channel_if_available(settings, "rdpecam", nullptr, "device:*"))
        zarn::log::info("rdp/pre-connect", "camera redirect enabled (all devices)");
    else
        zarn::log::warn("rdp/pre-connect", "camera redirect failed");
    // The && short-circuits, so the add-in is not even looked up when no PulseAudio socket or
    // server is found.
    const bool microphone = pulse_server_reachable() &&
                            add_dynamic_channel_if_available(settings, "audin", "pulse", "sys:pulse");
    if (microphone)
        zarn::log::info("rdp/pre-connect", "microphone redirect enabled (PulseAudio)");
    else
        zarn::log::warn("rdp/pre-connect", "microphone redirect failed");

    // With audio capture on, FreeRDP loads the microphone add-in with whatever back end it finds
    // and drops the whole session when that back end fails; capture follows the channel above.
    freerdp_settings_set_bool(settings, FreeRDP_AudioCapture, microphone ? TRUE : FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_GfxThinClient, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_GfxH264, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_GfxAVC444, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_GfxAVC444v2, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_FrameMarkerCommandEnabled, TRUE);
    freerdp_settings_set_uint32(settings, FreeRDP_FrameAcknowledge, 2);
    freerdp_settings_set_bool(settings, FreeRDP_AllowFontSmoothing, TRUE);

    // Pre-connect runs again on every reconnect with the same event hub: drop the previous
    // subscription first, so each channel event reaches the handlers exactly once.
    PubSub_UnsubscribeChannelConnected(context->pubSub, zarn_channel_connected_callback);
    PubSub_UnsubscribeChannelDisconnected(context->pubSub, zarn_channel_disconnected_callback);
    PubSub_SubscribeChannelConnected(context->pubSub, zarn_channel_connected_callback);
    PubSub_SubscribeChannelDisconnected(context->pubSub, zarn_channel_disconnected_callback);

    zarn::log::info("rdp/pre-connect", "configuration applied");
    return TRUE;
}
