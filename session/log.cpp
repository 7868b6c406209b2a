/*
 * Sets the default logger's level from the environment once per process, never below warn, and
 * flushes on every warning or worse.
 */
#include "session/log.h"

#include <cstdlib>
#include <cstring>

namespace zarn::log {

spdlog::level::level_enum level_from_env(const char* value)
{
    if (value != nullptr) {
        // Matching is case-sensitive, so "DEBUG" falls back to warn.
        if (std::strcmp(value, "debug") == 0)
            return spdlog::level::debug;
        if (std::strcmp(value, "info") == 0)
            return spdlog::level::info;
    }
    return spdlog::level::warn;
}

std::once_flag& init_once_flag()
{
    static std::once_flag flag;
    return flag;
}

void init()
{
    std::call_once(init_once_flag(), [] {
        spdlog::set_level(level_from_env(std::getenv(level_env_var)));
        spdlog::flush_on(spdlog::level::warn);
    });
}

} // namespace zarn::log
