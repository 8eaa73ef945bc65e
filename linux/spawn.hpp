#pragma once
// Helper programs started with an argument vector (never through a shell),
// their standard output on a pipe, reaped without a SIGCHLD handler.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tl {

// The executable `name` in an absolute directory of PATH; nothing when absent.
std::optional<std::string> findProgram(const std::string& name);

class Child {
  public:
    enum class State { running, succeeded, failed };

    Child() = default;
    ~Child(); // abandons a running child
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts `program` with `args` (args[0] included), standard input and error
    // on /dev/null, standard output on a non-blocking pipe. False on failure.
    bool start(const std::string& program, const std::vector<std::string>& args);
    int output() const { return _out; } // the pipe's reading end, -1 when closed
    void closeOutput();
    // Reaps without blocking: running until the child has exited. A child that
    // somebody else reaped counts as succeeded.
    State poll();
    // Kills the child and closes the pipe; reaps it when it ends within a few
    // milliseconds, else at a later `start` or `abandon` of any child.
    void abandon();
    bool started() const { return _pid > 0; }

  private:
    bool signal(int number);
    pid_t _pid = -1;
    int _pidfd = -1; // immune to pid reuse where the kernel offers it
    int _out = -1;
    State _state = State::running;
};

} // namespace tl
