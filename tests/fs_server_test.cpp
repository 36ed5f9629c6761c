// The filesystem methods as a page meets them: a real server on loopback, a real WebSocket
// client, real files.
#include "core/text/base64.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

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
};

TEST_F(FsServer, BinaryFilesAndScopes) {
    startScoped();
    auto client = connectApp();
    std::string bytes = testing_support::bytePattern(1 << 20);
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
    std::string bytes = testing_support::bytePattern(8u << 20);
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
    auto reply = client->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json(), json({{"data", {{"success", true}}},
                                   {"id", "r"},
                                   {"method", "filesystem.updateOpenedFile"}}));
    EXPECT_EQ(call(*client, "filesystem.getOpenedFileInfo", {{"id", id}}),
              json({{"returnValue", {{"id", id}, {"eof", true}, {"pos", -1}, {"lastRead", 0}}},
                    {"success", true}}));
    EXPECT_EQ(call(*client, "filesystem.updateOpenedFile", {{"id", id}, {"event", "close"}}),
              json({{"success", true}}));
}

// A page that awaits a read and then looks at what its handler collected has the data: every
// event of a read reaches the client before the read's reply, for each read action.
TEST_F(FsServer, AReadIsAnsweredAfterItsEvents) {
    startScoped();
    auto client = connectApp();
    std::string text;
    for (size_t i = 0; i < 200000; ++i) {
        text += static_cast<char>('a' + i * 7 % 26);
    }
    std::string file = data.write("text.txt", text);
    json opened = call(*client, "filesystem.openFile", {{"path", file}});
    ASSERT_TRUE(opened.contains("returnValue")) << opened;
    int id = opened["returnValue"];
    constexpr int kBlock = 64 << 10;

    // The openedFile events that arrive before the reply to updateOpenedFile with `event`.
    int calls = 0;
    auto read = [&](const std::string& event) {
        std::string callId = "read-" + std::to_string(++calls);
        client->send(request(callId, "filesystem.updateOpenedFile",
                             {{"id", id}, {"event", event}, {"data", kBlock}}));
        std::vector<json> before;
        for (;;) {
            auto message = client->next(std::chrono::seconds(30));
            if (!message) {
                ADD_FAILURE() << "no reply to " << event;
                return before;
            }
            json parsed = message->json();
            if (parsed.value("id", json()) == callId) {
                EXPECT_EQ(parsed["data"], json({{"success", true}})) << event;
                return before;
            }
            if (parsed.value("event", "") == "openedFile") {
                before.push_back(parsed["data"]);
            }
        }
    };
    struct Case {
        const char* event;
        bool all;
    } cases[] = {
        {"read", false}, {"readBinary", false}, {"readAll", true}, {"readAllBinary", true}};
    for (const auto& c : cases) {
        std::string event = c.event;
        bool binary = event.find("Binary") != std::string::npos;
        EXPECT_EQ(call(*client, "filesystem.updateOpenedFile", {{"id", id}, {"event", "seek"}}),
                  json({{"success", true}}));
        std::string received;
        std::vector<std::string> actions;
        int rounds = 0;
        // A page reading block by block reads until its handler has seen the end.
        while (rounds < 10 && (actions.empty() || actions.back() != "end")) {
            ++rounds;
            auto events = read(event);
            EXPECT_FALSE(events.empty()) << event << ": nothing before the reply";
            for (const auto& data : events) {
                EXPECT_EQ(data["id"], id);
                actions.push_back(data["action"]);
                if (!data["data"].is_null()) {
                    std::string block = data["data"];
                    received += binary ? base64::from_base64(block) : block;
                }
            }
        }
        std::string dataAction = binary ? "dataBinary" : "data";
        EXPECT_EQ(actions,
                  (std::vector<std::string>{dataAction, dataAction, dataAction, dataAction, "end"}))
            << event;
        EXPECT_EQ(rounds, c.all ? 1 : 4) << event; // the short last block shows the end
        EXPECT_TRUE(received == text) << event << ": " << received.size() << " bytes";
    }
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
