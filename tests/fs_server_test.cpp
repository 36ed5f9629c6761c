// The filesystem methods as a page meets them: a real server on loopback, a real WebSocket
// client, real files.
#include "base64.h"
#include "support/server_fixture.h"

#include <filesystem>

using json = nlohmann::json;
using testing_support::TempDir;

namespace {

class FsServer : public testing_support::ServerTest {
protected:
    TempDir data;

    void startScoped() {
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true, "filesystemScopes": {")" +
              data.str() + R"(": "read-write"}})");
    }

    static std::string pattern(size_t size) {
        std::string bytes(size, '\0');
        uint32_t state = 12345;
        for (auto& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }
};

TEST_F(FsServer, BinaryFilesAndScopes) {
    startScoped();
    auto client = connectApp();
    std::string bytes = pattern(1 << 20);
    std::string file = (data.path() / "one.bin").string();
    EXPECT_EQ(call(*client, "filesystem.writeBinaryFile",
                   {{"path", file}, {"data", base64::to_base64(bytes)}}),
              json({{"success", true}}));
    json read = call(*client, "filesystem.readBinaryFile", {{"path", file}});
    EXPECT_EQ(base64::from_base64(read.value("returnValue", "")), bytes);
    EXPECT_EQ(testing_support::readAll(file), bytes);

    std::string outside = app.write("outside.txt", "o");
    EXPECT_EQ(call(*client, "filesystem.readFile", {{"path", outside}}),
              testing_support::errorReply(errors::CE_FS_SCOPERR, outside));
    EXPECT_EQ(call(*client, "filesystem.writeFile", {{"path", outside}, {"data", "x"}}),
              testing_support::errorReply(errors::CE_FS_SCOPERR, outside));
    EXPECT_EQ(testing_support::readAll(outside), "o");
}

TEST_F(FsServer, AStreamArrivesWholeAndInOrder) {
    startScoped();
    auto client = connectApp();
    std::string bytes = pattern(8u << 20);
    std::string file = data.write("eight.bin", bytes);
    json opened = call(*client, "filesystem.openFile", {{"path", file}});
    ASSERT_TRUE(opened.contains("returnValue")) << opened;
    int id = opened["returnValue"];
    client->send(request("r", "filesystem.updateOpenedFile",
                         {{"id", id}, {"event", "readAllBinary"}, {"data", 256 << 10}}));
    // Read straight off the wire (the members in key order): the test's JSON library would take
    // longer over the megabytes of events than all else.
    std::string head = R"({"data":{"action":"dataBinary","data":")";
    std::string tail = R"(","id":)" + std::to_string(id) + R"(},"event":"openedFile"})";
    std::string end = R"({"data":{"action":"end","data":null,"id":)" + std::to_string(id) +
                      R"(},"event":"openedFile"})";
    std::string received;
    size_t blocks = 0;
    for (;;) {
        auto message = client->next();
        ASSERT_TRUE(message) << "after " << blocks << " blocks";
        const std::string& text = message->payload;
        if (text == end) {
            break;
        }
        if (text.compare(0, head.size(), head) != 0) {
            continue; // the reply, or another event
        }
        size_t close = text.find('"', head.size());
        ASSERT_EQ(text.substr(close), tail);
        received += base64::from_base64(text.substr(head.size(), close - head.size()));
        ++blocks;
    }
    EXPECT_EQ(blocks, 32u);
    EXPECT_TRUE(received == bytes) << received.size() << " bytes";
    EXPECT_EQ(call(*client, "filesystem.getOpenedFileInfo", {{"id", id}}),
              json({{"returnValue", {{"id", id}, {"eof", true}, {"pos", -1}, {"lastRead", 0}}},
                    {"success", true}}));
    EXPECT_EQ(call(*client, "filesystem.updateOpenedFile", {{"id", id}, {"event", "close"}}),
              json({{"success", true}}));
}

TEST_F(FsServer, WatcherEventsReachTheClient) {
    startScoped();
    auto client = connectApp();
    json created = call(*client, "filesystem.createWatcher", {{"path", data.str()}});
    ASSERT_TRUE(created.contains("returnValue")) << created;
    int64_t id = created["returnValue"];
    auto seen = [&](const std::string& action, const std::string& filename) {
        auto event = client->nextMatching([&](const json& m) {
            return m.value("event", "") == "watchFile" && m["data"]["action"] == action &&
                   m["data"]["filename"] == filename;
        });
        return event ? event->json()["data"] : json();
    };
    data.write("sub/new.txt", "n");
    EXPECT_EQ(seen("add", "new.txt")["dir"], (data.path() / "sub").string());
    std::filesystem::rename(data.path() / "sub/new.txt", data.path() / "sub/renamed.txt");
    json moved = seen("moved", "renamed.txt");
    EXPECT_EQ(moved["id"], id);
    EXPECT_EQ(moved["dir"], (data.path() / "sub").string());
    EXPECT_EQ(moved["oldFilename"], "new.txt");
    EXPECT_EQ(call(*client, "filesystem.removeWatcher", {{"id", id}}),
              json({{"returnValue", id}, {"success", true}}));
    EXPECT_EQ(call(*client, "filesystem.getWatchers"),
              json({{"returnValue", json::array()}, {"success", true}}));
}

} // namespace
