// The development loop: which changes reload the pages, bursts of them reloading once, and the
// origins whose pages receive the access token.
#include "api/window/window.h"
#include "app/devloop.h"
#include "core/config/settings.h"
#include "support/test_support.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The bursts a coalescer (or the watched directory) handed on.
struct Bursts {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> seen;

    void add(const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(paths);
        changed.notify_all();
    }
    // Waits for the burst that holds `path`; every burst up to it.
    std::vector<std::vector<std::string>> until(const std::string& path) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, 10s, [&] {
            return !seen.empty() &&
                   std::find(seen.back().begin(), seen.back().end(), path) != seen.back().end();
        });
        return seen;
    }
};

TEST(DevLoop, WhatIsIgnored) {
    struct Case {
        const char* path;
        bool ignored;
    } cases[] = {
        {"index.html", false},
        {"src/main.js", false},
        {"corvane.config.json", false},
        {"styles/.hidden.css", false},
        {".tmp/auth_info.json", true},
        {".storage/visits", true},
        {"corvanejs.log", true},
        {"logs/debug.log", true},
        {"node_modules/x/index.js", true},
        {"src/node_modules/a.js", true},
        {".git/index", true},
        {"dist/app", true},
        {"main.js~", true},
        {".main.js.swp", true},
        {"4913", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devloop::isIgnored(c.path), c.ignored) << c.path;
    }
}

TEST(DevLoop, ABurstOfChangesIsHandedOnOnce) {
    Bursts bursts;
    {
        devloop::Coalescer coalescer([&](const auto& paths) { bursts.add(paths); });
        for (int i = 0; i < 50; ++i) {
            coalescer.add(i % 2 ? "a.js" : "b.css");
        }
        auto seen = bursts.until("a.js");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], (std::vector<std::string>{"b.css", "a.js"}));
        coalescer.add("c.html");
        EXPECT_EQ(bursts.until("c.html").size(), 2u);
    }
}

// The log's line names ten changed files at most, and how many more.
TEST(DevLoop, TheChangedFilesAsTheLogNamesThem) {
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) {
        paths.push_back("f" + std::to_string(i));
    }
    auto first = [&](size_t n) {
        return std::vector<std::string>(paths.begin(), paths.begin() + n);
    };
    EXPECT_EQ(devloop::describeChanges(first(2)), "f0, f1");
    EXPECT_EQ(devloop::describeChanges(first(10)), "f0, f1, f2, f3, f4, f5, f6, f7, f8, f9");
    EXPECT_EQ(devloop::describeChanges(first(12)),
              "f0, f1, f2, f3, f4, f5, f6, f7, f8, f9 and 2 more");
}

TEST(DevLoop, AChangeThatNeverGoesQuietIsHandedOnAtTheLongestWait) {
    Bursts bursts;
    devloop::Coalescer coalescer([&](const auto& paths) { bursts.add(paths); }, 1h, 50ms);
    coalescer.add("x.js");
    EXPECT_EQ(bursts.until("x.js").size(), 1u);
}

TEST(DevLoop, TheApplicationsFilesAreWatchedWithoutTheIgnoredOnes) {
    testing_support::TempDir app;
    app.write("node_modules/pkg/index.js", "1");
    app.write("src/main.js", "1");
    Bursts bursts;
    auto watch = devloop::start(app.str(), [&](const auto& paths) { bursts.add(paths); });
    ASSERT_TRUE(watch);
    app.write(".tmp/window_state.config.json", "{}");
    app.write("node_modules/pkg/index.js", "2");
    app.write("corvanejs.log", "line");
    app.write("src/main.js", "2");
    auto seen = bursts.until("src/main.js");
    ASSERT_FALSE(seen.empty());
    for (const auto& burst : seen) {
        for (const auto& path : burst) {
            EXPECT_EQ(path, "src/main.js");
        }
    }
    watch.reset();
}

TEST(DevLoop, TheInjectedGlobalsRunOnlyInTheApplicationsOrigins) {
    struct Case {
        std::string url;
        std::string origin;
    } cases[] = {
        {"http://LocalHost:5173/src/?x", "http://localhost:5173"},
        {"https://example.com:443/", "https://example.com"},
        {"http://example.com:80", "http://example.com"},
        {"http://user@evil.example:5173/", ""},
        {"file:///home/app/index.html", ""},
        {"localhost:5173", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::originOf(c.url), c.origin) << c.url;
    }
    EXPECT_EQ(window::__injectedGlobals("var CV_TOKEN='t';", {}), "var CV_TOKEN='t';");
    EXPECT_EQ(
        window::__injectedGlobals("var CV_TOKEN='t';",
                                  {"http://127.0.0.1:1", "http://localhost:5173"}),
        R"(if(["http://127.0.0.1:1","http://localhost:5173"].indexOf(location.origin)>=0){var CV_TOKEN='t';})");
}

} // namespace
