// Windows' own side of replacing and reading files: long and UNC paths, the
// system's reasons, attributes kept, temporaries of killed writers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "audiofile/fixture.hpp"
#include "audiofile/load.hpp"
#include "audiofile/replace.hpp"
#include "audiofile/wide_windows.hpp"
#include "audiofile/write.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::TempDir;

// Directory iteration has no set order, so the names are sorted before they are compared with a
// literal list. Folders are included, and a leftover temporary file shows up as an extra name.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads at most 4096 bytes, plenty for the few bytes these tests write, and cuts the string to the
// count that was read. A file that cannot be opened gives a marker text that matches none of the
// expected contents.
std::string contents(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(unreadable)";
    std::string out(4096, '\0');
    DWORD n = 0;
    ReadFile(h, out.data(), DWORD(out.size()), &n, nullptr);
    CloseHandle(h);
    out.resize(n);
    return out;
}

TEST(WindowsPaths, WidePathsForTheSystemsCalls) {
    const std::string deep(300, 'd');
    const struct {
        std::string path;
        std::wstring start; // what the wide path begins with
    } cases[] = {
        {"C:/music/x.wav", L"C:\\music\\x.wav"},
        {"\\\\?\\C:\\kept/as/is", L"\\\\?\\C:\\kept/as/is"},
        {"C:/" + deep + "/x.wav", L"\\\\?\\C:\\ddd"},
        {"//server/share/" + deep, L"\\\\?\\UNC\\server\\share\\ddd"},
        {"\xC3\xA9t\xC3\xA9.wav", L"\u00E9t\u00E9.wav"},
    };
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the wide path begins with the expected text.
    for (const auto& c : cases)
        EXPECT_EQ(tl::widePath(c.path).rfind(c.start, 0), 0u) << c.path;
}

// A file in a folder deeper than the 260-character limit is written, replaced
// and read back.
TEST(WindowsPaths, LongPathsAreWrittenAndRead) {
    TempDir dir;
    // The folders are made through prefixed names, as CreateDirectoryW would otherwise fail at
    // this depth. The path given to the writer and the loader stays without the prefix, so they
    // have to cope with its length themselves. Six names of 60 characters with their separators
    // add 366, which passes MAX_PATH however short the temporary folder's own path is.
    std::vector<std::wstring> folders{L"\\\\?\\" + fs::absolute(dir.path).wstring()};
    std::string path = dir.path.string();
    for (int i = 0; i < 6; ++i) {
        folders.push_back(folders.back() + L"\\" + std::wstring(60, wchar_t(L'a' + i)));
        path += "\\" + std::string(60, char('a' + i));
        ASSERT_TRUE(CreateDirectoryW(folders.back().c_str(), nullptr)) << GetLastError();
    }
    path += "\\take.wav";
    ASSERT_GT(path.size(), size_t(MAX_PATH));
    tl::Loop loop;
    loop.frames.assign(4800, tl::Frame{0.25f, -0.25f});
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(tl::writeURL(loop, 1, 1, path)) << round;
    std::string error;
    tl::SourceRef source = tl::loadURL(path, &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->name, "take.wav");
    EXPECT_EQ(source->frames.size(), 4800u);
    // The C++ library removes no such tree: by hand, deepest first.
    EXPECT_TRUE(DeleteFileW((folders.back() + L"\\take.wav").c_str()));
    while (folders.size() > 1) {
        EXPECT_TRUE(RemoveDirectoryW(folders.back().c_str()));
        folders.pop_back();
    }
}

TEST(WindowsReplace, FailuresNameTheSystemsReason) {
    TempDir dir;
    fs::create_directory(dir.path / "folder");
    // An error of 0 marks the row whose reason is a fixed text instead of the system's message for
    // a code.
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {dir / "folder", 0}, // as on every system
        {dir / "missing\\out.wav", ERROR_PATH_NOT_FOUND},
        {dir / "bad<name>.wav", ERROR_INVALID_NAME},
    };
    const uint8_t bytes[] = {1};
    for (const auto& c : cases) {
        const tl::Written written = tl::writeFile(c.path, bytes, sizeof bytes);
        EXPECT_FALSE(written) << c.path;
        EXPECT_EQ(written.why, c.error ? tl::reason(c.error) : "A folder is there") << c.path;
    }
    // The folder made above must be the sole entry: a refused write may leave neither a partial
    // target nor a temporary file.
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"folder"});
}

// The replaced file keeps its attributes, read-only included, and takes the
// new contents whole.
TEST(WindowsReplace, KeepsTheAttributesOfTheFileItReplaces) {
    TempDir dir;
    const std::string target = dir / "state.xtl";
    const std::wstring wide = tl::widePath(target);
    const uint8_t bytes[] = {1, 2, 3};
    for (DWORD attributes : {DWORD(FILE_ATTRIBUTE_NORMAL), DWORD(FILE_ATTRIBUTE_READONLY),
                             DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE)}) {
        std::ofstream(target) << "old contents";
        ASSERT_TRUE(SetFileAttributesW(wide.c_str(), attributes));
        // The attributes are read back so that the comparison rests on what the system reports,
        // not on what was asked for. The archive bit is masked out on both sides below, since
        // Windows sets it by itself when a file is written.
        const DWORD before = GetFileAttributesW(wide.c_str());
        ASSERT_TRUE(tl::writeFile(target, bytes, sizeof bytes)) << attributes;
        EXPECT_EQ(GetFileAttributesW(wide.c_str()) & ~FILE_ATTRIBUTE_ARCHIVE,
                  before & ~FILE_ATTRIBUTE_ARCHIVE);
        EXPECT_EQ(contents(wide), std::string("\1\2\3"));
        // The read-only bit has to go before the next round, whose ofstream could not open the
        // file for writing otherwise.
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"state.xtl"});
    }
}

// A killed writer's temporary is removed by the next write into the folder;
// one a writer still holds open stays.
TEST(WindowsReplace, TemporariesOfKilledWritersAreRemoved) {
    TempDir dir;
    std::ofstream(dir / ".tesk-0000DEAD.tmp") << "left by a killed writer";
    const std::wstring busy = tl::widePath(dir / ".tesk-0000BEEF.tmp");
    // A share mode of 0 refuses other opens, for deletion too, as long as the handle lives. That
    // tells this file from the one ending in DEAD, which nobody holds, so the handle is closed
    // only after the listing has been checked.
    HANDLE h = CreateFileW(busy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint8_t bytes[] = {1};
    ASSERT_TRUE(tl::writeFile(dir / "out.wav", bytes, sizeof bytes));
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{".tesk-0000BEEF.tmp", "out.wav"}));
    CloseHandle(h);
}

} // namespace
