#include "core/config/modes.h"
#include "core/config/settings.h"
#include "core/text/commands.h"
#include "core/text/json_text.h"
#include "core/text/text.h"
#include "core/text/timestamps.h"
#include "core/text/tokens.h"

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

// Strings are written without the library's serialiser, byte for byte as it writes them: every
// escape and every kind of UTF-8 (valid or not) at every position of a machine word, and
// random bytes.
TEST(Helpers, JsonToStringWritesWhatTheLibraryWrites) {
    auto library = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::vector<std::string> pieces{"\"",
                                    "\\",
                                    "\b",
                                    "\f",
                                    "\n",
                                    "\r",
                                    "\t",
                                    std::string(1, '\0'),
                                    "\x1f",
                                    "\x7f",
                                    "/",
                                    "\xC3\xA9",
                                    "\xE2\x82\xAC",
                                    "\xF0\x9F\x98\x80",
                                    "\xEF\xBF\xBF",
                                    "\xF4\x8F\xBF\xBF",
                                    "\xFF",
                                    "\xC3",
                                    "\xC0\xAF",
                                    "\xE0\x80\xAF",
                                    "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80",
                                    "\xE2\x82",
                                    "\x80"};
    for (const auto& piece : pieces) {
        for (size_t offset = 0; offset < 18; ++offset) {
            std::string text = std::string(offset, 'a') + piece + std::string(17 - offset, 'b');
            nlohmann::json value{{"k" + piece, text}, {"list", {text, 1, -2.5, nullptr, true}}};
            EXPECT_EQ(helpers::jsonToString(value), library(value)) << offset << " " << text;
        }
    }
    uint32_t state = 7;
    for (int i = 0; i < 2000; ++i) {
        std::string text(static_cast<size_t>(i % 40), '\0');
        for (auto& c : text) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        nlohmann::json value = text;
        EXPECT_EQ(helpers::jsonToString(value), library(value)) << i;
    }
    for (const nlohmann::json& value :
         {nlohmann::json(), nlohmann::json::object(), nlohmann::json::array(), nlohmann::json(""),
          nlohmann::json(1e300), nlohmann::json(-0.0), nlohmann::json(18446744073709551615u),
          nlohmann::json::parse(R"({"b":[{},[]],"a":{"c":0.1}})")}) {
        EXPECT_EQ(helpers::jsonToString(value), library(value)) << value;
    }
    std::string large(3 << 20, 'Q');
    EXPECT_EQ(helpers::jsonToString(nlohmann::json{{"returnValue", large}}),
              "{\"returnValue\":\"" + large + "\"}");
}

// The reader gives what the library's parser gives, value and type, and refuses what it refuses.
TEST(Helpers, JsonTextReadsAsTheLibraryParses) {
    const std::vector<std::string> texts = {
        R"({"id":"1","method":"debug.log","data":{"message":"ping","n":[1,-2,3.5,1e3,true,null]}})",
        " \t\r\n[ ] ",
        "{}",
        "0",
        "-0",
        "-0.0",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1E+2",
        "2.5e-3",
        "1e-400",
        "1e400",
        R"("\u00e9\uD83D\uDE00\n\"\\\/\b\f\r\t")",
        "\"\xC3\xA9\xF0\x9F\x98\x80\"",
        R"({"a":1,"a":2})",
        "\"" + std::string(100, 'x') + "\\u0000y\"",
        // Refused alike:
        "",
        " ",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "[1,]",
        "{\"a\":1,}",
        "{'a':1}",
        "[1 2]",
        "tru",
        "nul",
        "\"\x01\"",
        "\"\\x\"",
        "\"\\u12G4\"",
        R"("\uD800")",
        R"("\uDC00")",
        R"("\uD800\u0041")",
        "\"\xC0\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"",
        "\"abc",
        "[1]x",
        "{\"a\" 1}",
        "[1,/* c */2]",
    };
    for (const auto& text : texts) {
        nlohmann::json read = helpers::parseJsonText(text, 1000);
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        EXPECT_EQ(read.is_discarded(), parsed.is_discarded()) << text;
        EXPECT_EQ(read.dump(), parsed.dump()) << text;
        EXPECT_EQ(read.type(), parsed.type()) << text;
    }
    EXPECT_TRUE(helpers::parseJsonText(std::string(3, '[') + std::string(3, ']'), 3).is_array());
    EXPECT_TRUE(
        helpers::parseJsonText(std::string(4, '[') + std::string(4, ']'), 3).is_discarded());
    EXPECT_TRUE(helpers::parseJsonText(std::string("{}\0", 3), 10).is_discarded());
}

// The member reader puts each member where its key says, takes the last of duplicates, and
// refuses what the whole-text reader refuses.
TEST(Helpers, JsonMembersGoWhereTheirKeysSay) {
    struct Case {
        std::string text;
        bool read;
        std::string id;   // "-" when id was not a string
        std::string data; // the dump of data
    };
    const std::vector<Case> cases = {
        {R"({"id":"7","data":{"a":[1]},"other":{"x":null}})", true, "7", R"({"a":[1]})"},
        {R"( {"data":1,"data":2,"id":"a","id":"b"} )", true, "b", "2"},
        {R"({"id":"a","id":3})", true, "-", "null"},
        {R"({"id":3,"id":"\u00e9"})", true, "\xC3\xA9", "null"},
        {"{}", true, "-", "null"},
        {R"({"id":"1"}x)", false, "", ""},
        {R"({"id":"1",})", false, "", ""},
        {R"(["id","1"])", false, "", ""},
        {R"("id")", false, "", ""},
        {R"({"data":[[[]]]})", false, "", ""}, // four levels, one more than allowed
        {R"({"data":[[]]})", true, "-", "[[]]"},
    };
    for (const auto& c : cases) {
        std::string id;
        bool isText = false;
        nlohmann::json data;
        bool read = helpers::parseJsonMembers(c.text, 3, [&](std::string_view key) {
            if (key == "id") {
                return helpers::MemberSlot{&id, &isText};
            }
            return key == "data" ? helpers::MemberSlot{nullptr, nullptr, &data}
                                 : helpers::MemberSlot{};
        });
        EXPECT_EQ(read, c.read) << c.text;
        if (read && c.read) {
            EXPECT_EQ(isText ? id : "-", c.id) << c.text;
            EXPECT_EQ(data.dump(), c.data) << c.text;
        }
    }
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
        {std::string("ls 'a\0b'", 9), {}},
        {std::string("\"node\0\" x", 10), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helpers::tokenizeCommand(c.command), c.tokens) << c.command;
    }
}
