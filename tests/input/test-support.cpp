/*
 * Implements recorders for the FreeRDP input callbacks, helpers that build and print the recorded
 * events, and an spdlog sink that keeps message text in memory. Each recorder appends one event to
 * a single process-wide list under one mutex. A recording_session points its context's rdpInput at
 * these recorders, so any call through those function pointers ends up in the list, and take()
 * empties it. The list and the mouse-failure flag are global, so sessions share them and should
 * not be used at the same time. log_capture replaces the default spdlog logger with one that
 * writes into shared state and puts the earlier logger back when it is destroyed.
 */
#include "test-support.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <stdexcept>

namespace input_test {

namespace {

// Guards both g_events and g_fail_mouse, so recorders running on other threads see one consistent
// list and flag.
std::mutex g_mutex;
std::vector<wire_event> g_events;
bool g_fail_mouse = false;

void record(const wire_event& e)
{
    std::lock_guard lock(g_mutex);
    g_events.push_back(e);
}

BOOL rec_keyboard(rdpInput*, UINT16 flags, UINT8 code)
{
    record(key(flags, code));
    return TRUE;
}

BOOL rec_unicode(rdpInput*, UINT16 flags, UINT16 code)
{
    record(unicode(flags, code));
    return TRUE;
}

// The event is recorded even when failure is requested, so a test can see the attempt and the
// failed result together.
BOOL rec_mouse(rdpInput*, UINT16 flags, UINT16 x, UINT16 y)
{
    record(mouse(flags, x, y));
    std::lock_guard lock(g_mutex);
    return g_fail_mouse ? FALSE : TRUE;
}

BOOL rec_pause(rdpInput*)
{
    record(pause());
    return TRUE;
}

BOOL rec_extended_mouse(rdpInput*, UINT16 flags, UINT16 x, UINT16 y)
{
    // Built inline because no extended_mouse helper is declared; the code field stays 0 as it does
    // for mouse.
    record({wire_event::kind::extended_mouse, flags, 0, x, y});
    return TRUE;
}

} // namespace

wire_event key(std::uint16_t flags, std::uint16_t code)
{
    return {wire_event::kind::key, flags, code, 0, 0};
}

wire_event unicode(std::uint16_t flags, std::uint16_t unit)
{
    return {wire_event::kind::unicode, flags, unit, 0, 0};
}

wire_event mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y)
{
    return {wire_event::kind::mouse, flags, 0, x, y};
}

wire_event pause()
{
    return {wire_event::kind::pause, 0, 0, 0, 0};
}

std::string describe(const wire_event& e)
{
    // Every enumerator returns from its own case; the trailing "?" only covers a value outside the
    // enum.
    switch (e.what) {
    case wire_event::kind::key:
        return fmt::format("key(flags=0x{:04x}, code=0x{:02x})", e.flags, e.code);
    case wire_event::kind::unicode:
        return fmt::format("unicode(flags=0x{:04x}, unit=0x{:04x})", e.flags, e.code);
    case wire_event::kind::mouse:
        return fmt::format("mouse(flags=0x{:04x}, {}, {})", e.flags, e.x, e.y);
    case wire_event::kind::pause:
        return "pause";
    case wire_event::kind::extended_mouse:
        return fmt::format("extended-mouse(flags=0x{:04x}, {}, {})", e.flags, e.x, e.y);
    }
    return "?";
}

std::string describe(const std::vector<wire_event>& events)
{
    // Two events print as "[ key(flags=0x0000, code=0x1e) pause ]", and an empty list prints as "[
    // ]".
    std::string out = "[";
    for (const auto& e : events)
        out += " " + describe(e);
    return out + " ]";
}

recording_session::recording_session()
{
    instance_ = freerdp_new();
    if (!instance_ || !freerdp_context_new(instance_))
        throw std::runtime_error("cannot create a FreeRDP context");
    rdpInput* input = instance_->context->input;
    input->KeyboardEvent = rec_keyboard;
    input->UnicodeKeyboardEvent = rec_unicode;
    input->MouseEvent = rec_mouse;
    input->KeyboardPauseEvent = rec_pause;
    input->ExtendedMouseEvent = rec_extended_mouse;
    set_desktop_size(1024, 768);
    (void)take();
    // The preceding take() discards events left over from an earlier session, because the list is
    // global; this call clears a failure flag an earlier test may have left set.
    fail_mouse(false);
}

recording_session::~recording_session()
{
    // The context is freed first, because it hangs off the instance that freerdp_free releases.
    freerdp_context_free(instance_);
    freerdp_free(instance_);
}

void recording_session::set_desktop_size(std::uint32_t width, std::uint32_t height)
{
    rdpSettings* settings = instance_->context->settings;
    // Either refusal throws, so width may already be changed when the height setting fails.
    if (!freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, width)
        || !freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, height))
        throw std::runtime_error("cannot set the desktop size");
}

std::vector<wire_event> recording_session::take()
{
    std::lock_guard lock(g_mutex);
    // Swapping under the lock returns the collected events and leaves an empty list in one step,
    // so an event recorded meanwhile is neither lost nor returned twice.
    return std::exchange(g_events, {});
}

void recording_session::fail_mouse(bool fail)
{
    std::lock_guard lock(g_mutex);
    g_fail_mouse = fail;
}

// Shared between the capture and its sink, so the lines stay alive as long as either one holds
// them.
struct log_capture::state {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

namespace {

class memory_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit memory_sink(std::shared_ptr<log_capture::state> s) : state_(std::move(s)) {}

protected:
    // base_sink already serialises calls into this sink; the state mutex is still needed because
    // lines() and clear() reach the same vector without going through the logger.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::lock_guard lock(state_->mutex);
        // Only the payload is kept, without level or time stamp, so contains() matches on the
        // message text alone.
        state_->lines.emplace_back(msg.payload.begin(), msg.payload.end());
    }
    void flush_() override {}

private:
    std::shared_ptr<log_capture::state> state_;
};

} // namespace

log_capture::log_capture() : state_(std::make_shared<state>())
{
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("input-test", std::make_shared<memory_sink>(state_));
    // Debug level lets debug and higher messages reach the sink.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

log_capture::~log_capture()
{
    spdlog::set_default_logger(previous_);
}

std::vector<std::string> log_capture::lines() const
{
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool log_capture::contains(const std::string& text) const
{
    // Searches a copy taken under the lock, so no lock is held during the substring scan.
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void log_capture::clear()
{
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
}

} // namespace input_test
