#include "core/text/base64.h"

#include <gtest/gtest.h>
#include <random>

TEST(Base64, KnownValues) {
    struct Case {
        std::string raw, encoded;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64::to_base64(c.raw), c.encoded);
        EXPECT_EQ(base64::from_base64(c.encoded), c.raw);
    }
}

TEST(Base64, LenientPaddingStrictAlphabet) {
    EXPECT_EQ(base64::from_base64("YQ"), "a");
    EXPECT_EQ(base64::from_base64("YWI"), "ab");
    EXPECT_EQ(base64::from_base64("YW=Jj"), "a\x09"); // "=" still takes a position
    for (const char* foreign : {"YW Jj", "YWJj\n", "YW-j", "YW_j", "YWJj\x80"}) {
        EXPECT_EQ(base64::from_base64(foreign), "") << foreign;
    }
}

TEST(Base64, RoundTripsEveryByte) {
    std::mt19937 random(7);
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 1000u, 4097u}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(size == 256 ? i : random() & 0xFF);
        }
        std::string encoded = base64::to_base64(bytes);
        EXPECT_EQ(encoded.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(base64::from_base64(encoded), bytes) << size;
    }
    EXPECT_EQ(base64::get_base64_chars().size(), 64u);
}
