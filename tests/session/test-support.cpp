/*
 * Test helpers: LogCapture swaps spdlog's default logger for one that writes bare message text
 * into a string stream, and puts the earlier logger back when destroyed. Instance owns an
 * unconnected FreeRDP instance whose context is sized for a client context. use_command_line
 * rebuilds a static argv, hands it to save_and_hide_command_line, and then clears the globals an
 * earlier parse filled.
 */
#include "test-support.h"

#include "session/globals.h"
#include "session/session.h"

#include <freerdp/client.h>

#include <gtest/gtest.h>

LogCapture::LogCapture(spdlog::level::level_enum level)
{
    // Kept so the destructor can restore it; nested captures unwind correctly only if destroyed in
    // reverse order.
    previous = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture()
{
    spdlog::set_default_logger(previous);
}

std::string LogCapture::text() const
{
    return out.str();
}

// std::getline drops each newline, and a trailing newline yields no empty last line.
std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> result;
    std::istringstream in(out.str());
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// Counts matching lines, not occurrences: a line holding the needle twice adds one.
int LogCapture::count(const std::string& needle) const
{
    int n = 0;
    for (const std::string& line : lines())
        if (line.find(needle) != std::string::npos)
            ++n;
    return n;
}

Instance::Instance()
{
    instance = freerdp_new();
    EXPECT_NE(instance, nullptr);
    // Must be set before freerdp_context_new, which allocates the context at this size.
    instance->ContextSize = sizeof(rdpClientContext);
    EXPECT_TRUE(freerdp_context_new(instance));
}

Instance::~Instance()
{
    freerdp_context_free(instance);
    freerdp_free(instance);
}

void use_command_line(const std::vector<std::string>& args)
{
    // Storage for the visible argv handed to save_and_hide_command_line; it must outlive the
    // test just as the process's argv does.
    static std::vector<std::vector<char>> storage;
    static std::vector<char*> argv;
    // Each call replaces the previous command line, so only pointers from the latest call stay
    // valid.
    storage.clear();
    argv.clear();
    std::vector<std::string> all{"zarn-client"};
    all.insert(all.end(), args.begin(), args.end());
    for (const std::string& a : all)
        storage.emplace_back(a.begin(), a.end()), storage.back().push_back('\0');
    for (auto& s : storage)
        argv.push_back(s.data());
    // Ends the array with a null pointer, as a process's argv ends.
    argv.push_back(nullptr);
    save_and_hide_command_line(static_cast<int>(all.size()), argv.data());

    g_cli_parsed = false;
    g_cli_fullscreen = false;
    g_cli_width = 0;
    g_cli_height = 0;
    g_usb_cli_enabled = false;
    g_saved_usb_value.clear();
    g_saved_drive_args.clear();
    g_cli_clipboard = false;
}
