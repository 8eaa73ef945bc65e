// The music folder from the desktop's user-dirs configuration.
#include "audiofile/folders.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>

#include "audiofile/fixture.hpp"

namespace {

#ifdef _WIN32
// The known folder, a drive's path.
TEST(MusicFolder, IsTheKnownFolder) {
    const std::optional<std::string> folder = tl::musicFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->substr(1, 2), ":\\") << *folder;
    EXPECT_EQ(folder->substr(folder->size() - 6), "\\Music") << *folder;
}
#else
TEST(MusicFolder, ComesFromUserDirsOrTheHomeFolder) {
    fixture::TempDir dir;
    const std::string home = dir / "home", config = dir / "config";
    const std::string file = config + "/user-dirs.dirs";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(config.c_str(), 0700);
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const struct {
        const char* contents; // null: a FIFO, which nobody writes to
        std::string folder;
    } cases[] = {
        {"", home + "/Music"},
        {"XDG_MUSIC_DIR=\"$HOME/Tunes/\"\n", home + "/Tunes"},
        {"# mine\n  XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        {"XDG_MUSIC_DIR=\"$HOME\"\n", home + "/Music"}, // disabled
        {"XDG_MUSIC_DIR=relative\n", home + "/Music"},
        {nullptr, home + "/Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "a FIFO");
        ::unlink(file.c_str());
        if (c.contents)
            std::ofstream(file) << c.contents;
        else
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        EXPECT_EQ(tl::musicFolder(), c.folder);
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", oldHome.c_str(), 1);
}
#endif

TEST(UniqueTag, EightUpperCaseHexDigitsThatDiffer) {
    const std::string a = tl::uniqueTag(), b = tl::uniqueTag();
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

} // namespace
