// Shared pieces of the input tests: a real FreeRDP context whose input
// callbacks record what would go on the wire, and a capture of log lines.
#pragma once

#include <freerdp/freerdp.h>
#include <freerdp/input.h>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <cctype>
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

// Compares recorded events with the expected ones and prints both lists on a mismatch.
#define EXPECT_WIRE(actual, ...)                                                                   \
    do {                                                                                           \
        const std::vector<input_test::wire_event> expected_{__VA_ARGS__};                          \
        const auto actual_ = (actual);                                                             \
        EXPECT_EQ(actual_, expected_) << "sent:     " << input_test::describe(actual_) << "\n"    \
                                      << "expected: " << input_test::describe(expected_);         \
    } while (0)

// Readable test names from the case names: letters and digits kept, the rest
// spelled out or turned into underscores.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    std::string out;
    for (const char* p = info.param.name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else if (c == ' ' || c == '-' || c == '_' || c == '(' || c == ')')
            out += '_';
        else
            out += "_x" + std::to_string(c) + "_";
    }
    return out + "_" + std::to_string(info.index);
}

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
