// Entry points of the session core: start and stop of the session thread and the FreeRDP
// callbacks it installs.
#pragma once

#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/types.h>
#include <winpr/wtypes.h>

#include <string>
#include <vector>

// GUI thread: begins the session once the scene's window exists.
void start_rdp_connection();
// GUI thread: asks the session thread to end and waits for it.
void stop();
// Body of the session thread.
void rdp_loop_thread();

// Program entry after the command line was saved: builds the application and the scene from
// `scene`, runs the event loop and stops the session. Returns the process exit status.
int run_client(int argc, char** argv, const char* scene);

// Makes FreeRDP find the channel add-ins built into its client library, through our provider.
void install_addin_provider();
PVIRTUALCHANNELENTRY zarn_addin_provider(LPCSTR name, LPCSTR subsystem, LPCSTR type, DWORD flags);

// Keeps the process's real argument vector for the parser (g_cli_argc/g_cli_argv) and masks
// credential values in the visible one, so other local users cannot read them from the
// process list.
void save_and_hide_command_line(int argc, char** argv);
// True for an argument whose value is a secret (/p:, /gp:, /gat:, /pth:, with any sigil).
[[nodiscard]] bool is_credential_argument(const char* arg);

BOOL my_pre_connect(freerdp* instance);
BOOL my_post_connect(freerdp* instance);
BOOL my_load_channels(freerdp* instance);
// Frees the GDI of the connection that just ended; the next post-connect makes a new one.
void my_post_disconnect(freerdp* instance);

BOOL noop_begin_paint(rdpContext* context);
BOOL noop_end_paint(rdpContext* context);
BOOL noop_desktop_resize(rdpContext* context);
BOOL noop_palette_update(rdpContext* context, const PALETTE_UPDATE* palette);
BOOL noop_play_sound(rdpContext* context, const PLAY_SOUND_UPDATE* play_sound);
BOOL noop_keyboard_set_indicators(rdpContext* context, UINT16 led_flags);
BOOL noop_keyboard_set_ime_status(rdpContext* context, UINT16 imeId, UINT32 imeState,
                                  UINT32 imeConvMode);

[[nodiscard]] RECTANGLE_16 scale_frame(rdpContext* context, const RECTANGLE_16& rect);

void zarn_channel_connected_callback(void* context, const ChannelConnectedEventArgs* e);
void zarn_channel_disconnected_callback(void* context, const ChannelDisconnectedEventArgs* e);
