// Pre-connect on a real FreeRDP instance and context: what the command line, the window and the
// fixed choices of this client turn into, first connection and reconnects alike.
#include "test-support.h"

#include "session/client.h"
#include "session/globals.h"
#include "session/session.h"
#include "view/rdpviewitem.h"

#include <QQuickWindow>

#include <freerdp/channels/disp.h>
#include <freerdp/client.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/event.h>
#include <freerdp/settings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string dynamic_channel_args(rdpSettings* settings, const char* name)
{
    const ADDIN_ARGV* args = freerdp_dynamic_channel_collection_find(settings, name);
    if (args == nullptr)
        return "<none>";
    std::string joined;
    for (int i = 0; i < args->argc; ++i)
        joined += (i ? " " : "") + std::string(args->argv[i]);
    return joined;
}

// Lists the filesystem devices in DeviceArray, in array order, as name and path pairs; other
// device types are skipped, and a null name or path becomes an empty string so the pairs can be
// compared with ==.
std::vector<std::pair<std::string, std::string>> drives(rdpSettings* settings)
{
    std::vector<std::pair<std::string, std::string>> out;
    const UINT32 count = freerdp_settings_get_uint32(settings, FreeRDP_DeviceCount);
    for (UINT32 i = 0; i < count; ++i) {
        const auto* dev = static_cast<const RDPDR_DEVICE*>(
            freerdp_settings_get_pointer_array(settings, FreeRDP_DeviceArray, i));
        if (dev != nullptr && dev->Type == RDPDR_DTYP_FILESYSTEM) {
            const auto* drive = reinterpret_cast<const RDPDR_DRIVE*>(dev);
            out.emplace_back(drive->device.Name ? drive->device.Name : "",
                             drive->Path ? drive->Path : "");
        }
    }
    return out;
}

// Runs my_pre_connect with fresh client state for each test and the view item pointer cleared, so
// a test uses a window only by setting g_rdpViewItem itself.
class PreConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rdpViewItem = nullptr;
        g_client = std::make_shared<zarn::client_t>();
        // No audio server unless a test provides one.
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::unsetenv("PULSE_SERVER");
    }
    void TearDown() override
    {
        // A test's ItemInWindow is already destroyed by now, so the pointer is cleared before the
        // next test can reach it.
        g_rdpViewItem = nullptr;
        g_client.reset();
    }

    // Only the path is used; this fixture does not create the directory.
    std::string runtime = std::filesystem::temp_directory_path() / "zarn-preconnect-no-pulse";
    // One instance per test: tests that call my_pre_connect several times reuse it, which is how a
    // reconnect is exercised on settings that the first call already filled.
    Instance rdp;
};

// A view item of the given logical size in a (never shown) window.
struct ItemInWindow {
    // Declared before item, so the window, and with it the content item, is built before item is
    // created as its child.
    QQuickWindow window;
    RdpViewItem* item = new RdpViewItem(window.contentItem());
    // Window and item get the same logical size; fullscreen pre-connect multiplies that size by
    // the window's devicePixelRatio.
    ItemInWindow(int w, int h)
    {
        window.resize(w, h);
        item->setSize(QSizeF(w, h));
    }
};

} // namespace

// Without fullscreen the /size value wins over the 1000x700 window, and both the parsed size and
// the size sent are logged once.
TEST_F(PreConnect, ExplicitSizeWithoutFullscreenIsKept)
{
    use_command_line({"/v:127.0.0.1", "/size:800x600"});
    ItemInWindow view(1000, 700);
    g_rdpViewItem = view.item;
    LogCapture log;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopWidth), 800u);
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopHeight), 600u);
    EXPECT_EQ(log.count(">>> CLI/.rdp provided resolution: 800x600 <<<"), 1);
    EXPECT_EQ(log.count(">>> Sending DesktopWidth=800 DesktopHeight=600 to RDP server <<<"), 1);
}

