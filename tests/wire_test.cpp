// Binary messages as a client meets them: a real server on loopback, real WebSocket clients that
// asked for binary messages at connect time and clients that did not, real files.
#include "core/text/base64.h"
#include "server/parked.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

using json = nlohmann::json;
using testing_support::binaryMessage;
using testing_support::TempDir;
using testing_support::WsClient;
using namespace std::chrono_literals;

namespace {

std::string bytesOf(const json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

class Wire : public testing_support::ServerTest {
protected:
    TempDir data;

    void SetUp() override {
        ServerTest::SetUp();
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true, "filesystemScopes": {")" +
              data.str() + R"(": "read-write"}})");
    }

    // A client that asked for binary messages; its first message says they are understood.
    std::unique_ptr<WsClient> connectBinary() {
        auto client = std::make_unique<WsClient>();
        EXPECT_TRUE(client->connect(appUri("&binary=1")));
        auto welcome = client->next();
        EXPECT_TRUE(welcome && welcome->binary);
        EXPECT_EQ(welcome ? welcome->json() : json(), json({{"binary", 1}}));
        EXPECT_TRUE(client->waitQueued(
            [](const json& m) { return m.value("event", "") == "clientConnect"; }));
        return client;
    }

    static json message(const std::string& id, const std::string& method, json data) {
        return {
            {"id", id}, {"method", method}, {"accessToken", token()}, {"data", std::move(data)}};
    }

    // The whole reply to `id`, and whether it came as a binary frame.
    static std::pair<json, bool> reply(WsClient& client, const std::string& id) {
        auto got = client.nextMatching([&](const json& m) { return m.value("id", "") == id; }, 60s);
        EXPECT_TRUE(got) << "no reply to " << id;
        return got ? std::make_pair(got->json(), got->binary) : std::make_pair(json(), false);
    }
};

// Every size both ways, byte for byte: written from a binary message, read back as one, with the
// bytes raw after the header and never Base64.
TEST_F(Wire, BytesTravelRawBothWays) {
    auto client = connectBinary();
    for (size_t size : {size_t{0}, size_t{1}, size_t{64 << 10} + 1, size_t{100} << 20}) {
        std::string bytes = testing_support::bytePattern(size);
        std::string path = (data.path() / ("f" + std::to_string(size))).string();
        std::string id = std::to_string(size);
        client->send(
            binaryMessage(message("w" + id, "filesystem.writeBinaryFile", {{"path", path}}), bytes,
                          "/data/data"),
            true);
        auto [written, writtenBinary] = reply(*client, "w" + id);
        EXPECT_TRUE(writtenBinary) << size;
        EXPECT_EQ(written["data"], json({{"success", true}})) << size;
        EXPECT_TRUE(testing_support::readAll(path) == bytes) << size;

        client->send(message("r" + id, "filesystem.readBinaryFile", {{"path", path}}).dump());
        auto got =
            client->nextMatching([&](const json& m) { return m.value("id", "") == "r" + id; }, 60s);
        ASSERT_TRUE(got) << size;
        ASSERT_TRUE(got->binary) << size;
        // The header, then exactly the file.
        std::string header = R"({"bytes":"/data/returnValue","data":{"returnValue":null,)"
                             R"("success":true},"id":"r)" +
                             id + R"(","method":"filesystem.readBinaryFile"})";
        EXPECT_EQ(got->payload.size(), 8 + header.size() + size);
        EXPECT_EQ(got->payload.compare(8, header.size(), header), 0) << size;
        EXPECT_TRUE(got->payload.compare(8 + header.size(), std::string::npos, bytes) == 0) << size;
    }
}

