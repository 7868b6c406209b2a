// Small fixtures shared by the session-core tests.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <freerdp/freerdp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Routes spdlog's default logger into a string for the life of the object; lines carry only the
// message part (no time stamp), so tests can compare them exactly.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug);
    ~LogCapture();
    [[nodiscard]] std::string text() const;
    [[nodiscard]] std::vector<std::string> lines() const;
    // Number of lines containing `needle`.
    [[nodiscard]] int count(const std::string& needle) const;

private:
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> previous;
};

// A real FreeRDP instance and context, never connected.
class Instance {
public:
    Instance();
    ~Instance();
    freerdp* get() const { return instance; }
    rdpContext* context() const { return instance->context; }
    rdpSettings* settings() const { return instance->context->settings; }

private:
    freerdp* instance = nullptr;
};

// Sets the saved command line (as main would) from a list of arguments after the program name,
// and forgets everything an earlier parse found.
void use_command_line(const std::vector<std::string>& args);
