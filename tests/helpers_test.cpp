#include "helpers.h"
#include "settings.h"

#include <gtest/gtest.h>
#include <set>

using Pieces = std::vector<std::string>;

TEST(Helpers, Split) {
    EXPECT_EQ(helpers::split("", ','), Pieces{});
    EXPECT_EQ(helpers::split("a", ','), (Pieces{"a"}));
    EXPECT_EQ(helpers::split("a,b,", ','), (Pieces{"a", "b"}));
    EXPECT_EQ(helpers::split(",a", ','), (Pieces{"", "a"}));
    EXPECT_EQ(helpers::split("a,,b", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(helpers::split("k=v=w", '=', 2), (Pieces{"k", "v=w"}));
    EXPECT_EQ(helpers::split("k=v\nx=y", '=', 2), (Pieces{"k", "v", "x=y"}));
    EXPECT_EQ(helpers::splitTwo("key=", '='), (Pieces{"key"}));
    EXPECT_EQ(helpers::splitTwo("=v", '='), (Pieces{"", "v"}));
}

TEST(Helpers, TokensAreLongRandomAndWellFormed) {
    std::set<std::string> seen;
    const std::string alphabet = "-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 50; ++i) {
        std::string token = helpers::generateToken();
        ASSERT_EQ(token.size(), 97u);
        EXPECT_EQ(token[47], '.');
        EXPECT_EQ(token.find('.', 48), std::string::npos);
        EXPECT_EQ(token.substr(0, 47).find_first_not_of(alphabet), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Helpers, UrlDecode) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a%20b%zz%4", "a b%zz%4"}, {"a+b", "a+b"}, {"%2e%2E", ".."}, {"%", "%"}, {"%4", "%4"},
        {"%C3%A9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.in.size() + 1);
        helpers::urldecode(buffer.data(), c.in.c_str());
        EXPECT_EQ(std::string(buffer.data()), c.out) << c.in;
        EXPECT_EQ(helpers::urldecode(c.in), c.out) << c.in;
    }
    // The length-aware form keeps an encoded NUL visible instead of cutting the text there.
    EXPECT_EQ(helpers::urldecode(std::string("a%00b")), std::string("a\0b", 3));
}

TEST(Helpers, Fields) {
    nlohmann::json object{{"a", nullptr}, {"b", 1}, {"c", "x"}};
    EXPECT_FALSE(helpers::hasField(object, "a"));
    EXPECT_TRUE(helpers::hasField(object, "b"));
    EXPECT_FALSE(helpers::hasField(nlohmann::json::array({1}), "0"));
    EXPECT_TRUE(helpers::hasRequiredFields(object, {}));
    EXPECT_TRUE(helpers::hasRequiredFields(object, {"b", "c"}));
    EXPECT_EQ(helpers::missingRequiredField(object, {"b", "a", "z"}), "a");
    EXPECT_EQ(helpers::missingRequiredField(object, {"c"}), std::nullopt);
}

TEST(Helpers, ModesAndPaths) {
    EXPECT_EQ(helpers::appModeToStr(settings::cloud), "cloud");
    EXPECT_EQ(helpers::appModeToStr(static_cast<settings::AppMode>(7)), "invalid");
    std::string a = "/a/b/", b = "/a/b//", root = "/";
    EXPECT_EQ(helpers::normalizePath(a), "/a/b");
    EXPECT_EQ(a, "/a/b");
    EXPECT_EQ(helpers::normalizePath(b), "/a/b/");
    EXPECT_EQ(helpers::normalizePath(root), "/");
}

TEST(Helpers, TimestampShape) {
    std::string stamp = helpers::getCurrentTimestamp();
    ASSERT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], '.');
    EXPECT_EQ(stamp.back(), 'Z');
}

TEST(Helpers, JsonToStringKeepsUtf8AndReplacesInvalid) {
    nlohmann::json value{{"b", "\xC3\xA9"}, {"a", std::string("x\xFFy")}};
    EXPECT_EQ(helpers::jsonToString(value), "{\"a\":\"x\xEF\xBF\xBDy\",\"b\":\"\xC3\xA9\"}");
}

TEST(Helpers, JsonToStringWritesWhatTheLibraryWrites) {
    using json = nlohmann::json;
    json values[] = {
        nullptr,
        true,
        0,
        -7,
        18446744073709551615u,
        1.5,
        1e300,
        -0.0,
        "",
        "plain ASCII text",
        "quote \" backslash \\ slash /",
        std::string("controls \x01\x1f\n\t\x7f", 14),
        std::string("nul \0 inside", 13),
        "caf\xC3\xA9 \xF0\x9F\x98\x80",
        std::string("bad \xFF\xC3"),
        json::array(),
        json::object(),
        json::array({1, "a", nullptr, json::array({json::object()})}),
        json{{"z", 1},
             {"a", {{"k\"ey", "v"}, {"\xC3\xA9", std::string("\xFE")}}},
             {"m", {1.25, "x"}}},
    };
    for (const auto& value : values) {
        EXPECT_EQ(helpers::jsonToString(value),
                  value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    std::string large(3 << 20, 'Q');
    EXPECT_EQ(helpers::jsonToString(json{{"returnValue", large}}),
              "{\"returnValue\":\"" + large + "\"}");
}

TEST(Helpers, GlobalMatch) {
    struct Case {
        const char* subject;
        const char* pattern;
        bool match;
    } cases[] = {
        {"/usr/bin/node", "/usr/bin/*", true},
        {"node1", "node?", true},
        {"node", "node?", false},
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
        {"node", "node", true},
        {"node", "nod", false},
        {"a+b", "a+b", true},
        {"a(b", "a(b", true},
        {"x", "[", false},
        {"a\nb", "a*", false},
        {"a\nb", "a?b", false},
        {"", "*", true},
        {"abc", "a**c", true},
        {"ab", "a*b*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*pp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helpers::globalMatch(c.subject, c.pattern), c.match)
            << c.subject << " ~ " << c.pattern;
    }
    // A long subject (a page's command line) must not exhaust the stack.
    std::string longSubject(1 << 20, 'x');
    EXPECT_TRUE(helpers::globalMatch(longSubject, "x*x?x"));
    EXPECT_FALSE(helpers::globalMatch(longSubject + "y", "*x"));
}

TEST(Helpers, TokenizeCommand) {
    struct Case {
        std::string command;
        Pieces tokens;
    } cases[] = {
        {"ls -la /tmp", {"ls", "-la", "/tmp"}},
        {"ls 'my dir'", {"ls", "my dir"}},
        {"ls \"a;b\"", {"ls", "a;b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"ls '' x", {"ls", "x"}},
        {"  \t ", {}},
        {"ls; rm x", {}},
        {"ls | wc", {}},
        {"ls $HOME", {}},
        {"ls `id`", {}},
        {"ls \"$(pwd)\"", {}},
        {"ls\nrm x", {}},
        {"ls 'open", {}},
        {std::string("ls \0x", 5), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helpers::tokenizeCommand(c.command), c.tokens) << c.command;
    }
}
