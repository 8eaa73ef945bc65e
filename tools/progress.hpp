#pragma once
// How far a batch is, on standard error: on a terminal one line redrawn in
// place; elsewhere (a pipe, a log) a plain line for every file.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace tesk {

class Progress {
  public:
    Progress(size_t total, bool live, std::FILE* out = stderr);

    void began(const std::string& file);
    void ended(const std::string& file, bool made);
    void problem(const std::string& message); // one line, kept above the live line
    void tick();                              // redraws the live line when it is due
    void clear();                             // takes the live line away for good

    double seconds() const;

  private:
    void draw(); // mutex held

    using Clock = std::chrono::steady_clock;
    const size_t total;
    const bool live;
    std::FILE* const out;
    const Clock::time_point start = Clock::now();
    std::mutex mutex;
    size_t done = 0;         // mutex
    std::string current;     // mutex
    bool shown = false;      // mutex: a live line is on the screen
    Clock::time_point drawn; // mutex
};

// The line with its control characters made visible.
std::string printable(const std::string& line);

} // namespace tesk
