// The key-value store called as a page calls it, on real files in a temporary application
// directory.
#include "api/storage/storage.h"
#include "core/config/settings.h"
#include "core/errors.h"
#include "kit/kit.h"
#include "support/native.h"

#include <filesystem>
#include <fstream>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kCloudApi;
// Only the detail expected in the error message; no test matches keys against it. It allows 1 to
// 50 characters, hence the keys of exactly 50 and 51 below.
const char* const kPattern = "^[a-zA-Z-_0-9]{1,50}$";

// Runs the store inside a started runtime. dir() is the place used when the configuration names no
// storage location.
class Storage : public testing_support::RuntimeTest {
protected:
    stdfs::path dir() const { return app.path() / ".storage"; }
    // Reads the file directly, not through storage.getData, so a fault shared by writing and
    // reading would still show.
    std::string keyFile(const std::string& key) const {
        return testing_support::readAll(dir() / (key + ".corstorage"));
    }
};

// The cases form one sequence on one store: each relies on what the earlier ones left. Removing
// "bin" twice, for example, succeeds and then fails, and the second key list lacks "empty" and
// "bin". Insert new cases with that in mind.
TEST_F(Storage, KeysValuesAndMessages) {
    start(kCloudApi);
    std::string fifty(50, 'k');
    // 10 MiB, to show that a large value passes through a call and the file whole.
    std::string big(10 * 1024 * 1024, 'v');
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // The bytes ff and fe are not valid UTF-8, so a value treated as text would not survive.
    std::string binary("a\0b\xff\xfe\n", 6);
    // One reply for every bad key, whatever the method. It carries the pattern and not the key.
    json invalidKey = errorReply(errors::CE_ST_INVSTKY, kPattern);
    struct Case {
        const char* method;
        json data;
        json expected;
    } cases[] = {
        // A fresh installation has no directory: the error, and still the empty list.
        {"storage.getKeys", nullptr,
         json{{"error", errors::makeErrorPayload(errors::CE_ST_NOSTDIR, dir().string())},
              {"returnValue", json::array()}}},
        {"storage.setData", {{"key", "settings"}, {"data", "{}"}}, kit::success()},
        {"storage.getData", {{"key", "settings"}}, kit::success("{}")},
        {"storage.setData", {{"key", "empty"}, {"data", ""}}, kit::success()},
        {"storage.getData", {{"key", "empty"}}, kit::success("")},
        {"storage.setData", {{"key", "settings"}, {"data", "second"}}, kit::success()},
        {"storage.getData", {{"key", "settings"}}, kit::success("second")},
        {"storage.setData", {{"key", fifty}, {"data", "50"}}, kit::success()},
        {"storage.setData", {{"key", "mycorstorage"}, {"data", "x"}}, kit::success()},
        {"storage.setData", {{"key", "A-b_9"}, {"data", big}}, kit::success()},
        {"storage.getData", {{"key", "A-b_9"}}, kit::success(big)},
        {"storage.setData", {{"key", "bin"}, {"data", binary}}, kit::success()},
        {"storage.getData", {{"key", "bin"}}, kit::success(binary)},
        {"storage.getKeys", nullptr,
         kit::success({"A-b_9", "bin", "empty", fifty, "mycorstorage", "settings"})},
        // Without data the key is removed, with the answer of removeData.
        {"storage.setData",
         {{"key", "empty"}},
         kit::successMessage("Storage key empty was removed")},
        {"storage.setData",
         {{"key", "empty"}, {"data", nullptr}},
         errorReply(errors::CE_ST_STKEYRE, "empty")},
        {"storage.removeData",
         {{"key", "bin"}},
         kit::successMessage("Storage key bin was removed")},
        {"storage.removeData", {{"key", "bin"}}, errorReply(errors::CE_ST_STKEYRE, "bin")},
        {"storage.getData", {{"key", "bin"}}, errorReply(errors::CE_ST_NOSTKEX, "bin")},
        // Keys outside the rule, for every method that takes one.
        {"storage.setData", {{"key", ""}, {"data", "x"}}, invalidKey},
        {"storage.setData", {{"key", fifty + "k"}, {"data", "x"}}, invalidKey},
        {"storage.setData", {{"key", "a/b"}, {"data", "x"}}, invalidKey},
        {"storage.setData", {{"key", ".."}, {"data", "x"}}, invalidKey},
        {"storage.getData", {{"key", "../settings"}}, invalidKey},
        {"storage.getData", {{"key", "a b"}}, invalidKey},
        {"storage.removeData", {{"key", "a.b"}}, invalidKey},
        {"storage.removeData", {{"key", "schl\xc3\xbcssel"}}, invalidKey},
        {"storage.getData", {{"key", std::string("a\0b", 3)}}, invalidKey},
        // Missing or mistyped members.
        {"storage.setData", {{"data", "x"}}, errorReply(errors::CE_RT_NATRTER, "key")},
        {"storage.getData", {{"key", nullptr}}, errorReply(errors::CE_RT_NATRTER, "key")},
        {"storage.removeData", nullptr, errorReply(errors::CE_RT_NATRTER, "key")},
        {"storage.setData", {{"key", "n"}, {"data", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {"storage.getData", {{"key", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {"storage.getKeys", nullptr, kit::success({"A-b_9", fifty, "mycorstorage", "settings"})},
        {"storage.clear", nullptr, kit::successMessage("Storage was cleared")},
        {"storage.clear", nullptr, kit::successMessage("Storage was cleared")},
        {"storage.getData", {{"key", "settings"}}, errorReply(errors::CE_ST_NOSTKEX, "settings")},
    };
    for (const auto& c : cases) {
        // Key lists are compared as arrays, so their order counts too: sorted by bytes, with
        // "A-b_9" ahead of the lower-case names.
        json reply = callNative(c.method, c.data);
        // Compared as text: a 10 MB value would make a failure message unreadable.
        if (reply != c.expected) {
            ADD_FAILURE() << c.method << " " << c.data.dump().substr(0, 200) << "\n  got "
                          << reply.dump().substr(0, 300) << "\n  expected "
                          << c.expected.dump().substr(0, 300);
        }
        // A setData without data answers with a removal message, so it does not get here, where a
        // file must exist.
        if (std::string(c.method) == "storage.setData" && reply == kit::success()) {
            // One file per key, holding the value byte for byte, that only its owner reads.
            std::string key = c.data["key"];
            EXPECT_EQ(keyFile(key), c.data["data"].get<std::string>());
            // The whole permission set is compared: one extra bit for group or others fails the
            // test.
            EXPECT_EQ(stdfs::status(dir() / (key + ".corstorage")).permissions(),
                      stdfs::perms::owner_read | stdfs::perms::owner_write);
        }
    }
    // After clear the directory is gone, as before the first write.
    EXPECT_FALSE(stdfs::exists(dir()));
}

TEST_F(Storage, TemporaryAndForeignFilesAreNeitherKeysNorCleared) {
    start(kCloudApi);
    ASSERT_EQ(callNative("storage.setData", {{"key", "kept"}, {"data", "1"}}), kit::success());
    // What a crash during a write leaves, and what others put there.
    app.write(".storage/.kept.corstorage-Ab12Cd", "torn");
    // Four kinds of foreign entry follow. This one lacks the suffix.
    app.write(".storage/notes.txt", "mine");
    // The suffix is right, but the space makes the name before it an invalid key.
    app.write(".storage/bad key.corstorage", "not a key");
    // A valid name one level too deep: subdirectories are not searched.
    app.write(".storage/sub/inner.corstorage", "below");
    // A valid key name again, but a directory and not a file.
    stdfs::create_directories(dir() / "folder.corstorage");
    EXPECT_EQ(callNative("storage.getKeys"), kit::success({"kept"}));
    EXPECT_EQ(callNative("storage.getData", {{"key", "kept"}}), kit::success("1"));

    EXPECT_EQ(callNative("storage.clear"), kit::successMessage("Storage was cleared"));
    // A set, because directory iteration has no fixed order.
    std::set<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(dir())) {
        left.insert(entry.path().filename().string());
    }
    // The torn temporary file is missing from this list: clear removes it along with the key's
    // file. The foreign entries stay, and so does the directory that holds them.
    EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "bad key.corstorage", "sub",
                                           "folder.corstorage"}));
    // The directory still exists, so the empty list comes without the error that a missing
    // directory gives.
    EXPECT_EQ(callNative("storage.getKeys"), kit::success(json::array()));
    EXPECT_EQ(testing_support::readAll(dir() / "notes.txt"), "mine");

    // A write leaves no temporary file behind, and replaces the key's file, not what it is.
    ASSERT_EQ(callNative("storage.setData", {{"key", "kept"}, {"data", "2"}}), kit::success());
    app.write("elsewhere.txt", "untouched");
    // Opening this name for writing would follow the link and change elsewhere.txt. The write has
    // to replace the link itself.
    stdfs::create_symlink(app.path() / "elsewhere.txt", dir() / "linked.corstorage");
    ASSERT_EQ(callNative("storage.setData", {{"key", "linked"}, {"data", "new"}}), kit::success());
    EXPECT_EQ(testing_support::readAll(app.path() / "elsewhere.txt"), "untouched");
    EXPECT_EQ(keyFile("linked"), "new");
    for (const auto& entry : stdfs::directory_iterator(dir())) {
        // The torn file from above was cleared already, so a match here could only come from the
        // writes since then.
        EXPECT_EQ(entry.path().filename().string().find(".corstorage-"), std::string::npos);
    }
}

TEST_F(Storage, AValueThatCannotBeWrittenKeepsTheOldOne) {
    start(kCloudApi);
    ASSERT_EQ(callNative("storage.setData", {{"key", "k"}, {"data", "old"}}), kit::success());
    // A directory in the key file's place cannot be replaced by a file.
    stdfs::remove(dir() / "k.corstorage");
    // The inner directory makes the obstacle non-empty, and shows afterwards that the failed write
    // deleted nothing to make room.
    stdfs::create_directories(dir() / "k.corstorage" / "x");
    EXPECT_EQ(callNative("storage.setData", {{"key", "k"}, {"data", "new"}}),
              errorReply(errors::CE_ST_STKEYWE, "k"));
    EXPECT_TRUE(stdfs::is_directory(dir() / "k.corstorage" / "x"));
    // A directory under the key's name reads as a key that does not exist.
    EXPECT_EQ(callNative("storage.getData", {{"key", "k"}}),
              errorReply(errors::CE_ST_NOSTKEX, "k"));
    for (const auto& entry : stdfs::directory_iterator(dir())) {
        // A failed write has to clean up its temporary file as well.
        EXPECT_EQ(entry.path().filename().string().find(".corstorage-"), std::string::npos);
    }
    // A storage directory that is a file: the directory cannot be made.
    stdfs::remove_all(dir());
    app.write(".storage", "a file");
    // Here the failure comes before any key file is involved, so the general error is expected and
    // not the write error for "k".
    EXPECT_EQ(callNative("storage.setData", {{"key", "k"}, {"data", "new"}}),
              errorReply(errors::CE_RT_NATRTER));
    // A file in the directory's place counts as no storage directory. Only the code is compared.
    EXPECT_EQ(callNative("storage.getKeys")["error"]["code"], "CE_ST_NOSTDIR");
    // None of the calls may have replaced or changed the obstacle.
    EXPECT_EQ(testing_support::readAll(dir()), "a file");
}

TEST_F(Storage, SystemLocationUsesTheDataDirectory) {
    // Separate from the application directory, so that a value written to the wrong one of the two
    // is noticed.
    testing_support::TempDir data;
    ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    // The application id becomes a folder below the data directory, giving
    // t.storage/.storage/k.corstorage.
    start(R"({"applicationId": "t.storage", "defaultMode": "cloud", "enableNativeAPI": true,
              "storageLocation": "system"})");
    ASSERT_EQ(callNative("storage.setData", {{"key", "k"}, {"data", "v"}}), kit::success());
    ::unsetenv("XDG_DATA_HOME");
    // This shows only that both functions agree. The next check reads the file through the test's
    // own path and so proves the place.
    EXPECT_EQ(storage::getStorageDirectory(), settings::joinSystemDataPath("/.storage"));
    EXPECT_EQ(testing_support::readAll(data.path() / "t.storage" / ".storage" / "k.corstorage"),
              "v");
    EXPECT_FALSE(stdfs::exists(dir()));
}

} // namespace
