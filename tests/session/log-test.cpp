// The logging facade: line layout, levels, and the troubleshooting variable.
#include "test-support.h"

#include "session/log.h"

#include <gtest/gtest.h>

#include <string>

// Checks the zarn::log facade through LogCapture, which collects the formatted lines: the
// bracketed category padded to 22 columns, the spdlog level each call writes at, what a repeated
// init leaves in place, filtering at warn, how an environment value maps to a level, and fmt-style
// formatting of arguments. InitSetsWarnAndFlushOnWarnOnce changes spdlog's global level and puts
// warn back before it ends.
TEST(LogFacade, TagIsPaddedTo22ColumnsAndNeverCut)
{
    struct Case {
        std::string category;
        std::string expected;
    };
    // For "rdp/start" the bracketed tag is 11 columns, so 11 spaces pad it to 22 and the
    // separating space makes 12 before the message.
    const Case cases[] = {
        // 20 characters: the bracketed tag fills the 22 columns exactly.
        {"abcdefghijklmnopqrst", "[abcdefghijklmnopqrst] hello 7"},
        // 25 characters: written whole, then one space.
        {"abcdefghijklmnopqrstuvwxy", "[abcdefghijklmnopqrstuvwxy] hello 7"},
        {"rdp/start", "[rdp/start]            hello 7"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        zarn::log::warn(c.category, "hello {}", 7);
        ASSERT_EQ(capture.lines().size(), 1u) << c.category;
        EXPECT_EQ(capture.lines()[0], c.expected);
    }
}

TEST(LogFacade, EachLevelWritesAtItsSpdlogLevel)
{
    LogCapture capture(spdlog::level::trace);
    // Takes the default logger's first sink as an ostream sink and prints the level name before
    // the message, so each line's level can be read from its prefix.
    auto sink = std::dynamic_pointer_cast<spdlog::sinks::ostream_sink_mt>(
        spdlog::default_logger()->sinks()[0]);
    sink->set_pattern("%l|%v");
    zarn::log::debug("c", "d");
    zarn::log::info("c", "i");
    zarn::log::warn("c", "w");
    zarn::log::error("c", "e");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 6), "debug|");
    EXPECT_EQ(lines[1].substr(0, 5), "info|");
    // spdlog names its warn level "warning".
    EXPECT_EQ(lines[2].substr(0, 8), "warning|");
    EXPECT_EQ(lines[3].substr(0, 6), "error|");
}

TEST(LogFacade, InitSetsWarnAndFlushOnWarnOnce)
{
    // main ran init already (test-main); the level it set stays put on later calls.
    EXPECT_EQ(spdlog::get_level(), spdlog::level::warn);
    EXPECT_EQ(spdlog::default_logger()->flush_level(), spdlog::level::warn);
    spdlog::set_level(spdlog::level::err);
    zarn::log::init();
    EXPECT_EQ(spdlog::get_level(), spdlog::level::err);
    // Restores the warn level that init set, so the global level is left as this test found it.
    spdlog::set_level(spdlog::level::warn);
}

TEST(LogFacade, InfoAndDebugAreDroppedAtWarn)
{
    LogCapture capture(spdlog::level::warn);
    zarn::log::debug("x", "hidden {}", 1);
    zarn::log::info("x", "hidden {}", 2);
    zarn::log::warn("x", "shown {}", 3);
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.count("shown 3"), 1);
}

TEST(LogFacade, EnvironmentOnlyRaisesTheLevel)
{
    EXPECT_EQ(zarn::log::level_from_env(nullptr), spdlog::level::warn);
    EXPECT_EQ(zarn::log::level_from_env(""), spdlog::level::warn);
    EXPECT_EQ(zarn::log::level_from_env("debug"), spdlog::level::debug);
    EXPECT_EQ(zarn::log::level_from_env("info"), spdlog::level::info);
    EXPECT_EQ(zarn::log::level_from_env("warn"), spdlog::level::warn);
    // Going quieter than warn would hide the lines meant for normal operation.
    EXPECT_EQ(zarn::log::level_from_env("error"), spdlog::level::warn);
    EXPECT_EQ(zarn::log::level_from_env("off"), spdlog::level::warn);
    EXPECT_EQ(zarn::log::level_from_env("verbose"), spdlog::level::warn);
}

TEST(LogFacade, FormatsPointersAndHexAsFmtDoes)
{
    LogCapture capture;
    // {:08X} zero-pads to eight upper-case hex digits and {:08x} to eight lower-case ones, so
    // 0xabc becomes 00000abc.
    zarn::log::error("rdp/connect", "freerdp_error=0x{:08X} opt=0x{:08x}", 0x2000Du, 0xabcu);
    EXPECT_EQ(capture.lines().at(0), "[rdp/connect]          freerdp_error=0x0002000D opt=0x00000abc");
}
