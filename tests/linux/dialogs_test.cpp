// Open and save dialogs through stand-in helper programs and a stand-in portal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "audiofile/fixture.hpp"
#include "linux/dialogs.hpp"
#include "linux/portal.hpp"
#include "linux/spawn.hpp"
#include "support/patience.hpp"
#include "tests/linux/poll_loop.hpp"

namespace tl {
namespace {

constexpr double kPatience = testing_support::kPatienceSeconds;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets an environment variable for one test, restoring it afterwards.
class Env {
  public:
    Env(const char* name, const std::string& value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }

  private:
    const char* _name;
    std::optional<std::string> _old;
};

class DialogsTest : public ::testing::Test {
  protected:
    fixture::TempDir dir;
    test::PollLoop loop;
    Env path{"PATH", dir.path.string()};                               // only the stand-ins
    Env bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}; // no portal

    // A stand-in helper `name` that records its arguments and process id, then
    // runs `body` (shell text of the test's own).
    void helper(const std::string& name, const std::string& body) {
        const std::string file = dir / name;
        std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir / "args"
                            << "'\necho $$ > '" << dir / "pid"
                            << "'\n"
                            << body << "\n";
        ::chmod(file.c_str(), 0755);
    }
    std::string args() { return slurp(dir / "args"); }

    struct Result {
        bool called = false;
        std::optional<std::string> answer;
        DialogAnswer::End end = DialogAnswer::End::cancelled;
    };
    Answer into(Result& r) {
        return [&r](DialogAnswer a) {
            EXPECT_FALSE(r.called) << "answered twice";
            r.called = true;
            r.answer = std::move(a.location);
            r.end = a.end;
        };
    }
    // The helper's process id, once it has written it.
    pid_t helperPid() {
        loop.run([&] { return slurp(dir / "pid").find('\n') != std::string::npos; }, kPatience);
        const std::string text = slurp(dir / "pid");
        return text.empty() ? 0 : pid_t(std::stol(text));
    }
    static bool reaped(pid_t pid) {
        return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }
};

using End = DialogAnswer::End;

TEST_F(DialogsTest, HelperAnswersReachTheCompletion) {
    struct Case {
        std::string body;
        End end;
        std::optional<std::string> answer;
    } cases[] = {
        {"printf '/music/a b.wav\\n'", End::chosen, "/music/a b.wav"},
        {"printf '/music/partial.wav'", End::chosen, "/music/partial.wav"}, // no newline at the end
        {"exit 1", End::cancelled, std::nullopt},
        {"exit 0", End::cancelled, std::nullopt}, // nothing chosen
        {"printf '/music/chosen.wav\\n'; exit 5", End::cancelled,
         std::nullopt}, // an error after all
        // Not exactly one path: never cut down to one.
        {"printf '/music/x.aiff\\n/music/other.aiff\\n'", End::unclear, std::nullopt},
        {"printf '/music/x.wav\\n\\n'", End::unclear, std::nullopt},
        {"printf '/music/x.wav\\0/y.wav\\n'", End::unclear, std::nullopt},
        {"printf 'relative.wav\\n'", End::unclear, std::nullopt},
        {"head -c 100000 /dev/zero | tr '\\\\0' a", End::unclear, std::nullopt}, // too long
    };
    const std::string bin = "/usr/bin:/bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        helper("zenity", "PATH=" + bin + "\n" + c.body);
        Dialogs dialogs(loop, 0x1234);
        Result r;
        ASSERT_TRUE(dialogs.open(into(r)));
        ASSERT_TRUE(loop.run([&] { return r.called; }, kPatience));
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_FALSE(dialogs.busy());
        EXPECT_EQ(loop.registered(), 0u);
    }
}

// A helper that ends while a descendant holds its output, or that closes its
// output and lingers, still answers, and leaves no zombie.
TEST_F(DialogsTest, HelpersThatOutliveTheirOutputStillAnswer) {
    const std::string bin = "PATH=/usr/bin:/bin\n";
    const std::string bg = dir / "bg";
    const std::pair<std::string, std::string> cases[] = {
        {"sleep 60 & echo $! > '" + bg + "'\nprintf '/music/kept.wav\\n'", "/music/kept.wav"},
        {"printf '/music/late.wav\\n'\nexec >&-\nsleep 60", "/music/late.wav"},
    };
    for (const auto& [body, answer] : cases) {
        SCOPED_TRACE(body);
        ::unlink(bg.c_str());
        ::unlink((dir / "pid").c_str());
        helper("zenity", bin + body);
        Dialogs dialogs(loop, 0);
        Result r;
        ASSERT_TRUE(dialogs.open(into(r)));
        const pid_t pid = helperPid();
        ASSERT_TRUE(loop.run([&] { return r.called; }, 10));
        EXPECT_EQ(r.answer, answer);
        EXPECT_TRUE(reaped(pid));
        EXPECT_EQ(loop.registered(), 0u);
        const std::string descendant = slurp(bg);
        if (!descendant.empty()) ::kill(pid_t(std::stol(descendant)), SIGKILL);
    }
}

