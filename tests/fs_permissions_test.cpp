// Permission bits, access tests and ownership through the native methods, on real files.
#include "support/fs_fixture.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;

namespace {

// Each test gets a fresh f.txt and sets its bits with the system's own chmod. What a native method
// changed is read back with stat and not through another native method, so an error shared by
// reading and setting cannot hide itself.
class FsPermissions : public testing_support::FsTest {
protected:
    std::string file;

    void SetUp() override {
        FsTest::SetUp();
        file = dir.write("f.txt", "f");
        // Others may enter the directory, so that only the file's own bits decide.
        ::chmod(dir.str().c_str(), 0755);
    }

    // Keeps set-uid, set-gid and sticky beside the nine permission bits and drops the file type,
    // so a regular file gives 0644 and not 0100644. The struct starts zeroed, so a path that stat
    // cannot read gives 0.
    unsigned modeOf(const std::string& name) const {
        struct stat info {};
        ::stat(name.c_str(), &info);
        return info.st_mode & 07777;
    }
};

TEST_F(FsPermissions, GetPermissionsNamesEveryBit) {
    // The flags in set must be true and the others false. An "all" flag needs its whole triple: in
    // 04751 the owner's 7 sets ownerAll, while the group's 5 sets just groupRead and groupExec.
    // The set-uid bit in front has no flag of its own.
    struct Case {
        unsigned mode;
        std::vector<const char*> set;
    } cases[] = {
        {0644, {"ownerRead", "ownerWrite", "groupRead", "othersRead"}},
        {0777,
         {"all", "ownerAll", "ownerRead", "ownerWrite", "ownerExec", "groupAll", "groupRead",
          "groupWrite", "groupExec", "othersAll", "othersRead", "othersWrite", "othersExec"}},
        {0000, {}},
        {04751,
         {"ownerAll", "ownerRead", "ownerWrite", "ownerExec", "groupRead", "groupExec",
          "othersExec"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        json flags = callNative("filesystem.getPermissions", {{"path", file}})["returnValue"];
        // The loop below walks only the flags that came back, so one left out of the reply would
        // go unnoticed without this count.
        EXPECT_EQ(flags.size(), 13u);
        for (const auto& item : flags.items()) {
            const std::string& name = item.key();
            bool expected = std::find_if(c.set.begin(), c.set.end(), [&](const char* set) {
                                return name == set;
                            }) != c.set.end();
            EXPECT_EQ(item.value(), expected) << std::oct << c.mode << " " << name;
        }
    }
    ::symlink(file.c_str(), path("link").c_str());
    ASSERT_EQ(::chmod(file.c_str(), 0700), 0);
    EXPECT_EQ(callNative("filesystem.getPermissions",
                         {{"path", path("link")}})["returnValue"]["ownerAll"],
              true);
    // The explicit length keeps the zero byte in the last path. A C call would stop at that byte
    // and find the existing file, so the path has to be refused before it gets that far.
    for (const std::string& bad : {path("missing"), std::string(), file + std::string("\0", 1)}) {
        EXPECT_EQ(callNative("filesystem.getPermissions", {{"path", bad}}),
                  errorReply(errors::CE_FS_NOPATHE, bad));
    }
}

TEST_F(FsPermissions, SetPermissions) {
    // mask is the number the reply returns, after the mode then found on disk. ADD gives before |
    // mask (0644 | 0001 = 0645), REMOVE gives before & ~mask (0644 & ~0074 = 0600), and any other
    // or absent mode replaces the old bits. A flag set to false takes nothing away, so all with
    // ownerWrite false is still 0777. Set-uid outlives REMOVE: 04755 becomes 04555.
    struct Case {
        unsigned before;
        json flags;
        unsigned mask, after;
    } cases[] = {
        {0644, {{"ownerRead", true}}, 0400, 0400},
        {0644, json::object(), 0, 0},
        {0644, {{"mode", "ADD"}, {"othersExec", true}}, 0001, 0645},
        {0644, {{"mode", "add"}, {"othersExec", true}}, 0001, 0001}, // not ADD: replaces
        {0644, {{"mode", "REMOVE"}, {"groupAll", true}, {"othersRead", true}}, 0074, 0600},
        {0644, {{"all", true}, {"ownerWrite", false}}, 0777, 0777},
        {0600, {{"mode", "REPLACE"}, {"groupRead", true}, {"groupWrite", false}}, 0040, 0040},
        {0644, {{"ownerAll", true}, {"groupExec", true}, {"othersWrite", true}}, 0712, 0712},
        {04755, {{"mode", "REMOVE"}, {"ownerWrite", true}}, 0200, 04555},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        json input = c.flags;
        input["path"] = file;
        EXPECT_EQ(callNative("filesystem.setPermissions", input), ok(c.mask)) << input;
        EXPECT_EQ(modeOf(file), c.after) << input;
    }
    EXPECT_EQ(callNative("filesystem.setPermissions", {{"path", path("missing")}, {"all", true}}),
              errorReply(errors::CE_FS_UNLSTPR, path("missing")));
    EXPECT_EQ(callNative("filesystem.setPermissions", {{"path", file}, {"all", 1}}),
              errorReply(errors::CE_RT_NATRTER));
}

TEST_F(FsPermissions, AccessChmodChown) {
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(callNative("filesystem.access", {{"path", file}}), ok());
    EXPECT_EQ(callNative("filesystem.access", {{"path", file}, {"mode", 6}}), ok());
    // Mode 1 asks for execution, which 0600 gives nobody, root included. 99 has bits beyond the
    // three that access knows. 4294967300 is 2^32 + 4: cut to 32 bits it would become 4, a read
    // test that succeeds, so the range has to be checked on the wide number.
    for (const json& input : {json{{"path", path("missing")}}, json{{"path", file}, {"mode", 1}},
                              json{{"path", file}, {"mode", 99}},
                              json{{"path", file}, {"mode", json::parse("4294967300")}}}) {
        EXPECT_EQ(callNative("filesystem.access", input),
                  errorReply(errors::CE_FS_ACSFAIL, input["path"].get<std::string>()))
            << input;
    }
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    // Root may read whatever the bits say, so the refusal shows only when the call runs without
    // root's privileges.
    EXPECT_TRUE(testing_support::asUnprivileged([&] {
        return callNative("filesystem.access", {{"path", file}, {"mode", 4}}) ==
               errorReply(errors::CE_FS_ACSFAIL, file);
    }));

    EXPECT_EQ(callNative("filesystem.chmod", {{"path", file}, {"mode", 0755}}), ok());
    EXPECT_EQ(modeOf(file), 0755u);
    EXPECT_EQ(callNative("filesystem.chmod", {{"path", file}, {"mode", 04700}}), ok());
    EXPECT_EQ(modeOf(file), 04700u);
    // 010000 is the first value above 07777, and 2^32 cut to 32 bits would be 0, which would take
    // every permission from the file. The mode read after the loop shows that none of these got
    // through.
    for (const json& mode : {json(-1), json(010000), json(json::parse("4294967296"))}) {
        EXPECT_EQ(callNative("filesystem.chmod", {{"path", file}, {"mode", mode}}),
                  errorReply(errors::CE_FS_CHMDERR, file))
            << mode;
    }
    EXPECT_EQ(modeOf(file), 04700u);
    EXPECT_EQ(callNative("filesystem.chmod", {{"path", path("missing")}, {"mode", 0755}}),
              errorReply(errors::CE_FS_CHMDERR, path("missing")));
    // An absent field is named in the error; one of the wrong type, like the string below, is
    // reported without a name.
    EXPECT_EQ(callNative("filesystem.chmod", {{"path", file}}),
              errorReply(errors::CE_RT_NATRTER, "mode"));
    EXPECT_EQ(callNative("filesystem.chmod", {{"path", file}, {"mode", "0755"}}),
              errorReply(errors::CE_RT_NATRTER));

    // Keeping both ids (-1) or giving one's own always works; another user's only as root.
    auto uid = static_cast<int64_t>(::getuid());
    auto gid = static_cast<int64_t>(::getgid());
    EXPECT_EQ(callNative("filesystem.chown", {{"path", file}, {"uid", -1}, {"gid", -1}}), ok());
    EXPECT_EQ(callNative("filesystem.chown", {{"path", file}, {"uid", uid}, {"gid", gid}}), ok());
    json toNobody =
        callNative("filesystem.chown", {{"path", file}, {"uid", 65534}, {"gid", 65534}});
    if (uid == 0) {
        EXPECT_EQ(toNobody, ok());
        struct stat info {};
        ::stat(file.c_str(), &info);
        EXPECT_EQ(info.st_uid, 65534u);
    } else {
        EXPECT_EQ(toNobody, errorReply(errors::CE_FS_CHWNERR, file));
    }
    // Only -1 means keep, so -2 is refused. The gid 2^32 would become 0, root's group, if it were
    // cut to 32 bits.
    for (const json& input :
         {json{{"path", path("missing")}, {"uid", uid}, {"gid", gid}},
          json{{"path", file}, {"uid", -2}, {"gid", gid}},
          json{{"path", file}, {"uid", uid}, {"gid", json::parse("4294967296")}}}) {
        EXPECT_EQ(callNative("filesystem.chown", input),
                  errorReply(errors::CE_FS_CHWNERR, input["path"].get<std::string>()))
            << input;
    }
    EXPECT_EQ(callNative("filesystem.chown", {{"path", file}, {"uid", 0}}),
              errorReply(errors::CE_RT_NATRTER, "gid"));
}

} // namespace
