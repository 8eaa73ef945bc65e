/*
 * Turns the command's arguments into a plan of renders, sorts them into those to make, keep or
 * skip, and has a crew of threads make the first kind. The old index is read before anything is
 * decided, since its rows tell which files were made with the same settings, and a new one is
 * written after the threads are joined. The threads share a counter that hands out the work, one
 * slot per source, and the decision's rows under a mutex. A signal only sets a flag, which the
 * threads read between renders, so a stopped run still ends with its index and summary.
 */
#include "tools/batch.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "audiofile/flac.hpp"
#include "audiofile/load.hpp"
#include "audiofile/replace.hpp"
#include "audiofile/write.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "tools/measure.hpp"
#include "tools/pack_index.hpp"
#include "tools/plan.hpp"
#include "tools/progress.hpp"

namespace tesk {

const char* const kBatchHelp = R"(
Batch: tesk batch [options] [SOURCE...]
  Renders every combination of the sources, presets, styles, bar counts, tempi
  and seeds in one process, on all cores, and writes an index of what it made.
  SOURCE              a file, a folder (its WAV, AIFF, FLAC and Ogg files, sorted)
                      or "demo" (the default); --source SOURCE adds one as well
  --recursive, -r     folders include their subfolders' files
  --preset LIST       "all" or factory presets such as dub-steps,Low Orbit (see
                      tesk presets); each starts its renders' patch, Dry/Wet and
                      Output, and the options given change it, as for render
  --style LIST        "all" or names such as Rhythmic,Drone (default: the preset's,
                      or Atmospheric)
  --bars LIST         such as 1,4 (default: the preset's, or 4)
  --tempo LIST        such as 90,122.5 (default: the preset's, or 122)
  --seed LIST         seeds and ranges such as 1-100,250 (default: the preset's,
                      or 271828)
  -o TEMPLATE         the files' names, with {source} {preset} {style} {bars}
                      {tempo} {seed} {index}; '/' makes folders (default
                      "{source}-{style}-{bars}b-{tempo}bpm-{seed}", with --preset
                      "{source}-{preset}-{style}-{bars}b-{tempo}bpm-{seed}"; the
                      extension is added); {preset} is the preset's key, or "none";
                      characters file systems refuse become '_'
  --format wav|flac   24-bit stereo 48 kHz WAV (default) or FLAC
  --index csv|json    the index beside the files: index.csv, and index.json too
                      with json (default csv)
  --replace           render files that exist again (they are kept otherwise)
  --resume            leave out what the index lists as made, even with --replace
  --dry-run           print what would be made, and make nothing
  --jobs N            threads the renders share, 1 to 1024 (default: one per core)
  The other render options (--dials, --dial, --bar-seeds, --order, --mix,
  --level) apply to every render. Progress goes to standard error: one line
  redrawn on a terminal, a line a file elsewhere. Ctrl+C stops after the renders
  under way and leaves no partial file. Exit status: 0 when every file was made
  or kept, 1 when a source or file failed, 2 on bad input, 130 when stopped.
)";

namespace {

namespace fs = std::filesystem;

// Atomic because the signal handler sets it while the lanes and the waiting loop in batch() read
// it.
std::atomic<bool> interrupted{false};
constexpr int kStops[] = {SIGINT, SIGTERM};
struct sigaction before[2]; // what each of kStops did before

// The first Ctrl+C asks for a stop; the next one does what it did before
// (the program's removal of its temporary files, then the end).
extern "C" void onInterrupt(int number) {
    // Only the signal that arrived gets its former action back: after a Ctrl+C, a first SIGTERM
    // still comes here.
    interrupted.store(true);
    for (size_t i = 0; i < 2; ++i)
        if (kStops[i] == number) sigaction(number, &before[i], nullptr);
}

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The former action is stored before the handler goes in, so the handler cannot restore an
    // entry that was never filled.
    for (size_t i = 0; i < 2; ++i) {
        // One the program was started ignoring (nohup) stays ignored.
        if (sigaction(kStops[i], nullptr, &before[i]) == 0 && before[i].sa_handler != SIG_IGN)
            sigaction(kStops[i], &action, nullptr);
    }
}

// An absolute path for messages: "out/./pack/" run in /work becomes "/work/out/pack", while "/"
// alone keeps its slash. When the absolute path cannot be had, the path is shown as given.
std::string shown(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string text = (ec ? path : absolute.lexically_normal()).string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// What the index in the pack's folder already says; refuses to replace a
// file of that name that tesk did not write.
std::map<std::string, Row> oldIndex(const fs::path& csv, const fs::path& json) {
    std::error_code ec;
    std::map<std::string, Row> rows;
    if (fs::exists(csv, ec)) {
        auto text = readFile(csv);
        auto read = text ? readCsv(*text) : std::nullopt;
        // The line after this relies on refuse() not returning, as it takes the rows out of
        // `read`.
        if (!read)
            refuse(quote(shown(csv)) +
                   " is not an index tesk wrote: move it, or name another folder in -o");
        rows = std::move(*read);
    }
    // Only the opening characters are compared, with the empty list as a case of its own; the rows
    // come from the CSV, so the JSON need not be parsed.
    if (fs::exists(json, ec)) {
        auto text = readFile(json);
        if (!text || text->rfind("[\n", 0) != 0 ||
            (*text != "[\n]\n" && text->rfind("[\n  {\"file\": ", 0) != 0))
            refuse(quote(shown(json)) +
                   " is not an index tesk wrote: move it, or name another folder in -o");
    }
    return rows;
}

// `keep` leaves a file that exists because --replace was not given; `skip` leaves one that
// --resume finds in the index with the same settings.
enum class Step { make, keep, skip };

// One source shared by its renders. The first lane to need it loads it with the mutex held, so
// others wanting the same source wait instead of loading it again, while lanes on other sources go
// on.
struct Slot {
    std::mutex mutex;
    // Set after a failed load too, so a bad source is tried once and not once per render.
    bool loaded = false;
    tl::SourceRef source;
    // Written once, during the load under the mutex; the one lane that reports it can therefore
    // read it later without the lock.
    std::string error;
    bool reported = false;
    size_t left = 0; // renders still to take it; the source goes at zero
};

// Gives an empty reference with the reason in `error` on failure. Running out of memory is caught
// because an exception that left a lane's thread would end the whole program.
tl::SourceRef load(const BatchSource& s, std::string& error) {
    try {
        if (s.arg == "demo") return tl::demo();
        tl::SourceRef source = tl::loadURL(location(s.arg), &error);
        return source;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return {};
    }
}

// What becomes of each planned render, with the index rows known so far.
struct Decision {
    // `rows`, `known` and `steps` are addressed by Render::index.
    std::vector<Row> rows;
    std::vector<bool> known; // the row's measurements are known
    std::vector<Step> steps;
    // The indexes of the renders to make, in the plan's order. batch() also uses them as positions
    // in Plan::renders, so a render's index must equal its position there.
    std::vector<size_t> todo;
    size_t kept = 0, skipped = 0;
};

Decision decide(const Plan& p, const std::map<std::string, Row>& old) {
    const size_t n = p.renders.size();
    Decision d{
        std::vector<Row>(n), std::vector<bool>(n, false), std::vector<Step>(n, Step::make), {}};
    for (const Render& r : p.renders) {
        Row& row = d.rows[r.index];
        row = rowOf(p, r);
        std::error_code ec;
        const bool exists = fs::exists(fs::path(p.folder) / r.file, ec);
        auto it = old.find(r.file);
        // Only the leading settings columns are compared, because the measurements are not known
        // before a render. A file of the same name made with other settings does not count as
        // listed.
        const bool listed =
            it != old.end() && std::equal(row.fields.begin(), row.fields.begin() + kSettingsColumns,
                                          it->second.fields.begin());
        // The old row brings its measurements along. With --replace it also stands in the new
        // index if the run stops or fails before the file is made again.
        if (listed && exists) {
            row = it->second;
            d.known[r.index] = true;
        }
        // Tested before `replace`, so that --resume wins. With both options, a listed file is
        // skipped, and one that exists but is unlisted or has other settings is made again.
        if (p.resume && listed && exists) {
            d.steps[r.index] = Step::skip;
            ++d.skipped;
        } else if (exists && !p.replace) {
            d.steps[r.index] = Step::keep;
            ++d.kept;
        } else {
            d.todo.push_back(r.index);
        }
    }
    return d;
}

void printDryRun(const Plan& p, const Decision& d) {
    for (const Render& r : p.renders) {
        const Step s = d.steps[r.index];
        const tl::Patch& patch = r.patch;
        std::printf("%s %s (%s, %s%s%s, %u %s, %s BPM, seed %u)\n",
                    s == Step::make   ? "make"
                    : s == Step::keep ? "keep"
                                      : "skip",
                    printable((fs::path(p.folder) / r.file).string()).c_str(),
                    printable(p.sources[r.source].arg).c_str(), r.preset ? r.preset->name : "",
                    r.preset ? ", " : "", tl::modes[patch.mode], unsigned(patch.bars),
                    patch.bars == 1 ? "bar" : "bars", shortest(patch.tempo).c_str(),
                    unsigned(patch.seed));
    }
    std::printf("Would make %zu of %zu files, keep %zu that exist and skip %zu the index lists\n",
                d.todo.size(), p.renders.size(), d.kept, d.skipped);
}

// Renders, measures and writes one file; false with the reason in `why`.
bool make(const Plan& p, const Render& r, const tl::SourceRef& source, unsigned threads, Row& row,
          std::string& why) {
    const fs::path path = fs::path(p.folder) / r.file;
    try {
        tl::LoopRef loop = tl::render(r.patch, source, 1, nullptr, threads);
        if (!loop) {
            why = "the render of " + quote(shown(path)) + " failed";
            return false;
        }
        // Measured with the same mix and level that the writer gets below, so the index describes
        // the file and not the bare loop.
        const Measure m = measure(*loop, r.mix, r.level);
        std::error_code ec;
        // The error is not looked at here: without its folder the write below fails, and that
        // gives the reason.
        fs::create_directories(path.parent_path(), ec);
        const std::string at = location(path.string());
        const tl::Written written = p.format == Format::flac
                                        ? tl::writeFlacURL(*loop, r.mix, r.level, at)
                                        : tl::writeURL(*loop, r.mix, r.level, at);
        if (!written) {
            why = "could not write " + quote(shown(path)) + ": " + written.why;
            return false;
        }
        // The row is filled in only after the file is written, so a failed write leaves no
        // measurements for the index.
        measured(row, loop->frames.size(), m.peak, m.loudness);
        return true;
    } catch (const std::bad_alloc&) {
        why = "out of memory rendering " + quote(shown(path));
        return false;
    }
}

// The index: this command's files, then what the old index listed that is
// still there. False, with the reason told, when it cannot be written.
bool writeIndex(const Plan& p, const Decision& d, const std::map<std::string, Row>& old,
                const fs::path& csvPath, const fs::path& jsonPath) {
    std::vector<Row> index;
    std::set<std::string> listed;
    // Rows with known measurements come first, in the plan's order: files made now, and existing
    // ones the old index listed with the same settings.
    for (size_t i = 0; i < d.rows.size(); ++i)
        if (d.known[i]) {
            index.push_back(d.rows[i]);
            listed.insert(d.rows[i].fields[0]);
        }
    // If the old index lists a, b and c, this run made b, and c has been deleted, the new index
    // holds b and then a. A kept file whose settings differ from the plan's keeps its old row this
    // way.
    for (const auto& [file, row] : old) {
        std::error_code ec;
        if (!listed.count(file) && fs::exists(fs::path(p.folder) / file, ec)) index.push_back(row);
    }
    std::error_code ec;
    fs::create_directories(p.folder, ec);
    auto put = [&](const fs::path& path, const std::string& text) {
        return tl::writeFile(path.string(), reinterpret_cast<const uint8_t*>(text.data()),
                             text.size());
    };
    tl::Written written = put(csvPath, csvOf(index));
    // An index.json that is already there is rewritten even without --index json, or it would fall
    // behind the CSV.
    if (written && (p.json || fs::exists(jsonPath, ec))) written = put(jsonPath, jsonOf(index));
    if (!written)
        std::fprintf(stderr, "tesk: could not write the index in %s: %s\n",
                     printable(shown(p.folder)).c_str(), written.why.c_str());
    return bool(written);
}

} // namespace

int batch(const std::vector<std::string>& args) {
    const Plan p = plan(args);
    const fs::path folder = p.folder;
    const fs::path csvPath = folder / "index.csv", jsonPath = folder / "index.json";
    const std::map<std::string, Row> old = oldIndex(csvPath, jsonPath);
    Decision d = decide(p, old);
    // The old index has been checked by now, so a dry run also refuses a file that tesk did not
    // write.
    if (p.dryRun) {
        printDryRun(p, d);
        return 0;
    }

    // Lanes take the renders in order, each rendering on its own share of
    // the cores, so that one lane's writing overlaps the others' renders.
    std::vector<Slot> slots(p.sources.size());
    // Counts only the renders to be made, so a source whose files are all kept or skipped is never
    // loaded.
    for (size_t i : d.todo)
        ++slots[p.renders[i].source].left;
    // With 8 jobs, 100 renders give 8 lanes of 1 thread, and 3 renders give 3 lanes of 2. With
    // nothing to make there are no lanes, the division is avoided, and the index is still written.
    const unsigned lanes = unsigned(std::min<size_t>(p.jobs, d.todo.size()));
    const unsigned threads = lanes ? std::max(1u, p.jobs / lanes) : 1;
    Progress progress(d.todo.size(), isatty(STDERR_FILENO) == 1);
    std::atomic<size_t> next{0}, made{0}, failed{0};
    std::mutex guard; // d.rows, d.known, finished
    std::condition_variable idle;
    unsigned finished = 0;

    auto lane = [&] {
        while (!interrupted.load()) {
            // Each value goes to one lane, so no render is taken twice. The counter runs past the
            // end as the lanes finish, which is why it is compared with the size before use.
            const size_t k = next.fetch_add(1);
            if (k >= d.todo.size()) break;
            const Render& r = p.renders[d.todo[k]];
            progress.began(r.file);
            Slot& slot = slots[r.source];
            tl::SourceRef source;
            bool report = false;
            {
                std::lock_guard<std::mutex> hold(slot.mutex);
                if (!slot.loaded) slot.source = load(p.sources[r.source], slot.error);
                slot.loaded = true;
                source = slot.source;
                // True for one lane only: the first to find the source missing. The source's later
                // renders count as failed without another message.
                report = !source && !slot.reported;
                slot.reported = true;
            }
            bool done = false;
            if (source) {
                Row row = d.rows[r.index];
                std::string why;
                done = make(p, r, source, threads, row, why);
                if (done) {
                    // The lock is needed although each lane has its own index: vector<bool> packs
                    // its flags, so neighbouring renders share a word.
                    std::lock_guard<std::mutex> hold(guard);
                    d.rows[r.index] = std::move(row);
                    d.known[r.index] = true;
                } else {
                    progress.problem(why);
                }
            } else if (report) {
                progress.problem(quote(p.sources[r.source].arg) + ": " + slot.error +
                                 " (its renders are left out)");
            }
            {
                // Reached after success and failure alike, which keeps the count exact; the slot
                // lets go of the source after its last render, not at the end of the batch.
                std::lock_guard<std::mutex> hold(slot.mutex);
                if (--slot.left == 0) slot.source.reset();
            }
            (done ? made : failed).fetch_add(1);
            progress.ended(r.file, done);
        }
        std::lock_guard<std::mutex> hold(guard);
        ++finished;
        idle.notify_all();
    };

    catchInterrupts();
    std::vector<std::thread> crew;
    for (unsigned i = 0; i < lanes; ++i)
        crew.emplace_back(lane);
    bool announced = false;
    {
        std::unique_lock<std::mutex> hold(guard);
        while (finished < lanes) {
            // The wait ends after 50 ms at the latest because a signal handler cannot notify a
            // condition variable; this is also what keeps the progress line moving.
            idle.wait_for(hold, std::chrono::milliseconds(50));
            // Released while printing, so that lanes can record their results meanwhile.
            hold.unlock();
            if (interrupted.load() && !announced) {
                progress.problem("stopping after the renders under way");
                announced = true;
            }
            progress.tick();
            hold.lock();
        }
    }
    // After the joins no other thread touches the decision, so the rest reads it without the lock.
    for (std::thread& t : crew)
        t.join();
    progress.clear();
    const double seconds = progress.seconds();
    // Written after a stop as well, since --resume skips only what the index lists.
    const bool indexed = writeIndex(p, d, old, csvPath, jsonPath);

    const bool stopped = interrupted.load();
    std::printf("Made %zu of %zu files in %.1f s (%.1f renders/s) in %s\n", made.load(),
                p.renders.size(), seconds, seconds > 0 ? double(made.load()) / seconds : 0.0,
                printable(shown(folder)).c_str());
    if (d.kept) std::printf("Kept %zu that exist (--replace makes them again)\n", d.kept);
    if (d.skipped) std::printf("Skipped %zu the index lists as made\n", d.skipped);
    if (failed) std::printf("Failed: %zu (see above)\n", failed.load());
    if (stopped)
        std::printf("Stopped: %zu not made; the same command with --resume goes on\n",
                    d.todo.size() - made.load() - failed.load());
    std::error_code ec;
    if (indexed) std::printf("Index: %s\n", printable(shown(csvPath)).c_str());
    if (indexed && (p.json || fs::exists(jsonPath, ec)))
        std::printf("Index: %s\n", printable(shown(jsonPath)).c_str());
    // 130 is the shell's convention for an end by Ctrl+C, 128 plus signal 2. It is returned for
    // SIGTERM too, and takes precedence over failed renders.
    if (stopped) return 130;
    return failed || !indexed ? kFailure : 0;
}

} // namespace tesk
