// `tesk render` of the heaviest loop (16 bars at 40 BPM, "Drone", every dial
// 1) as a user runs it, a fresh process that also writes the WAV file, against
// the render alone in this process, one after the other in every iteration.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/heaviest.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void teskRender(benchmark::State& state) {
    const tl::Patch patch = bench::heaviest();
    const tl::SourceRef source = tl::demo();
    const std::string out = "/tmp/tesk-bench-" + std::to_string(getpid()) + ".wav";
    const char* argv[] = {TESK_BIN, "render",    "--style", "Drone",   "--bars",
                          "16",     "--tempo",   "40",      "--dials", "1,1,1,1,1,1,1,1,1,1,1,1",
                          "-o",     out.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    double alone = 0, whole = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(tl::render(patch, source, 1, nullptr));
        alone += since(t);
        ::unlink(out.c_str()); // a new file each time, as a first export makes
        t = Clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, TESK_BIN, &quiet, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tesk render failed");
            break;
        }
        const double ms = since(t);
        whole += ms;
        state.SetIterationTime(ms / 1000);
    }
    posix_spawn_file_actions_destroy(&quiet);
    ::unlink(out.c_str());
    const double n = double(state.iterations());
    state.counters["render_ms"] = alone / n;
    state.counters["tesk_ms"] = whole / n;
    state.counters["ratio"] = whole / alone;
}

BENCHMARK(teskRender)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace
