// `tesk batch` of 200 loops of the default patch over 4 sources against the
// same 200 loops as 200 `tesk render` processes, one after the other, as a
// shell loop makes them; and the batch's peak memory for 50, 200 and 800
// loops on every core and on two (jobs 0 and 2), which the jobs bound and
// the number of loops must not.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/write.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSources = 4;

// Runs tesk quietly; its peak resident memory in MB, or a negative number on failure.
double run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TESK_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    bool ok = posix_spawn(&pid, TESK_BIN, &quiet, nullptr, argv.data(), environ) == 0 &&
              wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    return ok ? double(usage.ru_maxrss) / 1024 : -1;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("tesk-bench-batch-" + std::to_string(getpid()));
    Folder() {
        fs::create_directories(path / "in");
        // Four 4-second sources: two-bar loops of the demo at 120 BPM.
        for (int i = 0; i < kSources; ++i) {
            tl::Patch patch;
            patch.bars = 2;
            patch.tempo = 120;
            patch.seed = uint32_t(1000 + i);
            tl::LoopRef loop = tl::render(patch, tl::demo(), 1, nullptr);
            tl::writeURL(*loop, 1, 0.78, source(i));
        }
    }
    ~Folder() { fs::remove_all(path); }
    std::string source(int i) const {
        return (path / "in" / ("s" + std::to_string(i) + ".wav")).string();
    }
};

double since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::vector<std::string> batchArgs(const Folder& f, int seeds) {
    return {"batch",    (f.path / "in").string(),
            "--seed",   "1-" + std::to_string(seeds),
            "-o",       (f.path / "out" / "{source}-{seed}").string(),
            "--replace"};
}

void batchAgainstProcesses(benchmark::State& state) {
    Folder f;
    double batchMs = 0, separateMs = 0, batchMB = 0, renderMB = 0;
    const int seeds = 200 / kSources;
    for (auto _ : state) {
        auto t = Clock::now();
        batchMB = run(batchArgs(f, seeds));
        const double ms = since(t);
        batchMs += ms;
        t = Clock::now();
        for (int i = 0; i < kSources && renderMB >= 0; ++i)
            for (int s = 1; s <= seeds && renderMB >= 0; ++s)
                renderMB = run({"render", "--source", f.source(i), "--seed", std::to_string(s),
                                "-o", (f.path / "out" / "one.wav").string()});
        separateMs += since(t);
        if (batchMB < 0 || renderMB < 0) {
            state.SkipWithError("tesk failed");
            break;
        }
        state.SetIterationTime(ms / 1000);
    }
    const double n = double(state.iterations());
    state.counters["batch_ms"] = batchMs / n;
    state.counters["separate_ms"] = separateMs / n;
    state.counters["speedup"] = separateMs / batchMs;
    state.counters["batch_MB"] = batchMB;
    state.counters["render_MB"] = renderMB;
}

// Peak memory of a batch of 50, 200 and 800 loops, on every core and on two.
void batchMemory(benchmark::State& state) {
    Folder f;
    const int seeds = int(state.range(0)) / kSources;
    std::vector<std::string> args = batchArgs(f, seeds);
    if (state.range(1) > 0) args.insert(args.end(), {"--jobs", std::to_string(state.range(1))});
    double mb = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        mb = run(args);
        if (mb < 0) {
            state.SkipWithError("tesk batch failed");
            break;
        }
        state.SetIterationTime(since(t) / 1000);
    }
    state.counters["peak_MB"] = mb;
}

BENCHMARK(batchAgainstProcesses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(batchMemory)
    ->ArgsProduct({{50, 200, 800}, {0, 2}})
    ->ArgNames({"loops", "jobs"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
