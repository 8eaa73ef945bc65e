#include "audiofile/write.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audiofile/fixture.hpp"
#include "audiofile/replace.hpp"
#include "audiofile/wave.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "support/comma_locale.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::TempDir;

tl::Patch patchOf(uint32_t mode, uint32_t bars, double tempo, uint32_t seed) {
    tl::Patch p;
    p.mode = mode;
    p.bars = bars;
    p.tempo = tempo;
    p.seed = seed;
    return p;
}

void expectNames() {
    const struct {
        tl::Patch patch;
        const char* name;
    } cases[] = {
        {patchOf(3, 8, 97.5, 42), "MIRL TESK 1.0-Drone-8b-97.50bpm-000042.wav"},
        {patchOf(0, 4, 122, 271828), "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828.wav"},
        {patchOf(1, 1, 300, 7), "MIRL TESK 1.0-Rhythmic-1b-300.00bpm-000007.wav"},
        {patchOf(2, 16, 40.004, 999999), "MIRL TESK 1.0-Glitch-16b-40.00bpm-999999.wav"},
        {patchOf(2, 2, 123.456, 1), "MIRL TESK 1.0-Glitch-2b-123.46bpm-000001.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tl::exportName(c.patch), c.name);
}

TEST(Write, ExportNames) {
    expectNames();
}

TEST(Write, ExportNamesIgnoreACommaLocale) {
    ENTER_COMMA_LOCALE(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale is in force
    expectNames();
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

tl::Loop smallLoop() {
    tl::Loop loop;
    for (int i = 0; i < 500; ++i)
        loop.frames.push_back({0.001f * float(i % 100), -0.3f});
    auto source = std::make_shared<tl::Source>();
    source->frames.assign(64, tl::Frame{0.5f, 0.5f});
    loop.source = source;
    return loop;
}

TEST(Write, ReplacesTheTargetWholeAndLeavesNothingElse) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    std::vector<uint8_t> bytes = tl::wave(loop, 0.5, 0.78);
    const std::string expected(bytes.begin(), bytes.end());
    const std::string target = dir / "out.wav";
    std::ofstream(target) << std::string(100'000, 'x'); // longer than the new file

    ASSERT_TRUE(tl::writeURL(loop, 0.5, 0.78, target));
    EXPECT_EQ(contents(target), expected);
    ASSERT_TRUE(tl::writeURL(loop, 0.5, 0.78, "file://" + dir.path.string() + "/out%20two.wav"));
    EXPECT_EQ(contents(dir / "out two.wav"), expected);
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"out two.wav", "out.wav"}));
}

// A loop long enough to be written in several pieces gives the same bytes.
TEST(Write, LongLoopsAreWrittenInPiecesWithTheSameBytes) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    for (int i = 0; i < 1'200'000; ++i)
        loop.frames.push_back({0.3f * std::sin(0.001f * float(i)), 0.2f});
    const std::vector<uint8_t> bytes = tl::wave(loop, 0.7, 0.5);
    ASSERT_TRUE(tl::writeURL(loop, 0.7, 0.5, dir / "long.wav"));
    EXPECT_TRUE(contents(dir / "long.wav") == std::string(bytes.begin(), bytes.end()));
}

// A writer of pieces that gives up, or throws, leaves the target as it was.
TEST(Replace, AbandonedPiecesLeaveTheTargetAsItWas) {
    TempDir dir;
    const std::string target = dir / "out.wav";
    std::ofstream(target) << "old";
    const uint8_t piece[] = {1, 2, 3};
    const tl::Pieces fills[] = {
        [&](const tl::PieceWriter& put) { return put(piece, 3) && false; },
        [&](const tl::PieceWriter& put) -> bool {
            put(piece, 3);
            throw std::bad_alloc();
        },
    };
    for (const auto& fill : fills) {
        EXPECT_FALSE(tl::writeFile(target, fill));
        EXPECT_EQ(contents(target), "old");
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"out.wav"});
    }
    ASSERT_TRUE(tl::writeFile(
        target, [&](const tl::PieceWriter& put) { return put(piece, 1) && put(piece + 1, 2); }));
    EXPECT_EQ(contents(target), "\x01\x02\x03");
}