// A client that asked for the bytes apart gets each binary message's header with nothing after
// it, and then the bytes as a message of their own; an answer without bytes is one message.
TEST_F(Wire, BytesApartFollowTheirHeaderAsAMessageOfTheirOwn) {
    WsClient client;
    ASSERT_TRUE(client.connect(appUri("&binary=1&bytesApart=1")));
    auto welcome = client.next();
    ASSERT_TRUE(welcome && welcome->binary);
    EXPECT_EQ(welcome->json(), json({{"binary", 1}, {"bytesApart", true}}));
    ASSERT_TRUE(
        client.waitQueued([](const json& m) { return m.value("event", "") == "clientConnect"; }));
    for (size_t size : {size_t{0}, size_t{64 << 10} + 1}) {
        std::string bytes = testing_support::bytePattern(size);
        std::string path = data.write("apart" + std::to_string(size), bytes);
        std::string id = "r" + std::to_string(size);
        client.send(message(id, "filesystem.readBinaryFile", {{"path", path}}).dump());
        auto header =
            client.nextMatching([&](const json& m) { return m.value("id", "") == id; }, 60s);
        ASSERT_TRUE(header && header->binary) << size;
        std::string expected = R"({"bytes":"/data/returnValue","data":{"returnValue":null,)"
                               R"("success":true},"id":")" +
                               id + R"(","method":"filesystem.readBinaryFile"})";
        EXPECT_EQ(header->payload.substr(8), expected) << size;
        auto carried = client.next();
        ASSERT_TRUE(carried && carried->binary) << size;
        EXPECT_TRUE(carried->payload == bytes) << size;
    }
    client.send(
        message("missing", "filesystem.readBinaryFile", {{"path", data.str() + "/none"}}).dump());
    auto failed = client.next();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->json()["id"], "missing");
    EXPECT_TRUE(failed->json()["data"].contains("error"));
    EXPECT_EQ(call(client, "no.such"),
              testing_support::errorReply(errors::CE_RT_NATNTIM, "no.such"));
}

