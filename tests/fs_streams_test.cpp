// Opened-file streams: ids, blocks as events (sent from the reader threads), seeking, the end
// of the file, closing, and the limits.
#include "api/fs/streams.h"
#include "core/text/base64.h"
#include "support/fs_fixture.h"
#include "support/test_support.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::openDescriptors;
using testing_support::sendNative;

namespace {

class FsStreams : public testing_support::FsTest {
protected:
    std::string ten;

    void SetUp() override {
        FsTest::SetUp();
        ten = dir.write("ten.txt", "0123456789");
    }

    int open(const std::string& file) {
        json answer = callNative("filesystem.openFile", {{"path", file}});
        EXPECT_TRUE(answer.contains("returnValue")) << answer;
        return answer.value("returnValue", -1);
    }

    static json request(int id, const std::string& event, json data) {
        json input{{"id", id}, {"event", event}};
        if (!data.is_null()) {
            input["data"] = std::move(data);
        }
        return input;
    }

    // Waits for the reply, which follows the request's events.
    json update(int id, const std::string& event, json data = nullptr) {
        return callNative("filesystem.updateOpenedFile", request(id, event, std::move(data)));
    }

    // Sent without waiting for the reply.
    std::future<json> send(int id, const std::string& event, json data = nullptr) {
        return sendNative("filesystem.updateOpenedFile", request(id, event, std::move(data)));
    }

    json info(int id) { return callNative("filesystem.getOpenedFileInfo", {{"id", id}}); }

    static json state(int id, bool eof, int64_t pos, int64_t lastRead) {
        return ok({{"id", id}, {"eof", eof}, {"pos", pos}, {"lastRead", lastRead}});
    }

    // The events of file `id` from the `from`-th on, once `count` of them arrived (without a
    // count: once the last is an "end").
    std::vector<json> eventsOf(int id, size_t from = 0, size_t count = SIZE_MAX) {
        auto mine = [id](const std::vector<json>& sent) {
            std::vector<json> found;
            for (const auto& data : sent) {
                if (data["id"] == id) {
                    found.push_back(data);
                }
            }
            return found;
        };
        events.waitFor("openedFile", [&](const std::vector<json>& sent) {
            auto found = mine(sent);
            return count == SIZE_MAX ? found.size() > from && found.back()["action"] == "end"
                                     : found.size() >= from + count;
        });
        auto found = mine(events.toAppsNamed("openedFile"));
        return {found.begin() + static_cast<long>(std::min(from, found.size())), found.end()};
    }

    static json block(int id, const std::string& action, json data) {
        return {{"id", id}, {"action", action}, {"data", std::move(data)}};
    }
};

TEST_F(FsStreams, IdsAreSmallAndUnique) {
    std::string other = dir.write("other.txt", "x");
    EXPECT_EQ(open(ten), 0);
    EXPECT_EQ(open(other), 1);
    EXPECT_EQ(open(ten), 2);
    EXPECT_EQ(callNative("filesystem.getOpenedFiles"), ok({0, 1, 2}));
    EXPECT_EQ(update(1, "close"), ok());
    EXPECT_EQ(open(ten), 1); // two are open, and 2 is taken: the lowest free id
    EXPECT_EQ(update(0, "close"), ok());
    EXPECT_EQ(callNative("filesystem.getOpenedFiles"), ok({1, 2}));
    EXPECT_EQ(open(ten), 0);
    EXPECT_EQ(update(2, "close"), ok());
    EXPECT_EQ(open(ten), 2);
    EXPECT_EQ(callNative("filesystem.getOpenedFiles"), ok({0, 1, 2}));
}

TEST_F(FsStreams, ReadSeekAndTheEnd) {
    int id = open(ten);
    EXPECT_EQ(info(id), state(id, false, 0, 0));

    EXPECT_EQ(update(id, "read", 4), ok());
    EXPECT_EQ(eventsOf(id, 0, 1), (std::vector<json>{block(id, "data", "0123")}));
    EXPECT_EQ(info(id), state(id, false, 4, 4));

    EXPECT_EQ(update(id, "readAll", 4), ok());
    // Answered after its events: they are all there already.
    EXPECT_EQ(events.toAppsNamed("openedFile").back(), block(id, "end", nullptr));
    EXPECT_EQ(eventsOf(id, 1),
              (std::vector<json>{block(id, "data", "4567"), block(id, "data", "89"),
                                 block(id, "end", nullptr)}));
    EXPECT_EQ(info(id), state(id, true, -1, 0));

    EXPECT_EQ(update(id, "read", 4), ok()); // at the end: only "end"
    EXPECT_EQ(eventsOf(id, 4), (std::vector<json>{block(id, "end", nullptr)}));

    EXPECT_EQ(update(id, "seek"), ok()); // without data: the start
    EXPECT_EQ(update(id, "readAll", 8), ok());
    EXPECT_EQ(eventsOf(id, 5),
              (std::vector<json>{block(id, "data", "01234567"), block(id, "data", "89"),
                                 block(id, "end", nullptr)}));

    // A read that takes exactly the rest does not know it is at the end; the next one does.
    EXPECT_EQ(update(id, "seek", 6.9), ok());
    EXPECT_EQ(update(id, "read", 4), ok());
    EXPECT_EQ(eventsOf(id, 8, 1), (std::vector<json>{block(id, "data", "6789")}));
    EXPECT_EQ(info(id), state(id, false, 10, 4));
    EXPECT_EQ(update(id, "read", 4), ok());
    EXPECT_EQ(eventsOf(id, 9), (std::vector<json>{block(id, "end", nullptr)}));
    EXPECT_EQ(info(id), state(id, true, -1, 0));

    // Beyond the end is accepted; reading there ends at once.
    EXPECT_EQ(update(id, "seek", 1000), ok());
    EXPECT_EQ(update(id, "readAll"), ok());
    EXPECT_EQ(eventsOf(id, 10), (std::vector<json>{block(id, "end", nullptr)}));

    // An unknown action changes nothing.
    EXPECT_EQ(update(id, "rewind", 0), errorReply(errors::CE_FS_UNLTOUP, std::to_string(id)));
    EXPECT_EQ(info(id), state(id, true, -1, 0));
}

TEST_F(FsStreams, BlockSizesAndBinaryBlocks) {
    std::string bytes;
    for (int i = 0; i < 600; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    std::string binary = dir.write("bytes.bin", bytes);
    int id = open(binary);
    // No block size: 256 bytes; a block size of 0 in readAll too, so that it ends.
    EXPECT_EQ(update(id, "readAllBinary", 0), ok());
    auto sent = eventsOf(id);
    ASSERT_EQ(sent.size(), 4u);
    std::string whole;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i]["action"], "dataBinary");
        whole += base64::from_base64(sent[i]["data"].get<std::string>());
    }
    EXPECT_EQ(whole, bytes);
    EXPECT_EQ(sent[3], block(id, "end", nullptr));

    struct Case {
        json data;
        size_t length; // of the one block sent
        bool end;      // the block asked for more than there was: "end" follows
    } cases[] = {{nullptr, 256, false}, {0, 0, false},
                 {-5, 256, false},      {2.7, 2, false},
                 {1e30, 600, true},     {json::parse("18446744073709551615"), 600, true}};
    size_t seen = sent.size();
    for (const auto& c : cases) {
        EXPECT_EQ(update(id, "seek", 0), ok());
        EXPECT_EQ(update(id, "readBinary", c.data), ok());
        auto got = eventsOf(id, seen, c.end ? 2 : 1);
        ASSERT_EQ(got.size(), c.end ? 2u : 1u) << c.data;
        EXPECT_EQ(got.back()["action"], c.end ? "end" : "dataBinary") << c.data;
        EXPECT_EQ(base64::from_base64(got[0]["data"].get<std::string>()), bytes.substr(0, c.length))
            << c.data;
        seen += got.size();
    }
}

TEST_F(FsStreams, RequestsOfOneFileKeepTheirOrder) {
    std::string file = dir.write("abc.txt", std::string(1000, 'a') + std::string(1000, 'b'));
    int id = open(file);
    // Sent without waiting: each waits for the ones before it.
    std::future<json> replies[] = {send(id, "read", 1000), send(id, "seek", 1999),
                                   send(id, "readAll", 1000), send(id, "seek", 0),
                                   send(id, "read", 3)};
    for (auto& reply : replies) {
        EXPECT_EQ(reply.get(), ok());
    }
    auto sent = eventsOf(id, 0, 4);
    EXPECT_EQ(sent,
              (std::vector<json>{block(id, "data", std::string(1000, 'a')), block(id, "data", "b"),
                                 block(id, "end", nullptr), block(id, "data", "aaa")}));
}

// Read block by block, each request sent without waiting for the last: every byte arrives, in
// order. The blocks are decoded as they come instead of recorded (tens of megabytes).
TEST_F(FsStreams, AFiftyMegabyteFileArrivesWholeAndInOrder) {
    std::string bytes(50u << 20, '\0');
    uint32_t seed = 1;
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    std::string file = dir.write("fifty.bin", bytes);

    struct Collector : events::Sink {
        std::mutex lock;
        std::condition_variable ended;
        std::string received;
        std::vector<std::string> actions;
        void toApps(const json& message) override {
            std::lock_guard<std::mutex> guard(lock);
            const json& data = message["data"];
            actions.push_back(data["action"]);
            if (data["action"] == "dataBinary") {
                const auto& bytes = data["data"].get_binary();
                received.append(bytes.begin(), bytes.end());
            }
            ended.notify_all();
        }
        void toExtensions(const json&) override {}
        bool toExtension(const std::string&, const json&) override { return false; }
    } collector;
    events::setSink(&collector);

    int id = open(file);
    std::vector<std::future<json>> replies;
    for (int i = 0; i <= 50; ++i) {
        replies.push_back(send(id, "readBinary", 1 << 20));
    }
    for (auto& reply : replies) {
        ASSERT_EQ(reply.get(), ok());
    }
    {
        std::unique_lock<std::mutex> guard(collector.lock);
        ASSERT_TRUE(collector.ended.wait_for(guard, std::chrono::seconds(60), [&] {
            return !collector.actions.empty() && collector.actions.back() == "end";
        }));
        EXPECT_EQ(collector.actions.size(), 51u);
        EXPECT_TRUE(collector.received == bytes) << collector.received.size();
    }
    EXPECT_EQ(info(id), state(id, true, -1, 0));
    EXPECT_EQ(update(id, "close"), ok());
    events::setSink(&events);
}

