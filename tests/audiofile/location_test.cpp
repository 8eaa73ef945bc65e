#include "audiofile/location.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Location, LocalPaths) {
    const struct {
        const char* location;
        const char* path; // null: refused
    } cases[] = {
        {"/tmp/a b.wav", "/tmp/a b.wav"},
        {"take.wav", "take.wav"},
        {"./odd:name.wav", "./odd:name.wav"},
        {"file:///tmp/a%20b.wav", "/tmp/a b.wav"},
        {"FILE://LocalHost/tmp/x.wav", "/tmp/x.wav"},
        {"file:/tmp/x.wav", "/tmp/x.wav"},
        {"file:///tmp/%C3%A9t%C3%A9.aiff", "/tmp/\xC3\xA9t\xC3\xA9.aiff"},
        {"file:///tmp/x.wav#part", "/tmp/x.wav"},
        {"file:///tmp/100%25.wav", "/tmp/100%.wav"},
        {"file://server/share/x.wav", nullptr},
        {"http://example.com/x.wav", nullptr},
        {"smb://server/x.wav", nullptr},
        {"odd:name.wav", nullptr},
        {"file:///tmp/%2", nullptr},
        {"file:///tmp/%zz.wav", nullptr},
        {"file:///tmp/a%00b.wav", nullptr},
        {"file://", nullptr},
        {"file:relative.wav", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto path = tl::localPath(c.location);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.location;
            EXPECT_EQ(*path, c.path) << c.location;
        } else {
            EXPECT_FALSE(path.has_value()) << c.location << " gave " << path.value_or("");
        }
    }
}

TEST(Location, LastComponentIsValidUtf8) {
    EXPECT_EQ(tl::lastComponent("/a/b/take.wav"), "take.wav");
    EXPECT_EQ(tl::lastComponent("take.wav"), "take.wav");
    EXPECT_EQ(tl::lastComponent("/a/b/"), "");
    EXPECT_EQ(tl::lastComponent("/a/\xC3\xA9.wav"), "\xC3\xA9.wav");
    // A Latin-1 byte, a truncated sequence and an overlong slash.
    EXPECT_EQ(tl::lastComponent("/a/\xE9.wav"), "\xEF\xBF\xBD.wav");
    EXPECT_EQ(tl::lastComponent("/a/x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(tl::lastComponent("/a/\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");

    for (const char* good : {"", "take.wav", "\xC3\xA9", "\xF0\x9F\x8E\xB5"})
        EXPECT_TRUE(tl::validUtf8(good)) << good;
    // Latin-1, truncated, overlong, a surrogate, past U+10FFFF.
    for (const char* bad : {"\xE9", "x\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(tl::validUtf8(bad)) << bad;
}

} // namespace
