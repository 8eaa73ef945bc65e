#pragma once
// An X server for programs that need a display: the one in DISPLAY, else an
// Xvfb of our own on a free display number; and xdotool to drive it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/patience.hpp"

namespace xtest {

class Xvfb {
  public:
    // Sets DISPLAY to a server of our own unless one is given; the reason
    // when there is none.
    std::string start() {
        if (const char* d = std::getenv("DISPLAY"); d && *d) return {};
        int fds[2];
        if (pipe(fds) != 0) return "no pipe for Xvfb";
        const std::string fd = std::to_string(fds[1]);
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives its program
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1600x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (_pid < 0) {
            close(fds[0]);
            _pid = 0;
            return "cannot fork for Xvfb";
        }
        // Xvfb writes the display number it took once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        const int limit = int(std::chrono::milliseconds(testing_support::kPatience).count());
        while (poll(&p, 1, limit) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            int status = 0;
            const bool missing = waitpid(_pid, &status, WNOHANG) == _pid && WIFEXITED(status) &&
                                 WEXITSTATUS(status) == 127;
            stop();
            return missing ? "Xvfb is not installed (scripts/setup.sh installs it)"
                           : "Xvfb did not start in time";
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return {};
    }

    void stop() {
        if (_pid <= 0) return;
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
        _pid = 0;
    }

    ~Xvfb() { stop(); }

    pid_t pid() const { return _pid; } // 0 when DISPLAY was given

  private:
    pid_t _pid = 0;
};

// Runs xdotool with `args`; its exit status, or -1 when it could not run.
inline int xdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("xdotool")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp("xdotool", argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

} // namespace xtest