// With /f the /size:1600x1200 value is dropped and the 800x600 window is sent in device pixels,
// which gives 800x600 at a ratio of 1.
TEST_F(PreConnect, FullscreenDiscardsExplicitSizeForTheWindowInDevicePixels)
{
    use_command_line({"/v:127.0.0.1", "/size:1600x1200", "/f"});
    ItemInWindow view(800, 600);
    g_rdpViewItem = view.item;
    const double dpr = view.window.devicePixelRatio();
    // Run once more under QT_SCALE_FACTOR=1.5 (see CMakeLists) for 1200x900.
    if (const char* scale = std::getenv("QT_SCALE_FACTOR"))
        EXPECT_DOUBLE_EQ(dpr, std::atof(scale));
    LogCapture log;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_TRUE(g_cli_fullscreen);
    EXPECT_EQ(log.count(">>> /f present: ignoring .rdp resolution, will use window size <<<"), 1);
    const auto w = static_cast<UINT32>(std::lround(800 * dpr));
    const auto h = static_cast<UINT32>(std::lround(600 * dpr));
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopWidth), w);
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopHeight), h);
}

// +f sets fullscreen like /f; g_cli_width stays 0 because no /size was given, and the width comes
// from the 900-wide window.
TEST_F(PreConnect, PlusFIsFullscreenToo)
{
    use_command_line({"/v:127.0.0.1", "+f"});
    ItemInWindow view(900, 640);
    g_rdpViewItem = view.item;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_TRUE(g_cli_fullscreen);
    EXPECT_EQ(g_cli_width, 0u);
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopWidth),
              static_cast<UINT32>(std::lround(900 * view.window.devicePixelRatio())));
}

// Without /size or /f the window's 1000x700 is not used, and 1024x768 is the size the settings
// already hold.
TEST_F(PreConnect, NoSizeAndNoFullscreenKeepsTheLibraryDefault)
{
    use_command_line({"/v:127.0.0.1"});
    ItemInWindow view(1000, 700);
    g_rdpViewItem = view.item;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopWidth), 1024u);
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopHeight), 768u);
}

// SetUp leaves g_rdpViewItem null, so under /f the size falls back to g_client's 1366x777, which
// is passed on unchanged.
TEST_F(PreConnect, WithoutWindowTheClientContextSizeIsUsed)
{
    use_command_line({"/v:127.0.0.1", "/f"});
    g_client->width = 1366;
    g_client->height = 777;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopWidth), 1366u);
    EXPECT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_DesktopHeight), 777u);
}

// /size:1280x720 yields a single monitor definition at the origin that matches the desktop size,
// marked primary, with no physical size or orientation and both scale factors at 100.
TEST_F(PreConnect, OneMonitorOfTheChosenSize)
{
    use_command_line({"/v:127.0.0.1", "/size:1280x720"});
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    ASSERT_EQ(freerdp_settings_get_uint32(rdp.settings(), FreeRDP_MonitorCount), 1u);
    const auto* m = static_cast<const rdpMonitor*>(
        freerdp_settings_get_pointer_array(rdp.settings(), FreeRDP_MonitorDefArray, 0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 0);
    EXPECT_EQ(m->y, 0);
    EXPECT_EQ(m->width, 1280);
    EXPECT_EQ(m->height, 720);
    EXPECT_EQ(m->is_primary, 1u);
    EXPECT_EQ(m->orig_screen, 0u);
    EXPECT_EQ(m->attributes.physicalWidth, 0u);
    EXPECT_EQ(m->attributes.physicalHeight, 0u);
    EXPECT_EQ(m->attributes.orientation, 0u);
    EXPECT_EQ(m->attributes.desktopScaleFactor, 100u);
    EXPECT_EQ(m->attributes.deviceScaleFactor, 100u);
}

// The command line asks for -gfx, /bpp:16 and -compression, yet pre-connect still sets 32-bit
// colour, the graphics pipeline with H.264 and AVC444, and compression: these settings are fixed.
TEST_F(PreConnect, FixedSettings)
{
    use_command_line({"/v:127.0.0.1", "-gfx", "/bpp:16", "-compression"});
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    rdpSettings* s = rdp.settings();
    EXPECT_EQ(freerdp_settings_get_uint32(s, FreeRDP_ColorDepth), 32u);
    EXPECT_FALSE(freerdp_settings_get_bool(s, FreeRDP_DeactivateClientDecoding));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_CompressionEnabled));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_NetworkAutoDetect));
    EXPECT_FALSE(freerdp_settings_get_bool(s, FreeRDP_SupportHeartbeatPdu));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_SupportMultitransport));
    // Milliseconds: long enough for a server that is not on this machine.
    EXPECT_EQ(freerdp_settings_get_uint32(s, FreeRDP_TcpConnectTimeout), 5000u);
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_DeviceRedirection));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_SupportGraphicsPipeline));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_GfxThinClient));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_GfxH264));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_GfxAVC444));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_GfxAVC444v2));
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_FrameMarkerCommandEnabled));
    EXPECT_EQ(freerdp_settings_get_uint32(s, FreeRDP_FrameAcknowledge), 2u);
    EXPECT_TRUE(freerdp_settings_get_bool(s, FreeRDP_AllowFontSmoothing));
}