// A client that asked for large bytes over HTTP gets, for bytes of a mebibyte or more, a header
// that says where one GET fetches them, and nothing else; smaller bytes come apart as before.
// The address answers once, and is forgotten when its connection ends.
TEST_F(Wire, LargeBytesAreLeftForOneFetchOverHttp) {
    WsClient client;
    ASSERT_TRUE(client.connect(appUri("&binary=1&bytesApart=1&bytesOverHttp=1")));
    auto welcome = client.next();
    ASSERT_TRUE(welcome && welcome->binary);
    EXPECT_EQ(welcome->json(),
              json({{"binary", 1}, {"bytesApart", true}, {"bytesOverHttp", true}}));
    std::string bytes = testing_support::bytePattern(size_t{2} << 20);
    std::string path = data.write("large.bin", bytes);
    auto read = [&](const std::string& id, const std::string& file) {
        client.send(message(id, "filesystem.readBinaryFile", {{"path", file}}).dump());
        auto header =
            client.nextMatching([&](const json& m) { return m.value("id", "") == id; }, 60s);
        EXPECT_TRUE(header && header->binary) << id;
        // The header as it came: nothing follows it.
        return header ? json::parse(header->payload.substr(8)) : json();
    };
    auto get = [&](const std::string& method, const std::string& at) {
        testing_support::HttpConnection connection(port);
        connection.write(method + " " + at + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(port) + "\r\nConnection: close\r\n\r\n");
        return connection.read(method == "HEAD");
    };

    json header = read("large", path);
    std::string at = header.value("bytesAt", "");
    EXPECT_EQ(at.rfind("/__corvane_bytes/", 0), 0u) << header.dump();
    EXPECT_EQ(at.size(), std::string("/__corvane_bytes/").size() + 43);
    EXPECT_EQ(header["bytes"], "/data/returnValue");
    EXPECT_EQ(header["data"], json({{"returnValue", nullptr}, {"success", true}}));
    auto head = get("HEAD", at);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 405);
    auto fetched = get("GET", at);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->header("cache-control"), "no-store");
    EXPECT_TRUE(fetched->body == bytes);
    auto again = get("GET", at);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);

    // An event's bytes are never left at an address, whatever their size: an opened file's
    // blocks are paced by what waits on the connection.
    json opened = call(client, "filesystem.openFile", {{"path", path}});
    client.send(request(
        "all", "filesystem.updateOpenedFile",
        {{"id", opened["returnValue"]}, {"event", "readAllBinary"}, {"data", bytes.size()}}));
    auto block = client.nextMatching(
        [](const json& m) { return m.value("event", "") == "openedFile"; }, 60s);
    ASSERT_TRUE(block && block->binary);
    EXPECT_FALSE(json::parse(block->payload.substr(8)).contains("bytesAt"));
    auto blockBytes = client.next();
    ASSERT_TRUE(blockBytes && blockBytes->binary);
    EXPECT_TRUE(blockBytes->payload == bytes);
    ASSERT_TRUE(client.nextMatching([](const json& m) {
        return m.value("event", "") == "openedFile" && m["data"]["action"] == "end";
    }));

    // Under a mebibyte: apart, in the next message.
    std::string small = bytes.substr(0, (size_t{1} << 20) - 1);
    json apart = read("small", data.write("small.bin", small));
    EXPECT_FALSE(apart.contains("bytesAt"));
    auto carried = client.next();
    ASSERT_TRUE(carried && carried->binary);
    EXPECT_TRUE(carried->payload == small);

    // Left behind by a connection that ends: gone with it.
    std::string orphan = read("orphan", path).value("bytesAt", "");
    ASSERT_FALSE(orphan.empty());
    EXPECT_EQ(corserver::parked::__count(), 1u);
    client.close();
    for (int i = 0; i < 500 && corserver::parked::__count() > 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(corserver::parked::__count(), 0u);
    auto gone = get("GET", orphan);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

// The other answers and events that carry bytes, and the requests that do: raw for the client
// that asked, Base64 in JSON text for the one that did not, at the same time.
TEST_F(Wire, EveryCarrierOfBytesAndTheClientsThatDidNotAsk) {
    auto binary = connectBinary();
    auto text = connectApp();
    std::string bytes = testing_support::bytePattern(3000);
    std::string file = data.write("block.bin", bytes);
    app.write("resources/r.bin", bytes.substr(0, 10));

    struct Case {
        std::string method;
        json data;
        std::string bytes; // what the answer carries
    } cases[] = {
        {"filesystem.readBinaryFile",
         {{"path", file}, {"pos", 1}, {"size", 5}},
         bytes.substr(1, 5)},
        {"resources.readBinaryFile", {{"path", "/resources/r.bin"}}, bytes.substr(0, 10)},
    };
    for (const auto& c : cases) {
        binary->send(message("b", c.method, c.data).dump());
        auto [raw, rawBinary] = reply(*binary, "b");
        EXPECT_TRUE(rawBinary) << c.method;
        EXPECT_EQ(bytesOf(raw["data"]["returnValue"]), c.bytes) << c.method;

        text->send(message("t", c.method, c.data).dump());
        auto got = text->nextMatching([](const json& m) { return m.value("id", "") == "t"; });
        ASSERT_TRUE(got) << c.method;
        EXPECT_FALSE(got->binary);
        EXPECT_EQ(got->payload, R"({"data":{"returnValue":")" + base64::to_base64(c.bytes) +
                                    R"(","success":true},"id":"t","method":")" + c.method +
                                    R"("})");
    }

    // An opened file's blocks: a binary message each to the one, JSON events to the other.
    json opened = call(*text, "filesystem.openFile", {{"path", file}});
    int id = opened["returnValue"];
    text->send(request("o", "filesystem.updateOpenedFile",
                       {{"id", id}, {"event", "readAllBinary"}, {"data", 1024}}));
    for (WsClient* client : {binary.get(), text.get()}) {
        std::string received;
        for (;;) {
            auto event = client->nextEvent("openedFile");
            ASSERT_TRUE(event);
            if ((*event)["action"] == "end") {
                break;
            }
            received += client == text.get()
                            ? base64::from_base64((*event)["data"].get<std::string>())
                            : bytesOf((*event)["data"]);
        }
        EXPECT_TRUE(received == bytes) << (client == text.get() ? "text" : "binary");
    }

    // A child's output, a character split across its two writes: raw and marked as text to the
    // one, a string to the other.
    json spawned = call(*text, "os.spawnProcess",
                        {{"command", "printf 'a\\303'; sleep 0.1; printf '\\251b'"}});
    int child = spawned["returnValue"]["id"];
    for (WsClient* client : {binary.get(), text.get()}) {
        std::string output;
        for (;;) {
            auto event = client->nextMatching([&](const json& m) {
                return m.value("event", "") == "spawnedProcess" && m["data"]["id"] == child;
            });
            ASSERT_TRUE(event);
            json message = event->json();
            if (message["data"]["action"] == "exit") {
                break;
            }
            EXPECT_EQ(event->binary, client == binary.get());
            if (client == binary.get()) {
                EXPECT_EQ(message["bytesAs"], "text");
                output += bytesOf(message["data"]["data"]);
            } else {
                output += message["data"]["data"].get<std::string>();
            }
        }
        EXPECT_EQ(output, "a\xC3\xA9"
                          "b");
    }

    // Base64 text still writes bytes for the client that asked; raw bytes are never decoded.
    std::string target = (data.path() / "t.bin").string();
    binary->send(
        message("b64", "filesystem.writeBinaryFile", {{"path", target}, {"data", "QUJD"}}).dump());
    EXPECT_EQ(reply(*binary, "b64").first["data"], json({{"success", true}}));
    EXPECT_EQ(testing_support::readAll(target), "ABC");
    binary->send(binaryMessage(message("raw", "filesystem.appendBinaryFile", {{"path", target}}),
                               "QUJD", "/data/data"),
                 true);
    EXPECT_EQ(reply(*binary, "raw").first["data"], json({{"success", true}}));
    EXPECT_EQ(testing_support::readAll(target), "ABCQUJD");

    // A client that did not ask: a message with the magic is JSON that does not parse, which
    // gets no answer, and the connection goes on.
    text->send(binaryMessage(message("x", "filesystem.readBinaryFile", {{"path", file}})), true);
    EXPECT_EQ(call(*text, "no.such"),
              testing_support::errorReply(errors::CE_RT_NATNTIM, "no.such"));
    EXPECT_FALSE(text->isClosed());
}

