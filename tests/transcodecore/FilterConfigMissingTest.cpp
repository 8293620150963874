// With no catalogue in the current directory the process-wide catalogue
// stays empty for the life of the process, even when the file appears later.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/DebugOutput.h"
#include "transcodecore/FilterConfig.h"

namespace {

TEST(FilterConfigInstance, MissingCatalogueIsNotRetried) {
    const char* base = std::getenv("LUMO_TEST_TMP");
    const auto dir = std::filesystem::path(base ? base : "/tmp") / "no-catalogue";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    std::string output;
    auto previous = lumo::SetDebugOutputHook([&](std::string_view s) { output += s; });
    const lumo::FilterConfig& c = lumo::FilterConfig::GetInstance();
    EXPECT_EQ(output, "PARSER XML ERROR!!!!!!!!!!");
    EXPECT_TRUE(c.filters().empty());
    EXPECT_TRUE(c.bestGraphs().empty());
    EXPECT_TRUE(c.filterMaps().empty());

    std::filesystem::copy_file(LUMO_PROGRAM_DIR "/Filters.xml", dir / "Filters.xml");
    const lumo::FilterConfig& again = lumo::FilterConfig::GetInstance();
    EXPECT_EQ(&again, &c);
    EXPECT_TRUE(again.filters().empty());
    lumo::SetDebugOutputHook(std::move(previous));
}

}  // namespace