// The expected outcome depends on whether this FreeRDP build can load the rdpecam dynamic add-in:
// if it can, the channel is registered for all devices and logged; if not, no channel is
// registered and one failure line is logged.
TEST_F(PreConnect, CameraIsRequestedOnlyWhenThisFreeRdpHasIt)
{
    use_command_line({"/v:127.0.0.1"});
    LogCapture log;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    const bool built_in = freerdp_load_channel_addin_entry("rdpecam", nullptr, nullptr,
                                                           FREERDP_ADDIN_CHANNEL_DYNAMIC) != nullptr;
    if (built_in) {
        EXPECT_EQ(dynamic_channel_args(rdp.settings(), "rdpecam"), "rdpecam device:*");
        EXPECT_EQ(log.count("camera redirect enabled (all devices)"), 1);
    } else {
        EXPECT_EQ(dynamic_channel_args(rdp.settings(), "rdpecam"), "<none>");
        EXPECT_EQ(log.count("camera redirect failed"), 1);
    }
}

// With PULSE_SERVER unset and XDG_RUNTIME_DIR on the fixture's path, pre-connect adds no audin
// channel, leaves AudioCapture off and logs the failure once.
TEST_F(PreConnect, MicrophoneFollowsTheAudioServer)
{
    use_command_line({"/v:127.0.0.1"});
    {
        LogCapture log;
        ASSERT_TRUE(my_pre_connect(rdp.get()));
        EXPECT_EQ(dynamic_channel_args(rdp.settings(), "audin"), "<none>");
        EXPECT_FALSE(freerdp_settings_get_bool(rdp.settings(), FreeRDP_AudioCapture));
        EXPECT_EQ(log.count("microphone redirect failed"), 1);
    }
    ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    {
        LogCapture log;
        ASSERT_TRUE(my_pre_connect(rdp.get()));
        // PULSE_SERVER names a socket this test never creates, yet on the same instance audin is
        // added with sys:pulse and AudioCapture is turned on.
        EXPECT_EQ(dynamic_channel_args(rdp.settings(), "audin"), "audin sys:pulse");
        EXPECT_TRUE(freerdp_settings_get_bool(rdp.settings(), FreeRDP_AudioCapture));
        EXPECT_EQ(log.count("microphone redirect enabled (PulseAudio)"), 1);
    }
}

// Each case uses a fresh instance. When /usb: is repeated, the first value is saved, so
// id:1234:abcd wins over auto; urbdrc requested through /dvc: with no /usb: saves device:*; with
// no USB argument nothing is enabled and the saved value is empty.
TEST_F(PreConnect, UsbValueIsSaved)
{
    struct Case {
        std::vector<std::string> args;
        bool enabled;
        std::string saved;
    };
    const Case cases[] = {
        {{"/v:127.0.0.1", "/usb:auto"}, true, "auto"},
        {{"/v:127.0.0.1", "/usb:id:1234:abcd", "/usb:auto"}, true, "id:1234:abcd"},
        // Requested without a /usb: argument: every device.
        {{"/v:127.0.0.1", "/dvc:urbdrc,auto"}, true, "device:*"},
        {{"/v:127.0.0.1"}, false, ""},
    };
    for (const Case& c : cases) {
        Instance fresh;
        use_command_line(c.args);
        ASSERT_TRUE(my_pre_connect(fresh.get())) << c.args.back();
        EXPECT_EQ(g_usb_cli_enabled, c.enabled) << c.args.back();
        EXPECT_EQ(g_saved_usb_value, c.saved) << c.args.back();
    }
}

// The first pre-connect saves each /drive: value as given, "name,path", and registers the drives;
// the second, on the same settings, rebuilds them from the saved values and logs each one, and the
// list still holds two drives, not four.
TEST_F(PreConnect, DrivesAreRestoredOnReconnect)
{
    use_command_line({"/v:127.0.0.1", "/drive:home,/tmp", "/drive:data,/var/tmp"});
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    using Drives = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(g_saved_drive_args, (std::vector<std::string>{"home,/tmp", "data,/var/tmp"}));
    EXPECT_EQ(drives(rdp.settings()), (Drives{{"home", "/tmp"}, {"data", "/var/tmp"}}));

    LogCapture log;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_EQ(drives(rdp.settings()), (Drives{{"home", "/tmp"}, {"data", "/var/tmp"}}));
    EXPECT_EQ(log.count("restored drive home -> /tmp"), 1);
    EXPECT_EQ(log.count("restored drive data -> /var/tmp"), 1);
}

// Saved entries with no comma, an empty name or an empty path are each logged once and skipped,
// three in all; the valid ones are registered in order.
TEST_F(PreConnect, InvalidSavedDriveValuesAreSkipped)
{
    use_command_line({"/v:127.0.0.1"});
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    // What a reconnect finds saved from the command line.
    // Only the first comma separates; the path may hold more.
    const std::filesystem::path comma_dir =
        std::filesystem::temp_directory_path() / ("zarn-drive,test-" + std::to_string(::getpid()));
    // The directory with a comma in its name exists during the pre-connect and is removed right
    // after it.
    std::filesystem::create_directories(comma_dir);
    g_saved_drive_args = {"home,/tmp", "bad", ",/lead", "trail,", "x," + comma_dir.string()};
    LogCapture log;
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    std::filesystem::remove(comma_dir);
    using Drives = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(drives(rdp.settings()), (Drives{{"home", "/tmp"}, {"x", comma_dir.string()}}));
    EXPECT_EQ(log.count("invalid saved drive arg: bad"), 1);
    EXPECT_EQ(log.count("invalid saved drive arg: ,/lead"), 1);
    EXPECT_EQ(log.count("invalid saved drive arg: trail,"), 1);
    EXPECT_EQ(log.count("invalid saved drive arg"), 3);
}

// Each case runs pre-connect three times on one fresh instance: /clipboard:use-selection:PRIMARY
// or +clipboard turns redirection on, no option or -clipboard leaves it off, and every later
// attempt keeps the first result.
TEST_F(PreConnect, ClipboardDecisionOfTheFirstParseHoldsForReconnects)
{
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    const Case cases[] = {
        {{"/v:127.0.0.1", "/clipboard:use-selection:PRIMARY"}, true},
        {{"/v:127.0.0.1", "+clipboard"}, true},
        {{"/v:127.0.0.1"}, false},
        {{"/v:127.0.0.1", "-clipboard"}, false},
    };
    for (const Case& c : cases) {
        Instance fresh;
        use_command_line(c.args);
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(my_pre_connect(fresh.get()));
            EXPECT_EQ(freerdp_settings_get_bool(fresh.settings(), FreeRDP_RedirectClipboard),
                      c.expected)
                << c.args.back() << " attempt " << attempt;
        }
    }
}

// A rejected option fails every attempt, not only the first: g_cli_parsed stays false and each
// attempt logs the parse failure once.
TEST_F(PreConnect, ParseFailureFailsEveryAttempt)
{
    use_command_line({"/v:127.0.0.1", "/no-such-option:1"});
    for (int attempt = 0; attempt < 3; ++attempt) {
        LogCapture log;
        EXPECT_FALSE(my_pre_connect(rdp.get()));
        EXPECT_FALSE(g_cli_parsed);
        EXPECT_EQ(log.count("command-line parsing failed (status="), 1);
    }
}

// After three pre-connects on one instance, publishing one ChannelConnected event for the display
// control channel must produce one log line, so the handlers are subscribed once and not once per
// pre-connect.
TEST_F(PreConnect, ChannelEventsReachTheHandlersOncePerEventAcrossReconnects)
{
    use_command_line({"/v:127.0.0.1"});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(my_pre_connect(rdp.get()));
    // Cleared so the handler takes its first-time path and stores the event's pInterface in
    // g_dispContext.
    g_dispContext = nullptr;
    LogCapture log;
    int fake_interface = 0;
    ChannelConnectedEventArgs e = {};
    EventArgsInit(&e, "test");
    e.name = DISP_DVC_CHANNEL_NAME;
    e.pInterface = &fake_interface;
    PubSub_OnChannelConnected(rdp.context()->pubSub, rdp.context(), &e);
    EXPECT_EQ(log.count("connected name=Microsoft::Windows::RDS::DisplayControl"), 1);
    EXPECT_EQ(log.count("disp channel connected (first time)"), 1);
    EXPECT_EQ(log.count("re-connected"), 0);
    EXPECT_EQ(static_cast<void*>(g_dispContext), static_cast<void*>(&fake_interface));
    // Cleared again because it points at a local that ends with this test.
    g_dispContext = nullptr;
}

