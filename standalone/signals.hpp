#pragma once
// SIGINT, SIGTERM and SIGHUP at every moment of the program's life: blocked
// in every thread and taken by a thread of their own. Each makes `fd`
// readable for the run loop; one that arrives during start-up ends the
// program within a second unless the loop listens by then (nothing of the
// user's is at stake before it does).
#include <atomic>
#include <thread>

namespace tesk {

class Quitting {
  public:
    Quitting(); // before any other thread starts, so that they inherit the mask
    ~Quitting();
    Quitting(const Quitting&) = delete;
    Quitting& operator=(const Quitting&) = delete;

    int fd() const { return _pipe[0]; } // -1 when the pipe could not be made
    void listen() { _listening.store(true); }
    // Empties `fd`; true when a signal had arrived.
    bool take();

  private:
    void wait();

    int _pipe[2] = {-1, -1};
    std::atomic<bool> _listening{false};
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

} // namespace tesk
