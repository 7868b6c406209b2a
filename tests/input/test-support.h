// Shared pieces of the input tests: a real FreeRDP context whose input
// callbacks record what would go on the wire, and a capture of log lines.
#pragma once

#include <freerdp/freerdp.h>
#include <freerdp/input.h>

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace input_test {

struct wire_event {
    enum class kind { key, unicode, mouse, pause, extended_mouse };
    kind what;
    std::uint16_t flags = 0;
    std::uint16_t code = 0; // scancode byte or UTF-16 unit
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    bool operator==(const wire_event&) const = default;
};

[[nodiscard]] wire_event key(std::uint16_t flags, std::uint16_t code);
[[nodiscard]] wire_event unicode(std::uint16_t flags, std::uint16_t unit);
[[nodiscard]] wire_event mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
[[nodiscard]] wire_event pause();

std::string describe(const wire_event& e);
std::string describe(const std::vector<wire_event>& events);

// A freerdp instance and context, never connected, with every rdpInput
// callback swapped for a recorder.
class recording_session {
public:
    recording_session();
    ~recording_session();
    recording_session(const recording_session&) = delete;
    recording_session& operator=(const recording_session&) = delete;

    [[nodiscard]] rdpContext* context() const { return instance_->context; }
    void set_desktop_size(std::uint32_t width, std::uint32_t height);

    // Events recorded since the last take(), in order.
    [[nodiscard]] std::vector<wire_event> take();
    // Make the mouse callback report failure from now on.
    void fail_mouse(bool fail);

private:
    freerdp* instance_ = nullptr;
};

// Routes the default spdlog logger into memory at info level for the lifetime
// of the object.
class log_capture {
public:
    log_capture();
    ~log_capture();
    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] bool contains(const std::string& text) const;
    void clear();

    struct state;

private:
    std::shared_ptr<state> state_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace input_test