// net.request to a peer that sends the request's body back: a client that asked for binary
// messages sends the body raw and gets the answer's body raw, marked as text, whatever its bytes;
// a client that did not gets the same answer as JSON with the body a string.
TEST_F(Wire, RequestAndAnswerBodiesTravelRawToClientsThatAskedForBinary) {
    testing_support::ChildProcess peer(
        {"node", std::string(CORVANE_SOURCE_DIR) + "/tests/support/net_peer.mjs"});
    ASSERT_TRUE(peer.waitForOutput("}\n", 20s)) << peer.err();
    std::string mirror =
        "http://127.0.0.1:" + std::to_string(json::parse(peer.out())["http"].get<int>()) +
        "/mirror";
    auto binary = connectBinary();
    auto text = connectApp();
    // Not UTF-8 everywhere: a lone byte, a cut character, a NUL; and one past 64 KiB.
    std::string odd = std::string("h\xC3\xA9 \xFF\xE2\x82 \0 z", 11);
    std::string large = testing_support::bytePattern((64 << 10) + 1);
    for (const std::string& body : {odd, large, std::string()}) {
        binary->send(
            binaryMessage(message("n", "net.request", {{"url", mirror}, {"method", "POST"}}), body,
                          "/data/body"),
            true);
        auto [raw, rawBinary] = reply(*binary, "n");
        EXPECT_TRUE(rawBinary);
        EXPECT_EQ(raw["bytesAs"], "text");
        ASSERT_TRUE(raw["data"]["returnValue"]["body"].is_binary()) << raw.dump().substr(0, 300);
        EXPECT_TRUE(bytesOf(raw["data"]["returnValue"]["body"]) == body) << body.size();
        EXPECT_EQ(raw["data"]["returnValue"]["status"], 200);
    }
    // A text request from the binary client is answered raw too.
    binary->send(
        message("t", "net.request", {{"url", mirror}, {"method", "POST"}, {"body", "h\u00e9"}})
            .dump());
    auto [answer, answerBinary] = reply(*binary, "t");
    EXPECT_TRUE(answerBinary);
    EXPECT_EQ(bytesOf(answer["data"]["returnValue"]["body"]), "h\xC3\xA9");

    text->send(
        message("j", "net.request", {{"url", mirror}, {"method", "POST"}, {"body", "h\u00e9"}})
            .dump());
    auto got = text->nextMatching([](const json& m) { return m.value("id", "") == "j"; });
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->binary);
    json value = got->json()["data"]["returnValue"];
    EXPECT_EQ(value["body"], "h\u00e9");
    EXPECT_EQ(value.size(), 8u) << "the answer's eight members, the body a string";
}

