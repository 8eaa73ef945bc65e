#include "standalone/signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace tesk {
namespace {

constexpr int kGraceMs = 1000;

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

Quitting::Quitting() {
    const sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (::pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0) _pipe[0] = _pipe[1] = -1;
    _thread = std::thread([this] { wait(); });
}

Quitting::~Quitting() {
    _stopping.store(true);
    pthread_kill(_thread.native_handle(), SIGTERM); // wakes its sigwait
    _thread.join();
    for (int fd : _pipe)
        if (fd >= 0) ::close(fd);
}

void Quitting::wait() {
    const sigset_t set = quitSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0) continue;
        if (_stopping.load()) return;
        if (_pipe[1] >= 0) {
            const char byte = char(number);
            [[maybe_unused]] const ssize_t n = ::write(_pipe[1], &byte, 1); // full: one is waiting
        }
        // A start-up that reaches the run loop soon quits through it, the
        // state written; one that is stuck ends here.
        for (int waited = 0; !_listening.load() && waited < kGraceMs; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!_listening.load()) {
            // Ends the program the way the signal itself would have.
            ::signal(number, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, number);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(number);
            _exit(128 + number);
        }
    }
}

bool Quitting::take() {
    bool any = false;
    char buffer[64];
    while (_pipe[0] >= 0 && ::read(_pipe[0], buffer, sizeof buffer) > 0)
        any = true;
    return any;
}

} // namespace tesk
