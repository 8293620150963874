// OpenRegularFile over a regular file and every kind of path that is not one:
// only the regular file opens, nothing waits, and no FIFO is ever opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileDescriptor.h"
#include "tests/common/NonRegularPaths.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;

// A folder short enough for a socket address, removed at the end.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lumo-fd-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(OpenRegularFile, OpensRegularFilesOnlyAndNeverWaits) {
    const TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path regular = temp.path / "regular";
    std::ofstream(regular) << "abc";
    fs::create_symlink(regular, temp.path / "link");
    const NonRegularPaths special(temp.path / "sp");

    enum class Outcome { Opens, NotRegular, Missing };
    struct Case {
        std::string what;
        fs::path path;
        Outcome outcome;
    };
    std::vector<Case> cases = {{"regular file", regular, Outcome::Opens},
                               {"link to a regular file", temp.path / "link", Outcome::Opens},
                               {"missing file", temp.path / "missing", Outcome::Missing}};
    for (const SpecialPath& entry : special.paths())
        cases.push_back(
            {entry.what, entry.path, entry.what == "dangling link" ? Outcome::Missing : Outcome::NotRegular});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1, error = 0;
        struct stat st {};
        EXPECT_TRUE(special.returnsWithin(
            [&] {
                fd = lumo::OpenRegularFile(c.path.c_str(), &st);
                error = errno;
            },
            std::chrono::milliseconds(1000)));
        const lumo::FileDescriptor held(fd);
        switch (c.outcome) {
        case Outcome::Opens: {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(st.st_size, 3);
            EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            char bytes[4] = {};
            EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
            EXPECT_STREQ(bytes, "abc");
            break;
        }
        case Outcome::NotRegular: EXPECT_EQ(fd, lumo::kNotRegularFile); break;
        case Outcome::Missing:
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, ENOENT);
            break;
        }
    }
}

// The type is read without opening the FIFO, whose open would let a writer
// waiting in its own open through: the FIFO sees no open at all.
TEST(OpenRegularFile, OpensNoFifo) {
    const TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path fifo = temp.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const lumo::FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(watch.get(), 0);
    ASSERT_GE(::inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN | IN_CLOSE), 0);
    EXPECT_EQ(lumo::OpenRegularFile(fifo.c_str()), lumo::kNotRegularFile);
    char events[4096];
    const ssize_t none = ::read(watch.get(), events, sizeof events);
    const int error = errno;
    EXPECT_LT(none, 0);
    EXPECT_EQ(error, EAGAIN);
    // The watch itself works: an open shows.
    const lumo::FileDescriptor opened(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(opened.get(), 0);
    EXPECT_GT(::read(watch.get(), events, sizeof events), 0);
}

}  // namespace
