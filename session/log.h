// Logging facade of zarn-client: every diagnostic line of the program's own code goes through
// here, as "[category]" padded to 22 columns, one space, then the message, on spdlog's default
// logger. Only warnings and errors show by default; ZARN_LOG_LEVEL=debug|info raises the level.
#pragma once

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::log {

// Name of the one environment variable that raises the level for troubleshooting.
inline constexpr const char* level_env_var = "ZARN_LOG_LEVEL";

// The level the process should run at: warn unless the environment asks for more detail.
// Unknown values and attempts to go quieter than warn are ignored, so a stray value can never
// hide the lines that are meant to be seen in normal operation.
[[nodiscard]] spdlog::level::level_enum level_from_env(const char* value);

std::once_flag& init_once_flag();

// One-time set-up of the default logger's level and flush level. Later calls do nothing.
void init();

template <typename... Args>
void write(spdlog::level::level_enum level, std::string_view category,
           fmt::format_string<Args...> format, Args&&... args)
{
    auto logger = spdlog::default_logger_raw();
    if (!logger->should_log(level))
        return;
    try {
        const std::string message = fmt::format(format, std::forward<Args>(args)...);
        const std::string tag = fmt::format("[{}]", category);
        logger->log(level, "{:<22} {}", tag, message);
    } catch (...) {
        // A log line must never take the program down.
    }
}

template <typename... Args>
void debug(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    write(spdlog::level::debug, category, format, std::forward<Args>(args)...);
}

template <typename... Args>
void info(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    write(spdlog::level::info, category, format, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    write(spdlog::level::warn, category, format, std::forward<Args>(args)...);
}

template <typename... Args>
void error(std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    write(spdlog::level::err, category, format, std::forward<Args>(args)...);
}

} // namespace zarn::log
