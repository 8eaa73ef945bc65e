#include "linux/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace tl {
namespace {

// How long the main thread waits for a killed child: less than a frame.
constexpr int kReapWaitMs = 8;

// Killed children that had not ended within that wait, reaped later. Main thread.
struct Orphan {
    pid_t pid;
    int pidfd;
};
std::vector<Orphan>& orphans() {
    static std::vector<Orphan> all;
    return all;
}

// True once `pid` is reaped (or is no child of ours any more).
bool reaped(pid_t pid, int pidfd) {
    siginfo_t info{};
    const int r = pidfd >= 0 ? ::waitid(idtype_t(P_PIDFD), id_t(pidfd), &info, WEXITED | WNOHANG)
                             : ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
    return r == 0 ? info.si_pid != 0 : errno == ECHILD;
}

void reapOrphans() {
    auto& all = orphans();
    for (auto it = all.begin(); it != all.end();) {
        if (!reaped(it->pid, it->pidfd)) {
            ++it;
            continue;
        }
        if (it->pidfd >= 0) ::close(it->pidfd);
        it = all.erase(it);
    }
}

bool executable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

std::optional<std::string> findProgram(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        // Relative entries would run whatever the host's working folder holds.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = std::string(dir) + "/" + name;
        if (executable(candidate)) return candidate;
    }
    return std::nullopt;
}

Child::~Child() {
    abandon();
}

bool Child::start(const std::string& program, const std::vector<std::string>& args) {
    abandon();
    reapOrphans();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The child's end must block: helpers do not expect a non-blocking stdout.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // nothing of the host's leaks
#endif
    // The host's signal mask and ignored signals are not the helper's.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        return false;
    }
    _pid = pid;
    _pidfd = pidfdOpen(pid);
    if (_pidfd >= 0) ::fcntl(_pidfd, F_SETFD, FD_CLOEXEC);
    _out = fds[0];
    _state = State::running;
    return true;
}

void Child::closeOutput() {
    if (_out >= 0) ::close(_out);
    _out = -1;
}

Child::State Child::poll() {
    if (_pid <= 0 || _state != State::running) return _state;
    int status = 0;
    bool exited = false, gone = false;
    if (_pidfd >= 0) {
        siginfo_t info{};
        if (::waitid(idtype_t(P_PIDFD), id_t(_pidfd), &info, WEXITED | WNOHANG) == 0) {
            if (info.si_pid != 0) {
                exited = true;
                status = info.si_code == CLD_EXITED ? info.si_status : -1;
            }
        } else if (errno == ECHILD) {
            gone = true;
        }
    } else {
        pid_t r = ::waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            exited = true;
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (r < 0 && errno == ECHILD) {
            gone = true;
        }
    }
    if (!exited && !gone) return State::running;
    // Reaped by the host (SIGCHLD ignored or a handler of its own): the
    // answer on the pipe decides.
    _state = gone || status == 0 ? State::succeeded : State::failed;
    if (_pidfd >= 0) ::close(_pidfd);
    _pidfd = -1;
    _pid = -1;
    return _state;
}

bool Child::signal(int number) {
    if (_pidfd >= 0) {
#ifdef SYS_pidfd_send_signal
        return ::syscall(SYS_pidfd_send_signal, _pidfd, number, nullptr, 0) == 0;
#endif
    }
    return _pid > 0 && ::kill(_pid, number) == 0;
}

void Child::abandon() {
    closeOutput();
    if (_pid <= 0) return;
    if (poll() == State::running) {
        signal(SIGKILL);
        // The kernel ends a killed process at once, mostly; one that takes
        // longer is reaped at a later start rather than waited for here.
        if (_pidfd >= 0) {
            pollfd p{_pidfd, POLLIN, 0};
            ::poll(&p, 1, kReapWaitMs);
        } else {
            for (int i = 0; i < kReapWaitMs && poll() == State::running; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (poll() == State::running) {
            orphans().push_back({_pid, _pidfd});
            _pidfd = -1;
        }
    }
    if (_pidfd >= 0) ::close(_pidfd);
    _pidfd = -1;
    _pid = -1;
    _state = State::failed;
    reapOrphans();
}

} // namespace tl
