// The session thread: owns the FreeRDP instance from creation to free, connects with a bounded
// number of attempts, runs the event loop and reconnects when the transport fails or when asked.
#include "session/session.h"

#include "session/client.h"
#include "session/globals.h"
#include "session/log.h"
#include "session/pointer.h"
#include "usb/usb-manager.h"
#include "view/rdpviewitem.h"

#include <QMetaObject>
#include <QQuickWindow>
#include <QTimer>

#include <freerdp/client.h>
#include <freerdp/client/channels.h>
#include <winpr/synch.h>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

// Set by save_and_hide_command_line to point at the private unmasked copy. The pre-connect parser
// and scanner read the arguments through these.
int g_cli_argc = 0;
char** g_cli_argv = nullptr;
RdpViewItem* g_rdpViewItem = nullptr;
std::shared_ptr<zarn::client_t> g_client;
std::unique_ptr<USBManager> g_usbManager;

std::unique_ptr<std::thread> g_freerdp_thread;
freerdp* g_instance = nullptr;
// Set by stop() on the GUI thread. The session thread checks it between attempts, between wait
// slices and between reconnect pauses, and leaves at the next check.
std::atomic<bool> g_stopped{false};
// The event loop swaps it back to false each time it wakes, so several requests made before one
// check cause a single reconnect.
std::atomic<bool> g_reconnectRequested{false};
// The provider that was current right after the static one was registered. zarn_addin_provider
// forwards every lookup to it.
FREERDP_LOAD_CHANNEL_ADDIN_ENTRY_FN g_orig_addin_provider = nullptr;
DispClientContext* g_dispContext = nullptr;
RdpgfxClientContext* g_gfxContext = nullptr;

namespace {

// Up to this many first connects, with kRetryDelayMs between them. A reconnect makes up to
// kReconnectAttempts tries, each failure followed by up to 500 ms of pause in 100 ms steps.
// kWaitMs bounds each event wait, so stop and reconnect requests are seen within about that time.
constexpr int kConnectAttempts = 3;
constexpr int kRetryDelayMs = 500;
constexpr int kReconnectAttempts = 3;
constexpr DWORD kWaitMs = 100;

// Queued, so notifyDisconnected runs later on the view item's own thread rather than on the
// session thread.
void notify_view_disconnected()
{
    if (g_rdpViewItem != nullptr)
        QMetaObject::invokeMethod(g_rdpViewItem, "notifyDisconnected", Qt::QueuedConnection);
}

// A connection that failed or is being replaced takes no more input from the view; post-connect
// hands the next live context over.
void forget_view_session()
{
    if (g_rdpViewItem != nullptr && g_rdpViewItem->sessionContext() != nullptr)
        g_rdpViewItem->setFreeRDP_context(nullptr);
}

// Run waits for and dispatches events, Reconnect tears the connection down and connects again, and
// Leave ends the loop.
enum class LoopState { Run = 0, Reconnect = 1, Leave = 2 };

} // namespace

PVIRTUALCHANNELENTRY zarn_addin_provider(LPCSTR name, LPCSTR subsystem, LPCSTR type, DWORD flags)
{
    // Lookups made before install_addin_provider has run find no add-in at all.
    if (g_orig_addin_provider == nullptr)
        return nullptr;
    return g_orig_addin_provider(name, subsystem, type, flags);
}

void install_addin_provider()
{
    // The static provider is registered first, so the provider read back next is that one. Only
    // then is this program's provider put on top to forward to it.
    freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
    g_orig_addin_provider = freerdp_get_current_addin_provider();
    freerdp_register_addin_provider(zarn_addin_provider, 0);
}