TEST_F(DialogsTest, ZenityIsAskedForOneAudioFileOrAWavToSave) {
    helper("zenity", "printf '/a.wav\\n'");
    Dialogs dialogs(loop, 0);
    Result r;
    ASSERT_TRUE(dialogs.open(into(r)));
    ASSERT_TRUE(loop.run([&] { return r.called; }, kPatience));
    EXPECT_EQ(args(), "--file-selection\n--title=Load a sample\n"
                      "--file-filter=WAV or AIFF files | *.[Ww][Aa][Vv] *.[Ww][Aa][Vv][Ee] "
                      "*.[Aa][Ii][Ff] *.[Aa][Ii][Ff][Ff]\n");

    Result s;
    ASSERT_TRUE(dialogs.save("MIRL TESK 1.0-Drone-4b-120.00bpm-000007.wav", into(s)));
    ASSERT_TRUE(loop.run([&] { return s.called; }, kPatience));
    EXPECT_EQ(s.answer, "/a.wav");
    EXPECT_EQ(args(), "--file-selection\n--save\n--confirm-overwrite\n--title=Save WAV\n"
                      "--filename=MIRL TESK 1.0-Drone-4b-120.00bpm-000007.wav\n"
                      "--file-filter=WAV files | *.[Ww][Aa][Vv]\n");
}

TEST_F(DialogsTest, KdialogStandsInWhenZenityIsMissing) {
    helper("kdialog", "printf '/k.wav\\n'");
    Env home("HOME", "/home/user");
    Dialogs dialogs(loop, 0);
    Result r;
    ASSERT_TRUE(dialogs.save("loop.wav", into(r)));
    ASSERT_TRUE(loop.run([&] { return r.called; }, kPatience));
    EXPECT_EQ(r.answer, "/k.wav");
    EXPECT_EQ(args(),
              "--title\nSave WAV\n--getsavefilename\n/home/user/loop.wav\n*.wav *.WAV|WAV files\n");
}

TEST_F(DialogsTest, NoHelperAndNoPortalMeansNoDialog) {
    Dialogs dialogs(loop, 0);
    Result r;
    EXPECT_FALSE(dialogs.open(into(r)));
    EXPECT_FALSE(dialogs.save("x.wav", into(r)));
    loop.step(20);
    EXPECT_FALSE(r.called);
    EXPECT_EQ(loop.registered(), 0u);
}

TEST_F(DialogsTest, ASecondRequestWhileOneIsOpenIsToldItIsBusy) {
    helper("zenity", "read line; printf '/first.wav\\n'"); // waits until the test lets it go
    Dialogs dialogs(loop, 0);
    Result first, second;
    ASSERT_TRUE(dialogs.open(into(first)));
    EXPECT_TRUE(dialogs.save("x.wav", into(second)));
    EXPECT_TRUE(second.called); // at once
    EXPECT_EQ(second.end, End::busy);
    EXPECT_TRUE(dialogs.busy());
    // Standard input is /dev/null, so `read` returns at once: the first answer comes.
    ASSERT_TRUE(loop.run([&] { return first.called; }, kPatience));
    EXPECT_EQ(first.answer, "/first.wav");
}

TEST_F(DialogsTest, ClosingAbandonsAPendingHelperWithoutAZombie) {
    helper("zenity", "exec /bin/sleep 30");
    Result r;
    pid_t pid = 0;
    {
        Dialogs dialogs(loop, 0);
        ASSERT_TRUE(dialogs.open(into(r)));
        ASSERT_TRUE(loop.run([&] { return slurp(dir / "pid").find('\n') != std::string::npos; },
                             kPatience));
        pid = pid_t(std::stol(slurp(dir / "pid")));
        loop.step(20);
        ASSERT_EQ(::kill(pid, 0), 0) << "the helper should still run";
    }
    // Killed and reaped, at once or, when the kernel takes longer to end it, at
    // the next child's start: neither running nor left as a zombie of ours.
    const auto until = std::chrono::steady_clock::now() + testing_support::kPatience;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
        Child next;
        next.start("/bin/true", {"true"});
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    loop.step(20);
    EXPECT_FALSE(r.called);
    EXPECT_EQ(loop.registered(), 0u);
}