TEST_F(FsStreams, CloseStopsAReadAtOnce) {
    std::string big = dir.write("big.bin", std::string(100000, 'x'));
    size_t before = openDescriptors();
    int id = open(big);
    events.hold();
    auto reading = send(id, "readAll", 1);
    ASSERT_TRUE(events.waitBlocked()); // the reader is handing over its first block
    auto closing = std::async(std::launch::async, [&] { return update(id, "close"); });
    events.release();
    EXPECT_EQ(closing.get(), ok());
    EXPECT_EQ(reading.get(), ok()); // the read the close cut short is answered
    size_t sentAtClose = events.toAppsNamed("openedFile").size();
    EXPECT_EQ(callNative("filesystem.getOpenedFiles"), ok(json::array()));
    EXPECT_EQ(update(id, "read"), errorReply(errors::CE_FS_UNLTOUP, std::to_string(id)));
    EXPECT_EQ(info(id), errorReply(errors::CE_FS_UNLTFOP, std::to_string(id)));
    // The reader lets go of the file (closing it) without another event.
    for (int i = 0; i < 1000 && openDescriptors() > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(events.toAppsNamed("openedFile").size(), sentAtClose);
}

// A read still waiting behind another when its file is closed never runs, and is done at once.
TEST_F(FsStreams, ACloseFinishesTheReadsItDrops) {
    int id = open(ten);
    std::promise<void> firstDone;
    std::promise<void> letGo;
    std::shared_future<void> letGoSeen = letGo.get_future().share();
    ASSERT_TRUE(fs::updateOpenedFile({id, "readAll"}, [&firstDone, letGoSeen] {
        firstDone.set_value();
        letGoSeen.wait();
    }));
    // The reader waits in the first read's `done`, with the file free for further requests.
    firstDone.get_future().wait();
    bool secondDone = false;
    ASSERT_TRUE(fs::updateOpenedFile({id, "read"}, [&] { secondDone = true; }));
    EXPECT_FALSE(secondDone);
    bool closeDone = false;
    EXPECT_TRUE(fs::updateOpenedFile({id, "close"}, [&] { closeDone = true; }));
    EXPECT_TRUE(secondDone);
    EXPECT_TRUE(closeDone);
    letGo.set_value();
    EXPECT_EQ(eventsOf(id),
              (std::vector<json>{block(id, "data", "0123456789"), block(id, "end", nullptr)}));
}

TEST_F(FsStreams, OpeningWhatCannotBeStreamed) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    std::string secret = dir.write("secret.txt", "s");
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    for (const std::string& bad :
         {path("missing"), dir.str(), path("pipe"), std::string("/dev/zero"), std::string(),
          ten + std::string("\0", 1)}) {
        EXPECT_EQ(callNative("filesystem.openFile", {{"path", bad}}),
                  errorReply(errors::CE_FS_FILOPER, bad))
            << bad;
    }
    EXPECT_TRUE(testing_support::asUnprivileged([&] {
        return callNative("filesystem.openFile", {{"path", secret}}) ==
               errorReply(errors::CE_FS_FILOPER, secret);
    }));
    EXPECT_EQ(callNative("filesystem.getOpenedFiles"), ok(json::array()));

    struct Case {
        json input;
        json answer;
    } cases[] = {
        {{{"event", "read"}}, errorReply(errors::CE_RT_NATRTER, "id")},
        {{{"id", 0}}, errorReply(errors::CE_RT_NATRTER, "event")},
        {{{"id", 7}, {"event", "read"}}, errorReply(errors::CE_FS_UNLTOUP, "7")},
        {{{"id", -1}, {"event", "close"}}, errorReply(errors::CE_FS_UNLTOUP, "-1")},
        {{{"id", json::parse("1099511627776")}, {"event", "read"}},
         errorReply(errors::CE_FS_UNLTOUP, "1099511627776")},
        {{{"id", 1.5}, {"event", "read"}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"id", "0"}, {"event", "read"}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative("filesystem.updateOpenedFile", c.input), c.answer) << c.input;
    }
    EXPECT_EQ(callNative("filesystem.getOpenedFileInfo", {{"id", 3}}),
              errorReply(errors::CE_FS_UNLTFOP, "3"));
    EXPECT_EQ(callNative("filesystem.getOpenedFileInfo", json::object()),
              errorReply(errors::CE_RT_NATRTER, "id"));
    int id = open(ten);
    EXPECT_EQ(update(id, "read", "4"), errorReply(errors::CE_RT_NATRTER));
}

// Far more opens than descriptors: a clear refusal once the share of descriptors for opened
// files is used up, and every descriptor back after closing.
TEST_F(FsStreams, TenThousandOpens) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lower = saved;
    lower.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
    size_t before = openDescriptors();
    size_t most = fs::__maxOpenedFiles();
    EXPECT_EQ(most, 256u);
    std::string refusal = ten + " (256 files are open, as many as may be)";
    size_t opened = 0;
    for (int i = 0; i < 10000; ++i) {
        json answer = callNative("filesystem.openFile", {{"path", ten}});
        if (answer.contains("returnValue")) {
            ++opened;
        } else {
            EXPECT_EQ(answer, errorReply(errors::CE_FS_FILOPER, refusal));
        }
    }
    EXPECT_EQ(opened, most);
    EXPECT_EQ(openDescriptors(), before + most);
    // The runtime still has descriptors for other work.
    EXPECT_EQ(callNative("filesystem.writeFile", {{"path", path("still.txt")}, {"data", "y"}}),
              ok());
    for (size_t id = 0; id < most; ++id) {
        EXPECT_EQ(update(static_cast<int>(id), "close"), ok());
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(open(ten), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

} // namespace
