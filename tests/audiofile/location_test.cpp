#include "audiofile/location.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    const char* location;
    const char* path; // null: refused
};

void expectPaths(const std::vector<Case>& cases, tl::PathStyle style) {
    for (const auto& c : cases) {
        auto path = tl::localPath(c.location, style);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.location;
            EXPECT_EQ(*path, c.path) << c.location;
        } else {
            EXPECT_FALSE(path.has_value()) << c.location << " gave " << path.value_or("");
        }
    }
}

TEST(Location, LocalPaths) {
    expectPaths(
        {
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
            {"C:/x.wav", nullptr}, // a URL of scheme "C"
        },
        tl::PathStyle::Posix);
}

TEST(Location, WindowsPaths) {
    expectPaths(
        {
            {"C:\\Users\\me\\a b.wav", "C:\\Users\\me\\a b.wav"},
            {"c:/music/x.wav", "c:/music/x.wav"},
            {"D:relative.wav", "D:relative.wav"},
            {"\\\\server\\share\\x.wav", "\\\\server\\share\\x.wav"},
            {"\\\\?\\C:\\very\\long.wav", "\\\\?\\C:\\very\\long.wav"},
            {"take.wav", "take.wav"},
            {"file:///C:/Users/me/a%20b.wav", "C:/Users/me/a b.wav"},
            {"file://localhost/c:/x.wav", "c:/x.wav"},
            {"file:/D:/x.wav", "D:/x.wav"},
            {"file://server/share/%C3%A9.wav", "//server/share/\xC3\xA9.wav"},
            {"file:///tmp/x.wav", "/tmp/x.wav"},
            {"file://server/", nullptr},
            {"file://server", nullptr},
            {"http://example.com/x.wav", nullptr},
            {"odd:name.wav", nullptr},
            {"file:///C:/%00.wav", nullptr},
        },
        tl::PathStyle::Windows);
}

TEST(Location, AbsolutePaths) {
    struct Case {
        const char* path;
        bool posix, windows;
    } cases[] = {
        {"/tmp/x.wav", true, false}, // on Windows, the current drive's
        {"//server/share/x.wav", true, true},
        {"\\\\server\\share\\x.wav", false, true},
        {"\\\\?\\C:\\x.wav", false, true},
        {"C:\\Users\\x.wav", false, true},
        {"c:/x.wav", false, true},
        {"C:x.wav", false, false},
        {"C:", false, false},
        {"\\x.wav", false, false},
        {"1:\\x.wav", false, false},
        {"take.wav", false, false},
        {"./take.wav", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tl::absolutePath(c.path, tl::PathStyle::Posix), c.posix) << c.path;
        EXPECT_EQ(tl::absolutePath(c.path, tl::PathStyle::Windows), c.windows) << c.path;
    }
}

TEST(Location, LastComponentIsValidUtf8) {
    EXPECT_EQ(tl::lastComponent("/a/b/take.wav"), "take.wav");
    EXPECT_EQ(tl::lastComponent("take.wav"), "take.wav");
    EXPECT_EQ(tl::lastComponent("/a/b/"), "");
    EXPECT_EQ(tl::lastComponent("C:\\a\\take.wav", tl::PathStyle::Windows), "take.wav");
    EXPECT_EQ(tl::lastComponent("a\\take.wav", tl::PathStyle::Posix), "a\\take.wav");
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
