// The heaviest render (16 bars at 40 BPM, "Drone", every dial 1) of the
// Windows build under Wine against the Linux build's, one after the other in
// every iteration: both as `tesk render`, timed by what each reports of its
// render alone ("Render took"), so that Wine's start-up is left out. Needs the
// windows preset built (TESK_WINDOWS_BUILD); `ratio` is Wine's median over Linux's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kWindows = TESK_WINDOWS_BUILD;
const std::string kPrefix = kWindows + "/wine";
const std::string kArgs =
    " render --style Drone --bars 16 --tempo 40 --dials 1,1,1,1,1,1,1,1,1,1,1,1";

// The render's own seconds as the command reports them; negative on failure.
double renderSeconds(const std::string& command) {
    FILE* out = popen((command + " </dev/null 2>/dev/null").c_str(), "r");
    if (!out) return -1;
    double seconds = -1;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        std::sscanf(line, "Render took %lf s", &seconds);
    return pclose(out) == 0 ? seconds : -1;
}

// A shell command whose outcome the benchmark does not need.
void shell(const std::string& command) {
    [[maybe_unused]] const int status = std::system(command.c_str());
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void heaviestUnderWine(benchmark::State& state) {
    const std::string exe = kWindows + "/tools/tesk.exe";
    if (!std::filesystem::exists(exe)) {
        state.SkipWithError(("no " + exe + ": build the windows preset first").c_str());
        return;
    }
    const std::string out = "/tmp/tesk-bench-wine-" + std::to_string(getpid());
    // One Wine server for the run, its services started outside our pipes.
    const std::string env = "WINEPREFIX='" + kPrefix + "' ";
    shell(env + "/usr/lib/wine/wineserver -p; '" PROJECT_DIR "/cmake/wine.sh' '" + kPrefix +
          "' cmd /c exit </dev/null >/dev/null 2>&1");
    const std::string linux = std::string("'") + TESK_BIN + "'" + kArgs + " -o " + out + ".wav";
    const std::string wine = "'" PROJECT_DIR "/cmake/wine.sh' '" + kPrefix + "' '" + exe + "'" +
                             kArgs + " -o " + out + "-w.wav";
    std::vector<double> onLinux, underWine;
    for (auto _ : state) {
        const double a = renderSeconds(linux), b = renderSeconds(wine);
        if (a < 0 || b < 0) {
            state.SkipWithError("tesk render failed");
            break;
        }
        onLinux.push_back(a * 1000);
        underWine.push_back(b * 1000);
        state.SetIterationTime(b);
    }
    shell(env + "/usr/lib/wine/wineserver -k");
    std::filesystem::remove(out + ".wav");
    std::filesystem::remove(out + "-w.wav");
    if (onLinux.empty()) return;
    state.counters["linux_ms"] = median(onLinux);
    state.counters["wine_ms"] = median(underWine);
    state.counters["ratio"] = median(underWine) / median(onLinux);
}

BENCHMARK(heaviestUnderWine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace
