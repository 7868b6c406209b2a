// The USB part of pre-connect, through the real pre-connect callback on a real
// FreeRDP instance and context (no connection is made).
#include "session/globals.h"
#include "session/session.h"
#include "usb-test-support.h"
#include "usb/usb-session-link.h"

#include <freerdp/client/cmdline.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using usbtest::device;

namespace {

using Args = std::vector<std::string>;

// Builds a real FreeRDP instance and context and installs a fresh g_usbManager. It also clears the
// globals that remember the parsed command line, so each test's first my_pre_connect behaves as a
// first connection.
class PreConnectUsb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = freerdp_new();
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(freerdp_context_new(instance));
        g_usbManager = std::make_unique<USBManager>();
        g_cli_parsed = false;
        g_usb_cli_enabled = false;
        // Cleared so that the /usb value captured by a previous test cannot be used as a reconnect
        // fallback here.
        g_saved_usb_value.clear();
        g_saved_drive_args.clear();
    }

    void TearDown() override
    {
        // g_cli_argv points into this fixture's argv vector, which is destroyed with the fixture,
        // so the global is cleared in teardown.
        g_usbManager.reset();
        g_cli_argc = 0;
        g_cli_argv = nullptr;
        g_cli_parsed = false;
        if (instance) {
            freerdp_context_free(instance);
            freerdp_free(instance);
        }
    }

    // storage owns the strings and argv holds pointers into them plus a null terminator, like a
    // program's argv. storage is copied first and not touched again, so those pointers stay valid
    // until the next call.
    void setCommandLine(const Args& args)
    {
        storage = args;
        argv.clear();
        for (std::string& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        g_cli_argc = static_cast<int>(storage.size());
        g_cli_argv = argv.data();
    }

    // The channel's arguments after the program's name for it, or nullopt.
    std::optional<Args> urbdrc() const
    {
        // Looks up the dynamic channel entry named urbdrc in the context's settings. Its argv[0]
        // is the channel name itself.
        const ADDIN_ARGV* channel = freerdp_dynamic_channel_collection_find(instance->context->settings, "urbdrc");
        if (!channel)
            return std::nullopt;
        Args args;
        for (int i = 0; i < channel->argc; ++i)
            args.emplace_back(channel->argv[i]);
        return args;
    }

    // Walks the whole dynamic channel array and counts every urbdrc entry, so a test can show that
    // pre-connect replaced the channel instead of adding a second one.
    int urbdrcCount() const
    {
        const rdpSettings* settings = instance->context->settings;
        const UINT32 count = freerdp_settings_get_uint32(settings, FreeRDP_DynamicChannelCount);
        int found = 0;
        for (UINT32 i = 0; i < count; ++i) {
            const auto* channel = static_cast<const ADDIN_ARGV*>(
                freerdp_settings_get_pointer_array(settings, FreeRDP_DynamicChannelArray, i));
            if (channel && channel->argc > 0 && std::string(channel->argv[0]) == "urbdrc")
                ++found;
        }
        return found;
    }

    freerdp* instance = nullptr;
    Args storage;
    std::vector<char*> argv;
};

const Args kBase{"zarn-client", "/v:127.0.0.1:3389", "/u:user"};