// Both tags are made noisier first; pre-connect then sets each of them to WARN.
TEST_F(PreConnect, WlogTagsAreQuietened)
{
    use_command_line({"/v:127.0.0.1"});
    WLog_SetLogLevel(WLog_Get("com.freerdp.core.nego"), WLOG_TRACE);
    WLog_SetLogLevel(WLog_Get("com.freerdp.channels.audin.client.pulse"), WLOG_DEBUG);
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_EQ(WLog_GetLogLevel(WLog_Get("com.freerdp.core.nego")), WLOG_WARN);
    EXPECT_EQ(WLog_GetLogLevel(WLog_Get("com.freerdp.channels.audin.client.pulse")), WLOG_WARN);
}

// use_command_line keeps an unmasked copy in g_cli_argv, program name first and null-terminated,
// and that copy is what pre-connect parses.
TEST(CommandLine, CredentialValuesAreMaskedButKeptForTheParser)
{
    use_command_line({"/v:127.0.0.1", "/u:alice", "/p:s3cret:x", "/gp:gwpass", "/gat:token",
                      "/pth:hash", "/port-ish:1", "--p", "posix", "/parent-window:7"});
    // The visible argv was rewritten in place; the saved copy still holds every value.
    const std::vector<std::string> kept = {"zarn-client", "/v:127.0.0.1", "/u:alice",
                                           "/p:s3cret:x", "/gp:gwpass", "/gat:token",
                                           "/pth:hash", "/port-ish:1", "--p", "posix",
                                           "/parent-window:7"};
    ASSERT_EQ(g_cli_argc, static_cast<int>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(std::string(g_cli_argv[i]), kept[i]);
    EXPECT_EQ(g_cli_argv[kept.size()], nullptr);

    struct Case {
        const char* arg;
        bool secret;
    };
    // A value is hidden for /p:, -p:, /gp:, /gat:, /pth: and --p=, and a bare -p marks the next
    // argument; /p alone, /pcb:, /u:, an option whose value contains p:, an argument without a
    // prefix and null are not secret.
    const Case cases[] = {
        {"/p:x", true},       {"-p:x", true},   {"/gp:x", true},          {"/gat:x", true},
        {"/pth:x", true},     {"--p=x", true},  {"-p", true},             {"/p", false},
        {"/u:x", false},      {"/v:p:x", false}, {"/parent-window:1", false}, {"p:x", false},
        {"/pcb:x", false},    {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_credential_argument(c.arg), c.secret) << (c.arg ? c.arg : "null");
}

// Masking keeps the option prefix and replaces each value character with a star, so topsecret
// becomes nine stars and gw two; after -p the whole next argument, dash, becomes four stars.
TEST(CommandLine, VisibleArgumentsShowNoSecret)
{
    std::vector<std::string> args = {"zarn-client", "/v:h", "/p:topsecret", "/gp:gw", "-p", "dash",
                                     "/u:bob"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Rewrites argv in place while the saved copy in g_cli_argv keeps the original text.
    save_and_hide_command_line(static_cast<int>(args.size()), argv.data());
    EXPECT_STREQ(argv[2], "/p:*********");
    EXPECT_STREQ(argv[3], "/gp:**");
    EXPECT_STREQ(argv[4], "-p");
    EXPECT_STREQ(argv[5], "****");
    EXPECT_STREQ(argv[6], "/u:bob");
    EXPECT_STREQ(g_cli_argv[2], "/p:topsecret");
    EXPECT_STREQ(g_cli_argv[5], "dash");
}

// The password reaches FreeRDP_Password intact; index 3 of the saved copy is /p:s3cret, after the
// program name, /v: and /u:.
TEST_F(PreConnect, PasswordReachesTheSettingsFromTheSavedCopy)
{
    use_command_line({"/v:127.0.0.1", "/u:alice", "/p:s3cret"});
    ASSERT_TRUE(my_pre_connect(rdp.get()));
    EXPECT_STREQ(freerdp_settings_get_string(rdp.settings(), FreeRDP_Password), "s3cret");
    // Whatever the parser did to its arguments, the saved command line is intact.
    EXPECT_STREQ(g_cli_argv[3], "/p:s3cret");
}
