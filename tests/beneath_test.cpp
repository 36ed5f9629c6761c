// Opening below a directory: every way out (a "..", an absolute path, a link that leaves, a loop
// of links) is refused, links that stay below are followed, by openat2 and by the walk used
// where the kernel lacks it alike.
#include "core/files/beneath.h"
#include "support/test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

struct Opener {
    const char* name;
    int (*open)(int, const std::string&, int, unsigned);
};

const Opener kOpeners[] = {{"openat2", fs::openBeneath}, {"walk", fs::__openBeneathByWalk}};

TEST(Beneath, KeepsEveryLookupBelowTheDirectory) {
    TempDir tmp;
    std::string top = tmp.write("top/a.txt", "a");
    top = (tmp.path() / "top").string();
    tmp.write("top/sub/b.txt", "b");
    tmp.write("outside.txt", "outside");
    tmp.write("outdir/x", "x");
    stdfs::create_symlink("sub/b.txt", top + "/in-link");
    stdfs::create_symlink("..", top + "/sub/up-link");
    stdfs::create_symlink("../outside.txt", top + "/out-link");
    stdfs::create_symlink(top + "/a.txt", top + "/abs-link");
    stdfs::create_symlink("../outdir", top + "/dir-out");
    stdfs::create_symlink("loop", top + "/loop");
    stdfs::create_symlink("../made-outside.txt", top + "/dangling-out");
    struct Case {
        std::string relative;
        int flags;
        std::string opens; // the file below `top` it reaches; empty: fails with `error`
        int error;
    } cases[] = {
        {"a.txt", O_RDONLY, "a.txt", 0},
        {"sub/../a.txt", O_RDONLY, "a.txt", 0},
        {"in-link", O_RDONLY, "sub/b.txt", 0},
        {"sub/up-link/a.txt", O_RDONLY, "a.txt", 0},
        {"", O_RDONLY | O_DIRECTORY, ".", 0},
        {"new.txt", O_WRONLY | O_CREAT, "new.txt", 0},
        {"in-link", O_PATH | O_NOFOLLOW, "in-link", 0},
        {"../outside.txt", O_RDONLY, "", EXDEV},
        {"sub/../../outside.txt", O_RDONLY, "", EXDEV},
        {tmp.str() + "/outside.txt", O_RDONLY, "", EXDEV},
        {"out-link", O_RDONLY, "", EXDEV},
        {"out-link", O_PATH, "", EXDEV},
        {"abs-link", O_RDONLY, "", EXDEV},
        {"dir-out/x", O_RDONLY, "", EXDEV},
        {"dangling-out", O_WRONLY | O_CREAT, "", EXDEV},
        {"loop", O_RDONLY, "", ELOOP},
        {"missing/x", O_RDONLY, "", ENOENT},
    };
    int dirfd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    for (const auto& opener : kOpeners) {
        for (const auto& c : cases) {
            errno = 0;
            int fd = opener.open(dirfd, c.relative, c.flags, 0644);
            std::string where = std::string(opener.name) + " " + c.relative;
            if (c.opens.empty()) {
                EXPECT_EQ(fd, -1) << where;
                EXPECT_EQ(errno, c.error) << where;
            } else {
                ASSERT_GE(fd, 0) << where << ": " << errno;
                struct stat opened {
                }, expected{};
                ASSERT_EQ(::fstat(fd, &opened), 0);
                ASSERT_EQ(::lstat((top + "/" + c.opens).c_str(), &expected), 0) << where;
                EXPECT_EQ(opened.st_ino, expected.st_ino) << where;
                ::close(fd);
            }
        }
        stdfs::remove(top + "/new.txt");
    }
    ::close(dirfd);
    EXPECT_FALSE(stdfs::exists(tmp.path() / "made-outside.txt"));
}

} // namespace