TEST(Write, FailuresLeaveNoFile) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    fs::create_directory(dir.path / "folder");
    const std::string cases[] = {
        dir / "folder",               // the target is a folder: the rename fails
        dir / "missing/out.wav",      // no such folder
        "http://example.com/out.wav", // not a local file
        "",
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(tl::writeURL(loop, 1, 1, c)) << c;
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"folder"}) << c;
        EXPECT_TRUE(fs::is_empty(dir.path / "folder")) << c;
    }
}

TEST(Write, ReadOnlyFolderIsRefused) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    fs::create_directory(dir.path / "folder");
    fs::permissions(dir.path / "folder", fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not bind the superuser.
    if (access((dir / "folder").c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with write access to everything";
    EXPECT_FALSE(tl::writeURL(loop, 1, 1, dir / "folder/out.wav"));
    EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

TEST(Replace, KeepsThePermissionBitsOfTheFileItReplaces) {
    TempDir dir;
    const std::string target = dir / "state.xtl";
    const uint8_t bytes[] = {1, 2, 3};
    // Setuid, setgid and sticky bits are never carried onto the new file.
    for (mode_t mode : {0600, 0640, 0755, 0444, 04755, 02750, 01666}) {
        std::ofstream(target) << "old";
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(tl::writeFile(target, bytes, sizeof bytes));
        EXPECT_EQ(modeOf(target), mode & 0777) << std::oct << mode;
        EXPECT_EQ(contents(target), std::string("\1\2\3"));
        fs::remove(target);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(tl::writeFile(target, bytes, sizeof bytes)); // a new file: the umask applies
    EXPECT_EQ(modeOf(target), 0666 & ~mask);
}

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("none: ") + std::strerror(errno) : std::string(value, size_t(n));
}

// An access ACL as the kernel keeps it: a version, then tag, permissions and
// id per entry, in the order of the tags.
std::string accessAcl(uint32_t user, uint16_t userPerms) {
    std::string acl;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += char(v >> (8 * i) & 0xFF);
    };
    put(2, 4);
    const struct {
        uint16_t tag, perms;
        uint32_t id;
    } entries[] = {
        {0x01, 6, uint32_t(-1)}, // owner rw-
        {0x02, userPerms, user}, // the named user
        {0x04, 4, uint32_t(-1)}, // group r--
        {0x10, 5, uint32_t(-1)}, // mask r-x
        {0x20, 0, uint32_t(-1)}, // others ---
    };
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perms, 2);
        put(e.id, 4);
    }
    return acl;
}

TEST(Replace, AsRootKeepsOwnerGroupAclAndAttributesButNoPrivilege) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    TempDir dir;
    const std::string target = dir / "take.wav";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chown(target.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(target.c_str(), 06750), 0);
    const std::string acl = accessAcl(1234, 7), tag = "blue";
    if (::setxattr(target.c_str(), "user.tag", tag.data(), tag.size(), 0) != 0 ||
        ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the file system keeps no extended attributes or ACLs: "
                     << std::strerror(errno);
    // File capabilities, version 2: CAP_NET_BIND_SERVICE permitted.
    const uint32_t caps[5] = {0x02000002, 1u << 10, 0, 0, 0};
    const bool capable =
        ::setxattr(target.c_str(), "security.capability", caps, sizeof caps, 0) == 0;
    const std::string before = attribute(target, "system.posix_acl_access");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const mode_t mode = st.st_mode & 07777; // as the ACL left it
    ASSERT_EQ(mode & 06000, 06000u) << std::oct << mode;

    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(tl::writeFile(target, bytes, sizeof bytes));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << st.st_mode;
    EXPECT_EQ(attribute(target, "user.tag"), tag);
    EXPECT_EQ(attribute(target, "system.posix_acl_access"), before);
    if (capable) {
        EXPECT_EQ(attribute(target, "security.capability"), "none: No data available");
    }
    EXPECT_EQ(contents(target), "\1\2\3");
}