void start_rdp_connection()
{
    // Returns without marking the session started, so a later call can still start it once both
    // exist.
    if (g_rdpViewItem == nullptr || g_client == nullptr)
        return;
    // The session runs once per process.
    static bool started = false;
    if (started)
        return;
    started = true;

    ensure_blank_cursor();
    g_client->width = 1024;
    g_client->height = 768;
    // The 50 ms delay lets the window lay out before it is measured. Sizes below 640x480 in either
    // dimension keep 1024x768. An item of 1280x720 at a ratio of 1.5 gives 1920x1080. The thread
    // starts only after this measurement.
    QTimer::singleShot(50, [] {
        if (g_stopped.load() || g_rdpViewItem == nullptr || g_client == nullptr)
            return;
        RdpViewItem* item = g_rdpViewItem;
        if (QQuickWindow* w = item->window()) {
            const double dpr = w->devicePixelRatio();
            const long pw = std::lround(item->width() * dpr);
            const long ph = std::lround(item->height() * dpr);
            zarn::log::warn("rdp/start", ">>> deferred (50ms) item={}x{} dpr={} phys={}x{} <<<",
                            item->width(), item->height(), dpr, pw, ph);
            if (pw >= 640 && ph >= 480) {
                g_client->width = static_cast<std::uint32_t>(pw);
                g_client->height = static_cast<std::uint32_t>(ph);
            }
        }
        zarn::log::warn("rdp/start", ">>> starting connection with window size {}x{}",
                        g_client->width, g_client->height);
        g_freerdp_thread = std::make_unique<std::thread>(rdp_loop_thread);
    });
}

void stop()
{
    // The flag is set before the join, so the session thread sees it and returns instead of being
    // waited on forever.
    g_stopped.store(true);
    if (g_freerdp_thread) {
        if (g_freerdp_thread->joinable())
            g_freerdp_thread->join();
        g_freerdp_thread.reset();
    }
}

void rdp_loop_thread()
{
    pthread_setname_np(pthread_self(), "zarn-session");
    zarn::log::info("rdp/session", "starting FreeRDP loop");

    install_addin_provider();

    freerdp* instance = freerdp_new();
    g_instance = instance;
    if (instance == nullptr) {
        zarn::log::error("rdp/session", "failed to allocate FreeRDP instance");
        return;
    }
    instance->PreConnect = my_pre_connect;
    instance->PostConnect = my_post_connect;
    instance->LoadChannels = my_load_channels;
    instance->PostDisconnect = my_post_disconnect;
    // FreeRDP's generic channel handler treats the context as a client context and writes its
    // fields (input and touch channels), so the context must be allocated that large.
    instance->ContextSize = sizeof(rdpClientContext);

    // Stays 1 when the context could not be made or the event loop never ran. Otherwise it becomes
    // FreeRDP's last error once the loop ends.
    UINT32 rc = 1;
    if (!freerdp_context_new(instance)) {
        zarn::log::error("rdp/session", "failed to allocate RDP context");
    } else {
        rdpContext* context = instance->context;

        zarn::log::info("rdp/connect", "attempting to connect");
        BOOL connected = FALSE;
        int attempts = 0;
        // Attempt 1 starts at once. Attempts 2 and 3 each wait 500 ms first, and a stop request
        // ends the retries.
        while (!connected && attempts < kConnectAttempts && !g_stopped.load()) {
            if (attempts > 0) {
                zarn::log::info("rdp/connect", "retry attempt {}/{} after {}ms", attempts + 1,
                                kConnectAttempts, kRetryDelayMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs));
            }
            ++attempts;
            connected = freerdp_connect(instance);
            if (connected) {
                zarn::log::info("rdp/connect", "connected successfully");
            } else {
                // errno is read first, before the following calls can overwrite it.
                const int err = errno;
                forget_view_session();
                zarn::log::error("rdp/connect",
                                 "connection failed: freerdp_error=0x{:08X} errno={} [{}]",
                                 freerdp_get_last_error(context), err, std::strerror(err));
            }
        }
        if (!connected)
            notify_view_disconnected();

        // The event loop runs only when the context is not already flagged to disconnect and no
        // stop was requested.
        if (!freerdp_shall_disconnect_context(context) && !g_stopped.load()) {
            HANDLE handles[64] = {};
            LoopState state = LoopState::Run;
            while (state != LoopState::Leave && !g_stopped.load()) {
                if (state == LoopState::Run) {
                    // No handles to wait on is treated as a broken connection.
                    const DWORD count = freerdp_get_event_handles(context, handles, 64);
                    if (count == 0) {
                        state = LoopState::Reconnect;
                        continue;
                    }
                    const DWORD status = WaitForMultipleObjects(count, handles, FALSE, kWaitMs);
                    if (status == WAIT_FAILED) {
                        state = LoopState::Reconnect;
                        continue;
                    }
                    // Checked after every wake, including timeouts, so a request is noticed within
                    // one 100 ms wait.
                    if (g_reconnectRequested.exchange(false)) {
                        zarn::log::info("rdp/reconnect", "USB device changed, reconnecting...");
                        state = LoopState::Reconnect;
                        continue;
                    }
                    if (status == WAIT_TIMEOUT)
                        continue;
                    if (g_rdpViewItem != nullptr && !freerdp_check_event_handles(context)) {
                        state = LoopState::Reconnect;
                        continue;
                    }
                    // A disconnect FreeRDP has flagged ends the session without any reconnect.
                    if (freerdp_shall_disconnect_context(context))
                        state = LoopState::Leave;
                } else {
                    bool ok = false;
                    // Each try first drops the view's context and the channel pointers of the old
                    // connection. Post-connect and the channel callbacks install new ones only if
                    // the connect succeeds.
                    for (int i = 0; i < kReconnectAttempts && !ok && !g_stopped.load(); ++i) {
                        forget_view_session();
                        freerdp_disconnect(instance);
                        g_dispContext = nullptr;
                        g_gfxContext = nullptr;
                        if (g_client)
                            g_client->cliprdr = nullptr;
                        ok = freerdp_connect(instance);
                        if (!ok) {
                            for (int s = 0; s < 5 && !g_stopped.load(); ++s)
                                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        }
                    }
                    // After three failed tries the session ends instead of retrying forever.
                    state = ok ? LoopState::Run : LoopState::Leave;
                }
            }
            // Read before the final disconnect, so rc reflects the failure that ended the loop.
            rc = freerdp_get_last_error(context);
            zarn::log::info("rdp/disconnect", "disconnecting");
            freerdp_disconnect(instance);
            // The toolbar's USB choice does not carry over once the session has ended.
            if (g_usbManager)
                g_usbManager->clearSelection();
            notify_view_disconnected();
        }
    }
    zarn::log::info("rdp/session", "test finished");
    if (instance->context != nullptr)
        freerdp_context_free(instance);
    freerdp_free(instance);
    zarn::log::info("rdp/session", "FreeRDP instance freed rc={}", rc);
}

