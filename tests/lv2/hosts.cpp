// Third-party LV2 tools against the built bundle: lv2info reads it without a
// warning, and jalv runs it in a JACK server of the test's own, playing notes
// the test sends and taking control values from its console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "standalone/jack_server.hpp"

namespace {

namespace fs = std::filesystem;

constexpr float kHeard = 1e-3f;

// The bundle's folder and the standard's own bundles the tools need, in a
// folder of symbolic links, so no other installed plug-in is read.
std::string lv2Path() {
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() / ("tesk-lv2-path-" + std::to_string(getpid()));
        fs::create_directories(dir);
        for (const char* spec : {"core", "atom", "midi", "time", "urid", "state", "options", "ui",
                                 "instance-access", "parameters", "port-props", "units"}) {
            const fs::path from = fs::path("/usr/lib/lv2") / (std::string(spec) + ".lv2");
            std::error_code ignored;
            if (fs::exists(from)) fs::create_directory_symlink(from, dir / from.filename(), ignored);
        }
        return fs::path(TESK_LV2_BUNDLE).parent_path().string() + ":" + dir.string();
    }();
    return path;
}

std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(Lv2info, ReadsTheBundleWithoutAWarning) {
    const std::string out = "lv2info.out", err = "lv2info.err";
    const std::string command = "LV2_PATH='" + lv2Path() + "' lv2info urn:mirl:tesk:1.0 >" + out +
                                " 2>" + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 127) << "lv2info is not installed (scripts/setup.sh --tests)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(err), "");
    const std::string text = slurp(out);
    for (const char* expected :
         {"Name:              MIRL TESK 1.0", "Class:             Instrument Plugin",
          "Has latency:       no", "http://lv2plug.in/ns/extensions/ui#X11UI",
          "http://lv2plug.in/ns/ext/state#interface", "Symbol:      events",
          "Symbol:      out_left", "Symbol:      out_right", "Name:        Dry/Wet",
          "Name:        Output", "Minimum:     -120.000000", "Default:     -4.316216",
          "Name:        Host Play", "http://lv2plug.in/ns/lv2core#enabled"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

class Jalv : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = server.start("jackd.log");
        ASSERT_EQ(why, "");
    }
    void TearDown() override {
        if (console) fclose(console);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        server.stop();
    }

    // jalv with its console on a pipe of ours and its output in jalv.log.
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        setenv("LV2_PATH", lv2Path().c_str(), 1);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[0], 0);
            close(fds[1]);
            const int log = open("jalv.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execlp("jalv", "jalv", "-n", "tesk-jalv", "-x", "-c", "level=-6",
                   "urn:mirl:tesk:1.0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        console = fdopen(fds[1], "w");
        return pid > 0 && console;
    }
    void say(const char* line) {
        fputs(line, console);
        fputc('\n', console);
        fflush(console);
    }
    // The exit status once the console is closed; -1 when it does not end in time.
    int finish() {
        fclose(console);
        console = nullptr;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    jtest::Server server;
    pid_t pid = 0;
    FILE* console = nullptr;
};

TEST_F(Jalv, RunsTheInstrumentInJackAndPlaysTheNotesItGets) {
    ASSERT_TRUE(start());
    jtest::Peer peer;
    ASSERT_EQ(peer.open(), "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!peer.exists("tesk-jalv:out_right") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer.exists("tesk-jalv:out_right")) << slurp("jalv.log");
    ASSERT_TRUE(peer.exists("meter:notes"));
    ASSERT_TRUE(peer.exists("tesk-jalv:events"));
    ASSERT_TRUE(peer.connect("meter:notes", "tesk-jalv:events"));
    ASSERT_TRUE(peer.connect("tesk-jalv:out_left", "meter:left"));
    ASSERT_TRUE(peer.connect("tesk-jalv:out_right", "meter:right"));

    EXPECT_EQ(peer.peak(0.3), 0.0f) << "silent until a note";
    // The first loop may still be rendering: a note until it sounds.
    bool heard = false;
    for (int i = 0; i < 60 && !heard; ++i) {
        peer.note(64, 127);
        heard = peer.peak(0.2) > kHeard;
        peer.note(64, 0);
    }
    EXPECT_TRUE(heard);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the release fades out
    EXPECT_EQ(peer.peak(0.3), 0.0f) << "silent after the note off";

    say("mix = 50");
    say("controls");
    EXPECT_EQ(finish(), 0);
    const std::string log = slurp("jalv.log");
    EXPECT_NE(log.find("mix = 50.000000"), std::string::npos) << log;
    EXPECT_NE(log.find("level = -6.000000"), std::string::npos) << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

} // namespace