TEST(FindProgram, SkipsRelativeAndEmptyPathEntries) {
    fixture::TempDir dir;
    const std::string tool = dir / "tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0755);
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    {
        Env path("PATH", ":.:tool-dir");
        EXPECT_EQ(findProgram("tool"), std::nullopt); // the working folder is never searched
    }
    {
        Env path("PATH", "/nonexistent:" + dir.path.string());
        EXPECT_EQ(findProgram("tool"), tool);
        EXPECT_EQ(findProgram("../tool"), std::nullopt);
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

// ---- the desktop portal on a private session bus --------------------------------

class PortalTest : public DialogsTest {
  protected:
    Child daemon, portal;
    std::string address;
    std::string log = dir / "portal.log";

    static std::string line(Child& c, double seconds) {
        std::string out;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{c.output(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            ssize_t n = ::read(c.output(), buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out.substr(0, out.find('\n'));
    }

    // Starts a bus and the stand-in portal in `mode`; the failure text or empty.
    std::string start(const std::vector<std::string>& mode) {
        std::optional<std::string> dbus = findProgram("dbus-daemon");
        if (!dbus) {
            Env system("PATH", "/usr/bin:/bin");
            dbus = findProgram("dbus-daemon");
        }
        if (!dbus) return "dbus-daemon is not installed";
        if (!daemon.start(*dbus,
                          {*dbus, "--session", "--nofork", "--nopidfile", "--print-address=1"}))
            return "dbus-daemon did not start";
        address = line(daemon, kPatience);
        if (address.empty()) return "dbus-daemon printed no address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        std::vector<std::string> args{"/usr/bin/python3", TESK_PEERS "/fake_portal.py"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back(log);
        if (!portal.start(args[0], args)) return "python3 did not start";
        if (line(portal, kPatience) != "ready")
            return "the stand-in portal did not start (python3-gi missing?)";
        return {};
    }
};

TEST_F(PortalTest, OpenAsksThePortalAndTakesItsOneFileURI) {
    ASSERT_EQ(start({"answer", "file:///music/a%20b.wav"}), "");
    helper("zenity", "printf '/wrong.wav\\n'"); // the portal comes first
    Dialogs dialogs(loop, 0x2a00005);
    Result r;
    ASSERT_TRUE(dialogs.open(into(r)));
    ASSERT_TRUE(loop.run([&] { return r.called; }, kPatience));
    EXPECT_EQ(r.answer, "file:///music/a%20b.wav");
    const std::string calls = slurp(log);
    EXPECT_NE(calls.find("OpenFile parent=x11:2a00005 title=Load a sample"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("('multiple', False)"), std::string::npos) << calls;
    EXPECT_NE(calls.find("*.[Aa][Ii][Ff][Ff]"), std::string::npos) << calls;

    Result s;
    ASSERT_TRUE(dialogs.save("loop.wav", into(s)));
    ASSERT_TRUE(loop.run([&] { return s.called; }, kPatience));
    EXPECT_EQ(s.answer, "file:///music/a%20b.wav");
    EXPECT_NE(slurp(log).find("('current_name', 'loop.wav')"), std::string::npos) << slurp(log);
}

// Not exactly one file:// URI is no answer, as with a helper's two lines:
// refused, never cut down to one of them.
TEST_F(PortalTest, AnAnswerOfOtherThanOneFileIsRefused) {
    const std::string huge = "file:///" + std::string(Portal::kMaxURI, 'a') + ".wav";
    const std::vector<std::string> answers[] = {
        {"file:///music/a.wav", "file:///music/b.wav"},
        {"https://example.invalid/x.wav", "file:///music/b.wav"},
        {huge, "file:///music/b.wav"},
    };
    for (const auto& uris : answers) {
        SCOPED_TRACE(uris.front().substr(0, 40) + " and " + std::to_string(uris.size() - 1));
        std::vector<std::string> mode{"answer"};
        mode.insert(mode.end(), uris.begin(), uris.end());
        ASSERT_EQ(start(mode), "");
        Dialogs dialogs(loop, 0);
        Result r;
        ASSERT_TRUE(dialogs.open(into(r)));
        ASSERT_TRUE(loop.run([&] { return r.called; }, kPatience));
        EXPECT_EQ(r.end, DialogAnswer::End::unclear);
        EXPECT_EQ(r.answer, std::nullopt);
        portal.abandon();
        daemon.abandon();
    }
}

TEST_F(PortalTest, ACancelledPortalDialogAnswersNothing) {
    ASSERT_EQ(start({"cancel"}), "");
    Dialogs dialogs(loop, 0);
    Result r;
    ASSERT_TRUE(dialogs.open(into(r)));
    ASSERT_TRUE(loop.run([&] { return r.called; }, kPatience));
    EXPECT_EQ(r.answer, std::nullopt);
}

TEST_F(PortalTest, AResponseBeforeTheCallsReplyIsTaken) {
    ASSERT_EQ(start({"early", "file:///music/quick.wav"}), "");
    Dialogs dialogs(loop, 0);
    Result r;
    ASSERT_TRUE(dialogs.save("loop.wav", into(r)));
    ASSERT_TRUE(loop.run([&] { return r.called; }, 10));
    EXPECT_EQ(r.answer, "file:///music/quick.wav");
}

// A portal that never replies or turns the call down gives way to the helpers;
// without one the dialog says that none can be shown, and a silent portal is
// not asked again.
TEST_F(PortalTest, APortalThatFailsGivesWayToTheHelpersOrIsTold) {
    for (const char* mode : {"silent", "refuse"}) {
        for (const bool withHelper : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (withHelper ? " with a helper" : " alone"));
            ASSERT_EQ(start({mode}), "");
            ::unlink((dir / "zenity").c_str());
            if (withHelper) helper("zenity", "printf '/helper.wav\\n'");
            Dialogs dialogs(loop, 0);
            Result r;
            ASSERT_TRUE(dialogs.open(into(r)));
            ASSERT_TRUE(loop.run([&] { return r.called; }, Portal::kReplyMs / 1000.0 + 20));
            EXPECT_EQ(r.end, withHelper ? End::chosen : End::unavailable);
            EXPECT_EQ(r.answer,
                      withHelper ? std::optional<std::string>("/helper.wav") : std::nullopt);
            if (std::string(mode) == "silent" && !withHelper) {
                Result again;
                EXPECT_FALSE(dialogs.open(into(again))); // at once: nothing can be shown
            }
            portal.abandon();
            daemon.abandon();
        }
    }
}

TEST_F(PortalTest, APortalThatEndsWithTheDialogOpenIsToldOrGivesWay) {
    for (const bool withHelper : {true, false}) {
        SCOPED_TRACE(withHelper ? "with a helper" : "alone");
        ASSERT_EQ(start({"hang"}), "");
        ::unlink((dir / "zenity").c_str());
        if (withHelper) helper("zenity", "printf '/helper.wav\\n'");
        Dialogs dialogs(loop, 0);
        Result r;
        ASSERT_TRUE(dialogs.open(into(r)));
        ASSERT_TRUE(loop.run([&] { return slurp(log).find("OpenFile") != std::string::npos; }, 10));
        loop.step(50); // the reply is in
        portal.abandon();
        ASSERT_TRUE(loop.run([&] { return r.called; }, 10));
        EXPECT_EQ(r.end, withHelper ? End::chosen : End::unavailable);
        daemon.abandon();
    }
}

TEST_F(PortalTest, ClosingClosesTheOpenRequest) {
    ASSERT_EQ(start({"hang"}), "");
    Result r;
    {
        Dialogs dialogs(loop, 0);
        ASSERT_TRUE(dialogs.open(into(r)));
        ASSERT_TRUE(
            loop.run([&] { return slurp(log).find("OpenFile") != std::string::npos; }, kPatience));
        loop.step(50);
    }
    EXPECT_EQ(loop.registered(), 0u);
    testing_support::eventually([&] {
        return slurp(log).find("Close /org/freedesktop/portal/desktop/request/") !=
               std::string::npos;
    });
    EXPECT_NE(slurp(log).find("Close /org/freedesktop/portal/desktop/request/"), std::string::npos)
        << slurp(log);
    EXPECT_FALSE(r.called);
}

} // namespace
} // namespace tl