namespace {

// Length of the option name after its sigil when `arg` names a credential option, else 0.
// `separated` tells whether the value follows in the same argument.
std::size_t credential_option(const char* arg, bool* separated)
{
    // Examples: "/p:x" gives 2 with the value in the same argument, and "--p" gives 3 with the
    // value in the next argument. "/port:3389" gives 0, because 'p' is followed by 'o' and no
    // other name matches. "/pth:h" skips "p" and matches "pth", giving 4.
    if (arg == nullptr || (arg[0] != '/' && arg[0] != '-'))
        return 0;
    const char* p = arg + 1;
    if (arg[0] == '-' && p[0] == '-')
        ++p;
    for (const char* name : {"p", "gp", "gat", "pth"}) {
        const std::size_t n = std::strlen(name);
        if (std::strncmp(p, name, n) != 0)
            continue;
        if (p[n] == ':' || p[n] == '=') {
            *separated = true;
            return std::size_t(p - arg) + n;
        }
        // Only the dash styles take the value from the next argument.
        if (p[n] == '\0' && arg[0] == '-') {
            *separated = false;
            return std::size_t(p - arg) + n;
        }
    }
    return 0;
}

} // namespace

bool is_credential_argument(const char* arg)
{
    bool separated = false;
    return credential_option(arg, &separated) != 0;
}

// The copy is made before any masking, so the parser still sees the real secrets. The pointers
// stay valid because storage is not changed again until another call replaces it.
void save_and_hide_command_line(int argc, char** argv)
{
    // The private copy lives for the whole process: the parser may need it on any connection
    // attempt.
    static std::vector<std::string> storage;
    static std::vector<char*> pointers;
    storage.assign(argv, argv + argc);
    pointers.clear();
    for (std::string& s : storage)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    g_cli_argc = argc;
    g_cli_argv = pointers.data();

    // Overwriting the bytes in place is what changes /proc/<pid>/cmdline.
    auto mask = [](char* text) {
        for (char* c = text; *c != '\0'; ++c)
            *c = '*';
    };
    // Same-argument values are masked after the ':' or '=', so "/p:abc" becomes "/p:***". For "-p
    // abc" the next argument is masked and skipped. A trailing "-p" with nothing after it masks
    // nothing.
    for (int i = 1; i < argc; ++i) {
        bool separated = false;
        const std::size_t n = credential_option(argv[i], &separated);
        if (n == 0)
            continue;
        if (separated)
            mask(argv[i] + n + 1);
        else if (i + 1 < argc)
            mask(argv[++i]);
    }
}
