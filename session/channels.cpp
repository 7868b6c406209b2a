// Channel wiring: FreeRDP loads the add-ins; the program keeps the channel contexts it needs.
#include "session/globals.h"
#include "session/log.h"
#include "session/session.h"

#include <freerdp/client.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/client/rdpgfx.h>
#include <freerdp/settings.h>

#include <cstring>

// Loads the add-ins named by the settings into the channel manager, then logs each channel
// definition; it returns FALSE when a needed pointer is missing or the load fails, and TRUE
// otherwise, whatever the channel count.
BOOL my_load_channels(freerdp* instance)
{
    if (instance == nullptr || instance->context == nullptr ||
        instance->context->channels == nullptr || instance->context->settings == nullptr)
        return FALSE;
    rdpSettings* settings = instance->context->settings;
    if (!freerdp_client_load_addins(instance->context->channels, settings)) {
        zarn::log::error("channels/load", "freerdp_client_load_addins failed");
        return FALSE;
    }
    const UINT32 count = freerdp_settings_get_uint32(settings, FreeRDP_ChannelCount);
    zarn::log::debug("channel/register", "ChannelDefArray has {} channels", count);
    for (UINT32 i = 0; i < count; ++i) {
        const auto* def = static_cast<const CHANNEL_DEF*>(
            freerdp_settings_get_pointer_array(settings, FreeRDP_ChannelDefArray, i));
        if (def == nullptr)
            continue;
        // The name field is a fixed array that need not end in a NUL, so strnlen keeps the read
        // inside its size.
        const std::string name(def->name, strnlen(def->name, sizeof(def->name)));
        zarn::log::debug("channel/register", "  channel[{}]={} options=0x{:08x}", i, name,
                         def->options);
    }
    return TRUE;
}

// Runs on every channel connect: FreeRDP's own handler runs first, then the GFX and
// display-control interfaces are kept in globals for the rest of the program.
void zarn_channel_connected_callback(void* context, const ChannelConnectedEventArgs* e)
{
    zarn::log::info("channel/connect", "connected name={} interface={}", e->name, e->pInterface);
    freerdp_client_OnChannelConnectedEventHandler(context, e);

    // Only the first GFX connection is kept; a later one leaves the saved context as it is.
    if (g_gfxContext == nullptr && std::strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0) {
        g_gfxContext = static_cast<RdpgfxClientContext*>(e->pInterface);
        zarn::log::info("gfx/init", "GFX context saved");
    }
    if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
        if (g_dispContext != nullptr)
            zarn::log::debug("disp/init", "disp channel re-connected (overwriting old context)");
        else
            zarn::log::debug("disp/init", "disp channel connected (first time)");
        // Unlike GFX, a display-control reconnect replaces the saved context.
        g_dispContext = static_cast<DispClientContext*>(e->pInterface);
        zarn::log::warn("disp/init", ">>> display control context saved <<<");
    }
}

// Only forwards to FreeRDP's handler; the saved GFX and display contexts stay as they are.
void zarn_channel_disconnected_callback(void* context, const ChannelDisconnectedEventArgs* e)
{
    freerdp_client_OnChannelDisconnectedEventHandler(context, e);
}