// A file-size limit fails the write with its reason and ends nothing, even in
// a process that left SIGXFSZ as it was (a plug-in's host).
TEST(Replace, AFileSizeLimitIsAFailureWithItsReason) {
    TempDir dir;
    const std::string target = dir / "take.wav";
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        const std::vector<uint8_t> big(100'000, 1);
        const tl::Written written = tl::writeFile(target, big.data(), big.size());
        _exit(written.why == "File too large" && listing(dir.path).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A writer whose file system has no unnamed temporary files (O_TMPFILE is
// refused to it, as vfat or a network file system would) uses a named one.
void refuseUnnamedFiles() {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{uint16_t(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(2);
}

// A quit signal in the middle of a write through a named temporary file
// leaves the old file and nothing beside it.
TEST(Replace, AQuitSignalMidwayLeavesNoNamedTemporaryFile) {
    TempDir dir;
    const std::string target = dir / "state.xtl";
    const uint8_t old[] = {'o', 'l', 'd'};
    ASSERT_TRUE(tl::writeFile(target, old, sizeof old));
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            refuseUnnamedFiles();
            tl::dropTemporariesOnQuit();
            const std::vector<uint8_t> piece(100'000, 7);
            tl::writeFile(target, [&](const tl::PieceWriter& put) {
                put(piece.data(), piece.size());
                if (::write(ready[1], "x", 1) != 1) _exit(1);
                ::pause();
                return true;
            });
            _exit(0);
        }
        ::close(ready[1]);
        char c;
        const bool started = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        const size_t named = listing(dir.path).size();
        ::kill(writer, s);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "no seccomp filter can be set here";
        ASSERT_TRUE(started);
        EXPECT_EQ(named, 2u) << "the temporary file had no name";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << status;
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"state.xtl"});
        EXPECT_EQ(contents(target), "old");
    }
}

TEST(Replace, FailuresNameTheSystemsReason) {
    TempDir dir;
    fs::create_directory(dir.path / "folder");
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = access((dir / "locked").c_str(), W_OK) == 0;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("loop", dir.path / "loop");
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir / "folder", "A folder is there"},
        {dir / "socket", "A socket is there"},
        {dir / "loop", "Too many levels of symbolic links"},
        {dir / "missing/out.wav", "No such file or directory"},
        {dir / "locked/out.wav", root ? nullptr : "Permission denied"},
    };
    const uint8_t bytes[] = {1};
    for (const auto& c : cases) {
        if (!c.why) continue; // permissions do not bind the superuser
        EXPECT_EQ(tl::writeFile(c.path, bytes, sizeof bytes).why, c.why) << c.path;
    }
    ::close(sock);
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"folder", "locked", "loop", "socket"}));
    EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
}

// Writers killed at every moment of a large write leave the target whole
// (old or new) and nothing beside it once the next write is done.
TEST(Replace, WritersKilledMidwayLeaveOnlyTheTarget) {
    TempDir dir;
    const std::string target = dir / "state.xtl";
    std::vector<uint8_t> big(11'500'000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7 + i / 4096);
    const std::string expected(big.begin(), big.end());
    ASSERT_TRUE(tl::writeFile(target, big.data(), big.size()));
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            for (bool told = false;; told = true) {
                if (!told && ::write(ready[1], "x", 1) != 1) _exit(1);
                tl::writeFile(target, big.data(), big.size());
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(useconds_t(1000 + round * 1700)); // somewhere in the first few writes
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        ASSERT_EQ(contents(target), expected) << "round " << round;
    }
    ASSERT_TRUE(tl::writeFile(target, big.data(), big.size()));
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"state.xtl"});
}

// FNV-1a, 64 bits.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001B3ull;
    return h;
}

TEST(Write, DefaultLoopEncodesToAPinnedFile) {
    tl::LoopRef loop = tl::render(tl::Patch{}, tl::demo(), 1, nullptr);
    ASSERT_NE(loop, nullptr);
    std::vector<uint8_t> bytes = tl::wave(*loop, 1.0, 0.78);
    ASSERT_EQ(bytes.size(), 44u + 6u * 377705u);
    EXPECT_EQ(fnv(bytes), 0x9276C84DCA0C36AAull) << std::hex << fnv(bytes);
}

} // namespace