// Appends extra after the base arguments. For example, with({"/usb:auto"}) gives the program name,
// the server, the user and "/usb:auto".
Args with(const Args& extra)
{
    Args all = kBase;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// The two selected devices have distinct vendor/product pairs. They are sent by id, in lowercase
// four-digit hex, joined with "#", and the unselected third device is left out.
TEST_F(PreConnectUsb, SelectionByVendorAndProduct)
{
    setCommandLine(with({"/usb:auto"}));
    g_usbManager->enumerateFrom({device(0x1234, 0xABCD, 1, 4), device(0x0A0B, 0x0001, 1, 5),
                                 device(0x2222, 0x3333, 2, 2)});
    g_usbManager->setDeviceSelected(0, true);
    g_usbManager->setDeviceSelected(1, true);

    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_EQ(urbdrc(), (Args{"urbdrc", "id:1234:abcd#0a0b:0001"}));
    EXPECT_EQ(urbdrcCount(), 1) << "the selection replaces the command line's device list";
}

// Both selected devices share one pair, so they are sent by address as two-digit hex bus:address,
// for example bus 1 address 7 as "01:07".
TEST_F(PreConnectUsb, SelectionByAddressWhenPairIsShared)
{
    setCommandLine(with({"/usb:auto"}));
    g_usbManager->enumerateFrom({device(0x0781, 0x5567, 1, 4), device(0x0781, 0x5567, 1, 7)});
    g_usbManager->setDeviceSelected(0, true);
    g_usbManager->setDeviceSelected(1, true);

    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_EQ(urbdrc(), (Args{"urbdrc", "addr:01:04#01:07"}));
}

TEST_F(PreConnectUsb, EmptySelectionFallsBackToCommandLineValueOnReconnect)
{
    setCommandLine(with({"/usb:auto,id:1234:abcd"}));
    ASSERT_TRUE(my_pre_connect(instance));
    ASSERT_TRUE(urbdrc().has_value()) << "the parser adds the channel on the first connection";
    // The value of the /usb option is saved on the first connection without the "/usb:" prefix.
    EXPECT_EQ(g_saved_usb_value, "auto,id:1234:abcd");

    // Reconnect after an apply with nothing selected: the collection is rebuilt
    // from the saved value.
    g_usbManager->applySelection();
    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_EQ(urbdrc(), (Args{"urbdrc", "auto", "id:1234:abcd"}));
    EXPECT_EQ(urbdrcCount(), 1);

    // A selection made later wins over the saved value; clearing it brings the value back.
    g_usbManager->enumerateFrom({device(0x0A0B, 0x0001, 3, 1)});
    g_usbManager->setDeviceSelected(0, true);
    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_EQ(urbdrc(), (Args{"urbdrc", "id:0a0b:0001"}));
    // An empty selection again falls back to the saved command-line value.
    g_usbManager->clearSelection();
    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_EQ(urbdrc(), (Args{"urbdrc", "auto", "id:1234:abcd"}));
}

// Without /usb on the command line, no channel is added, either on the first connection or on a
// reconnect, whatever is selected.
TEST_F(PreConnectUsb, NothingWhenCommandLineDidNotAskForUsb)
{
    setCommandLine(kBase);
    g_usbManager->enumerateFrom({device(0x1234, 0xABCD, 1, 4)});
    g_usbManager->setDeviceSelected(0, true);
    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_FALSE(urbdrc().has_value());
    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_FALSE(urbdrc().has_value());
}

// With no manager, the channel the command-line parser added stays as it was.
TEST_F(PreConnectUsb, NoManagerLeavesCommandLineChannel)
{
    setCommandLine(with({"/usb:auto"}));
    g_usbManager.reset();
    ASSERT_TRUE(my_pre_connect(instance));
    EXPECT_EQ(urbdrc(), (Args{"urbdrc", "auto"}));
}

TEST(UsbReconnectLink, ApplyRaisesSessionReconnectFlag)
{
    USBManager manager;
    // Wires the manager's reconnect request to the session's g_reconnectRequested flag.
    // exchange(false) below reads the flag and clears it for the next check.
    connect_usb_reconnect(&manager);
    g_reconnectRequested = false;
    manager.applySelection();  // empty selection still asks
    EXPECT_TRUE(g_reconnectRequested.exchange(false));

    manager.enumerateFrom({device(0x1234, 0xABCD, 1, 4)});
    manager.setDeviceSelected(0, true);
    EXPECT_FALSE(g_reconnectRequested.load()) << "only confirming asks for a reconnect";
    manager.applySelection();
    EXPECT_TRUE(g_reconnectRequested.exchange(false));
}

}  // namespace