// A call that came as a binary message is answered by one, errors too: in its header, with no
// bytes after it.
TEST_F(Wire, ErrorsAnswerInTheBinaryHeader) {
    auto client = connectBinary();
    std::string missing = (data.path() / "missing.bin").string();
    std::string outside = app.write("outside.bin", "o");
    struct Case {
        json request;
        std::string bytes;
        std::string at;
        json error;
    } cases[] = {
        {message("1", "filesystem.readBinaryFile", {{"path", missing}}), "", "",
         testing_support::errorReply(errors::CE_FS_FILRDER, missing)},
        {message("2", "filesystem.writeBinaryFile", {{"path", outside}}), "xyz", "/data/data",
         testing_support::errorReply(errors::CE_FS_SCOPERR, outside)},
        {{{"id", "3"}, {"method", "filesystem.readBinaryFile"}, {"accessToken", "wrong"}},
         "",
         "",
         testing_support::errorReply(errors::CE_RT_INVTOKN)},
    };
    for (const auto& c : cases) {
        std::string id = c.request["id"];
        client->send(binaryMessage(c.request, c.bytes, c.at), true);
        auto got = client->nextMatching([&](const json& m) { return m.value("id", "") == id; });
        ASSERT_TRUE(got) << id;
        EXPECT_TRUE(got->binary) << id;
        json answer = got->json();
        EXPECT_EQ(answer["data"], c.error) << id;
        EXPECT_FALSE(answer.contains("bytes")) << id;
        EXPECT_EQ(got->payload.size(), 8 + answer.dump().size()) << "bytes after the header";
    }
    EXPECT_EQ(testing_support::readAll(outside), "o");
}

// A malformed binary message closes its connection with 1007 (invalid payload); a well-formed
// one on the same kind of connection is answered.
TEST_F(Wire, MalformedBinaryMessagesCloseTheirConnection) {
    json call = message("m", "no.such", {{"x", nullptr}});
    std::string header = call.dump();
    auto with = [&](const char* key, json value) {
        json changed = call;
        changed[key] = std::move(value);
        return changed;
    };
    auto withLength = [&](uint32_t length, const std::string& rest) {
        std::string out("CVB\x01", 4);
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((length >> (8 * i)) & 0xff);
        }
        return out + rest;
    };
    struct Case {
        const char* what;
        std::string payload;
    } cases[] = {
        {"shorter than its prefix", std::string("CVB\x01\x02", 5)},
        {"another version", "CVB\x02" + binaryMessage(call).substr(4)},
        {"a header longer than the message", withLength(header.size() + 1, header)},
        {"a header that is not JSON", withLength(3, "{x}")},
        {"a header that is an array", withLength(2, "[]")},
        {"bytes without a pointer", binaryMessage(call, "abc")},
        {"a pointer that is not text", binaryMessage(with("bytes", 1), "abc")},
        {"a pointer without its slash", binaryMessage(call, "abc", "data/x")},
        {"a pointer at the whole message", binaryMessage(with("bytes", ""), "abc")},
        {"a pointer into nothing", binaryMessage(call, "abc", "/nothing/x")},
        {"a pointer into a text", binaryMessage(call, "abc", "/id/x")},
        {"a pointer at a member with a value", binaryMessage(call, "abc", "/method")},
        // Written back, the bytes would take the place of the header's own member.
        {"a pointer at the header's bytes", binaryMessage(call, "abc", "/bytes")},
        {"a pointer at the header's bytesAs", binaryMessage(call, "abc", "/bytesAs")},
        {"a pointer at the header's bytesAt", binaryMessage(call, "abc", "/bytesAt")},
        {"bytes as something other than text",
         binaryMessage(with("bytesAs", "json"), "abc", "/data/x")},
        {"bytes as text without bytes", binaryMessage(with("bytesAs", "text"))},
    };
    for (const auto& c : cases) {
        auto client = connectBinary();
        client->send(c.payload, true);
        EXPECT_TRUE(testing_support::waitUntil([&] { return client->isClosed(); }, 10s)) << c.what;
        EXPECT_EQ(client->closeCode(), 1007) << c.what;
    }
    auto client = connectBinary();
    client->send(binaryMessage(call, "abc", "/data/x"), true);
    EXPECT_EQ(reply(*client, "m").first["data"],
              testing_support::errorReply(errors::CE_RT_NATNTIM, "no.such"));
}

} // namespace
