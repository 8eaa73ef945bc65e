/*
 * Turns the words of a batch command into a complete plan: every render to make, its settings and
 * its file name, worked out before any audio is rendered. The arguments are first sorted into
 * lists, one for each thing that may vary. Folders are then expanded into source files, and nested
 * loops build one render for each combination. Names come last, because the index width and the
 * clashes between names are known only once all renders exist. Bad input goes to refuse, and the
 * code after such a call counts on it not returning.
 */
#include "tools/plan.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "audiofile/location.hpp"
#include "tools/pack_index.hpp"

namespace tesk {

// Used when -o is not given; listsOf takes the second one when --preset is. Neither has a slash,
// so the plan's folder is then the current one.
const char* const kDefaultTemplate = "{source}-{style}-{bars}b-{tempo}bpm-{seed}";
const char* const kPresetTemplate = "{source}-{preset}-{style}-{bars}b-{tempo}bpm-{seed}";

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxComponent = 255; // bytes of one name in a folder

// Keeps the order in which values were given, which later sets the order of the renders. It
// compares parsed values, so two spellings of one number count once.
template <class T> void addOnce(std::vector<T>& list, const T& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Each item checked as `tesk render` checks its one value, with its message.
Options one(const char* flag, const std::string& value) {
    // The pair goes through parse as a command line of two words. Callers then read the matching
    // field, and seedList dereferences it at once, so parse must either set that field or refuse.
    return parse({flag, value}, false);
}

// Expands single seeds and ranges in the order given and drops repeats: the items 3 and 1-4 give
// 3, 1, 2, 4.
std::vector<uint32_t> seedList(const std::string& text) {
    std::vector<uint32_t> seeds;
    std::set<uint32_t> seen;
    for (std::string_view part : split(text)) {
        const std::string item(part);
        size_t dash = item.find('-');
        uint32_t first = 0, last = 0;
        if (dash == std::string::npos) {
            first = last = *one("--seed", item).seed;
        } else {
            first = *one("--seed", item.substr(0, dash)).seed;
            last = *one("--seed", item.substr(dash + 1)).seed;
            if (last < first) refuse("--seed ranges go upwards, such as 1-100, not " + quote(item));
        }
        // Tested before the loop, so a huge range is refused instead of being expanded in memory.
        // It is a rough bound, counting seeds that may turn out to be repeats; plan does the exact
        // count.
        if (seeds.size() + (last - first) > kMaxRenders)
            refuse("a batch makes at most " + std::to_string(kMaxRenders) + " files");
        for (uint32_t s = first; s <= last; ++s)
            if (seen.insert(s).second) seeds.push_back(s);
    }
    return seeds;
}

// Judges by the extension alone, with ASCII case ignored, so Kick.WAV passes. The file is not
// opened.
bool audioName(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* known : {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga"})
        if (ext == known) return true;
    return false;
}

bool hidden(const fs::path& path) {
    return path.filename().string().rfind('.', 0) == 0;
}

// A folder's audio files, sorted; its subfolders' too when recursive.
// Files the pack's index lists are its own, never sources.
std::vector<std::string> folderFiles(const std::string& arg, const fs::path& folder, bool recursive,
                                     const std::set<std::string>& outputs) {
    std::vector<std::string> files;
    std::error_code ec;
    // Shared by both walks below. A file whose type can't be read is passed over, since
    // is_regular_file then returns false, and one bad entry does not end the walk.
    auto take = [&](const fs::directory_entry& e) {
        std::error_code ignored;
        if (hidden(e.path()) || !audioName(e.path()) || !e.is_regular_file(ignored)) return;
        // Both sides are canonical paths, so a file matches its index entry however the folder was
        // spelled. Without this, a second run over a folder that also receives the output would
        // render its own results.
        if (!outputs.empty() && outputs.count(fs::weakly_canonical(e.path(), ignored).string()))
            return;
        files.push_back(e.path().lexically_normal().string());
    };
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            ec),
            end;
        // A failed increment sets ec and ends the loop; the test after both walks then reports it,
        // so a partly read folder is not taken for a full one.
        for (; !ec && it != end; it.increment(ec)) {
            if (hidden(it->path())) {
                // Must come before the next increment, which would otherwise go down into the
                // hidden folder and take the files there.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            take(*it);
        }
    } else {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec))
            take(*it);
    }
    if (ec) refuse("could not read the folder " + quote(arg) + ": " + ec.message(), kFailure);
    if (files.empty())
        refuse("the folder " + quote(arg) + " holds no WAV, AIFF, FLAC or Ogg files" +
               (recursive ? "" : " (--recursive looks in its subfolders)"));
    // Directory iteration has no fixed order. Sorting gives the same files the same render numbers
    // on each run.
    std::sort(files.begin(), files.end());
    return files;
}

// Drops only the last extension: a.b.wav gives a.b. A name whose only dot comes first, such as
// .wav, is kept whole, so the label does not become empty.
std::string labelOf(const std::string& path) {
    std::string name = tl::lastComponent(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Expands the arguments into files, keeping the first of several paths that lead to the same one.
// The word demo is not looked up on disk, and it is also the source when none is given.
std::vector<BatchSource> sourcesOf(const std::vector<std::string>& args, bool recursive,
                                   const std::set<std::string>& outputs) {
    std::vector<BatchSource> sources;
    std::set<std::string> seen;
    auto add = [&](const std::string& arg, const std::string& label) {
        std::error_code ec;
        std::string key = arg == "demo" ? "demo" : fs::weakly_canonical(arg, ec).string();
        // If the path can't be resolved, its given spelling serves as the key, so only an
        // identical spelling counts as a repeat.
        if (ec) key = arg;
        if (seen.insert(key).second) sources.push_back({arg, label});
    };
    for (const std::string& arg : args.empty() ? std::vector<std::string>{"demo"} : args) {
        if (arg == "demo") {
            add(arg, "demo");
            continue;
        }
        std::optional<std::string> path = tl::localPath(location(arg));
        if (!path || path->empty()) refuse(quote(arg) + " is not a local file or folder");
        std::error_code ec;
        if (fs::is_directory(*path, ec)) {
            for (const std::string& file : folderFiles(arg, *path, recursive, outputs))
                add(file, labelOf(file));
        } else {
            // Whatever is not a folder is taken as one file, with no test at this point that it
            // exists or has a known extension.
            add(fs::path(*path).lexically_normal().string(), labelOf(*path));
        }
    }
    return sources;
}

// The template split into literal text and fields; a field is its name.
struct Piece {
    std::string text;
    bool field = false;
};

// A name added here also needs its branch in nameOf; without one the value stays empty and
// portable turns it into "_".
const char* const kFields[] = {"source", "preset", "style", "bars", "tempo", "seed", "index"};

// Splits from left to right: "{source}-x" gives the field source and then the text "-x". An
// unknown field is refused here, so nameOf meets only names from kFields.
std::vector<Piece> pieces(const std::string& pattern) {
    std::vector<Piece> out;
    for (size_t at = 0; at < pattern.size();) {
        size_t open = pattern.find('{', at);
        size_t close = pattern.find('}', at);
        // npos is the largest size_t. A '}' with no '{' after it therefore also compares as
        // smaller and is refused, while with neither brace left the two are equal and the rest is
        // plain text.
        if (close < open) refuse("-o has a '}' without its '{': " + quote(pattern));
        if (open == std::string::npos) {
            out.push_back({pattern.substr(at), false});
            break;
        }
        if (open > at) out.push_back({pattern.substr(at, open - at), false});
        if (close == std::string::npos) refuse("-o has a '{' without its '}': " + quote(pattern));
        std::string name = pattern.substr(open + 1, close - open - 1);
        if (std::find(std::begin(kFields), std::end(kFields), name) == std::end(kFields))
            refuse("-o has the unknown field " + quote("{" + name + "}") +
                   " (use {source}, {preset}, {style}, {bars}, {tempo}, {seed} or {index})");
        out.push_back({name, true});
        at = close + 1;
    }
    // Field values are cleaned by portable later, but literal text goes into the name as it
    // stands, so its control characters have to be caught here.
    for (const Piece& p : out)
        for (unsigned char c : p.text)
            if (!p.field && (c < 0x20 || c == 0x7f))
                refuse("-o holds a control character: " + quote(pattern));
    return out;
}

// Cuts a name to at most `bytes` without splitting a UTF-8 character.
std::string cut(const std::string& name, size_t bytes) {
    size_t n = std::min(bytes, name.size());
    // A byte of the form 10xxxxxx continues a character, so the cut moves back to where that
    // character starts. Cutting "aé" (3 bytes) to 2 would land inside the é, and gives "a". A name
    // that fits is left whole.
    while (n > 0 && n < name.size() && (uint8_t(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

// Folds ASCII letters only; the bytes of UTF-8 characters pass unchanged, so É and é still count
// as different.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// What listsOf gathers for plan to multiply out. An option not given leaves one null or unset
// entry rather than an empty list, so the loops still run once for it. Only sources stays empty,
// and sourcesOf then supplies demo.
struct Lists {
    std::vector<std::string> sources;
    std::vector<const tl::Preset*> presets; // null: the default patch
    std::vector<std::optional<int>> styles; // unset: the patch's own, as for the rest
    std::vector<std::optional<uint32_t>> bars;
    std::vector<std::optional<double>> tempi;
    std::vector<std::optional<uint32_t>> seeds;
    std::string pattern = kDefaultTemplate;
    bool userPattern = false;
    bool recursive = false;
    std::vector<std::string> rest; // the options every render shares
};

// Works in two steps: the loop over args stores the raw text of each list, and the lists are
// parsed afterwards. A repeated --style or --seed therefore replaces the earlier one, while
// sources add up. Switches, format, index type and job count go straight into plan.
Lists listsOf(const std::vector<std::string>& args, Plan& plan) {
    Lists l;
    std::optional<std::string> presets, styles, bars, tempi, seeds;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i], value;
        if (flag.rfind("-", 0) != 0) {
            l.sources.push_back(flag);
            continue;
        }
        size_t eq = flag.find('=');
        // Only options with two dashes may carry their value after '=': --bars=8 becomes --bars
        // and 8. A word such as -o=x is left whole and goes on to parse with the render options.
        bool inline_ = flag.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        static const char* const switches[] = {"--recursive", "-r", "--replace", "--resume",
                                               "--dry-run"};
        if (std::find_if(std::begin(switches), std::end(switches),
                         [&](const char* s) { return flag == s; }) != std::end(switches)) {
            if (inline_) refuse(flag + " takes no value");
            l.recursive = l.recursive || flag == "--recursive" || flag == "-r";
            plan.replace = plan.replace || flag == "--replace";
            plan.resume = plan.resume || flag == "--resume";
            plan.dryRun = plan.dryRun || flag == "--dry-run";
            continue;
        }
        static const char* const own[] = {"--source", "--preset", "--style",  "--bars",  "--tempo",
                                          "--seed",   "-o",       "--format", "--index", "--jobs"};
        if (std::find_if(std::begin(own), std::end(own),
                         [&](const char* s) { return flag == s; }) == std::end(own)) {
            // The render options; parse names what is wrong with them.
            l.rest.push_back(args[i]);
            // Options not known here are taken to need a value, so the next word goes with them
            // whatever it looks like. Otherwise that value would be read as a source.
            if (!inline_ && i + 1 < args.size()) l.rest.push_back(args[++i]);
            continue;
        }
        if (!inline_) {
            if (i + 1 >= args.size()) refuse(flag + " needs a value (see tesk --help)");
            value = args[++i];
        }
        if (flag == "--source") {
            l.sources.push_back(value);
        } else if (flag == "--preset") {
            presets = value;
        } else if (flag == "--style") {
            styles = value;
        } else if (flag == "--bars") {
            bars = value;
        } else if (flag == "--tempo") {
            tempi = value;
        } else if (flag == "--seed") {
            seeds = value;
        } else if (flag == "-o") {
            if (value.empty()) refuse("-o needs a name template");
            l.pattern = value;
            l.userPattern = true;
        } else if (flag == "--format") {
            if (value != "wav" && value != "flac")
                refuse("--format must be wav or flac, not " + quote(value));
            plan.format = value == "wav" ? Format::wav : Format::flac;
        } else if (flag == "--index") {
            if (value != "csv" && value != "json")
                refuse("--index must be csv or json, not " + quote(value));
            plan.json = value == "json";
        } else {
            auto v = whole(value);
            if (!v || *v < 1 || *v > 1024)
                refuse("--jobs must be a whole number from 1 to 1024, not " + quote(value));
            plan.jobs = *v;
        }
    }
    if (!presets) {
        l.presets.push_back(nullptr);
    } else if (folded(*presets) == "all") {
        // Keeps the addresses of the bank's entries, which plan reads after this function returns,
        // so the bank has to outlive the call.
        for (const tl::Preset& preset : tl::bank())
            l.presets.push_back(&preset);
    } else {
        for (std::string_view name : split(*presets))
            addOnce(l.presets, one("--preset", std::string(name)).preset);
    }
    // Several presets would otherwise give equal names for the same source and settings. A
    // template given with -o is left alone, wherever it stands among the arguments.
    if (presets && !l.userPattern) l.pattern = kPresetTemplate;
    if (!styles) {
        l.styles.push_back(std::nullopt);
    } else if (folded(*styles) == "all") {
        // "all" means the style numbers 0 to 3; the bound is fixed here, so it has to follow if
        // the number of styles changes.
        for (int m = 0; m < 4; ++m)
            l.styles.push_back(m);
    } else {
        for (std::string_view s : split(*styles))
            addOnce(l.styles, one("--style", std::string(s)).style);
    }
    // Not given: the preset's own, or the default patch's.
    if (!bars) l.bars.push_back(std::nullopt);
    if (!tempi) l.tempi.push_back(std::nullopt);
    if (!seeds) l.seeds.push_back(std::nullopt);
    if (bars)
        for (std::string_view b : split(*bars))
            addOnce(l.bars, one("--bars", std::string(b)).bars);
    if (tempi)
        for (std::string_view t : split(*tempi))
            addOnce(l.tempi, one("--tempo", std::string(t)).tempo);
    if (seeds)
        for (uint32_t s : seedList(*seeds))
            l.seeds.push_back(s);
    return l;
}

// A render's name from the template, each field made portable.
std::string nameOf(const std::vector<Piece>& parts, const BatchSource& source, const Render& r,
                   int width) {
    std::string name;
    for (const Piece& piece : parts) {
        if (!piece.field) {
            name += piece.text;
            continue;
        }
        std::string v;
        char text[16];
        if (piece.text == "source") v = source.label;
        if (piece.text == "preset") v = r.preset ? tl::presetKey(*r.preset) : "none";
        if (piece.text == "style") v = tl::modes[r.patch.mode];
        if (piece.text == "bars") v = std::to_string(r.patch.bars);
        if (piece.text == "tempo") v = shortest(r.patch.tempo);
        if (piece.text == "seed") {
            // Pads to six digits, so seed 42 gives 000042; a longer seed is written in full.
            std::snprintf(text, sizeof text, "%06u", unsigned(r.patch.seed));
            v = text;
        }
        if (piece.text == "index") {
            // Counts from 1 and pads to the width of the total: in a batch of 250 the first render
            // is 001, so names sort in render order.
            std::snprintf(text, sizeof text, "%0*zu", width, r.index + 1);
            v = text;
        }
        name += portable(v);
    }
    return name;
}

} // namespace

// Makes one field value fit to be part of a file name: "a/b." becomes "a_b" and ".x" becomes "_x".
// The result is never empty; a value with nothing left gives "_".
std::string portable(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Where char is signed, the bytes of UTF-8 characters are negative and would pass for
        // control characters without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        bool refused = u < 0x20 || u == 0x7f ||
                       std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        out += refused ? '_' : c;
    }
    // Names the systems hide, or cut at a trailing dot or space.
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (!out.empty() && out.front() == '.') out.front() = '_';
    return out.empty() ? "_" : out;
}

// The order matters: options first, then the folder from the template, then the old index in that
// folder, and only then the sources, because folder expansion has to know which files are earlier
// output.
Plan plan(const std::vector<std::string>& args) {
    Plan p;
    // hardware_concurrency may return 0 when it can't tell, hence the minimum of one. It is set
    // before listsOf, so --jobs replaces it.
    p.jobs = std::max(1u, std::thread::hardware_concurrency());
    Lists l = listsOf(args, p);
    // Each preset with the shared options, as tesk render reads them: the
    // preset starts the patch, Dry/Wet and Output, and what is given changes it.
    std::vector<Options> starts;
    for (const tl::Preset* preset : l.presets) {
        std::vector<std::string> given = l.rest;
        if (preset) given.insert(given.end(), {"--preset", preset->name});
        starts.push_back(parse(given, false));
    }

    // An early bound, taken before any folder is read, with each source argument counted as one.
    // The product is a double because size_t could wrap round with long lists and seem small.
    const double count = double(std::max<size_t>(1, l.sources.size())) * double(l.presets.size()) *
                         double(l.styles.size()) * double(l.bars.size()) * double(l.tempi.size()) *
                         double(l.seeds.size());
    if (count > double(kMaxRenders))
        refuse("a batch makes at most " + std::to_string(kMaxRenders) + " files");
    // The folder the index goes in: the template's fixed folders.
    const std::vector<Piece> parts = pieces(l.pattern);
    // Only text before the first field is the same for every render. "out/{source}" gives the
    // folder "out/", "a/b-{seed}" gives "a/", and "{source}/x" gives none, which becomes ".". A
    // lone "/" is kept as the root.
    std::string lead = parts.empty() || parts[0].field ? "" : parts[0].text;
    size_t slash = lead.rfind('/');
    std::string folder = slash == std::string::npos ? "" : lead.substr(0, slash + 1);
    p.folder = folder.empty()      ? "."
               : folder.size() > 1 ? folder.substr(0, folder.size() - 1)
                                   : folder;
    std::set<std::string> outputs;
    // If the index can't be read or parsed, outputs stays empty and folderFiles leaves nothing out
    // on its account.
    if (auto index = readFile(fs::path(p.folder) / "index.csv"))
        if (auto rows = readCsv(*index))
            for (const auto& [file, row] : *rows) {
                std::error_code ec;
                outputs.insert(fs::weakly_canonical(fs::path(p.folder) / file, ec).string());
            }
    p.sources = sourcesOf(l.sources, l.recursive, outputs);
    // Counted again now that folders are expanded and repeated files dropped; this is the real
    // number of renders.
    const size_t total = p.sources.size() * l.presets.size() * l.styles.size() * l.bars.size() *
                         l.tempi.size() * l.seeds.size();
    if (total > kMaxRenders)
        refuse("a batch makes at most " + std::to_string(kMaxRenders) + " files (" +
               std::to_string(total) + " asked)");

    const std::string ext = p.format == Format::wav ? ".wav" : ".flac";
    const int width = int(std::to_string(total).size());

    // The source changes slowest and the seed fastest: with one source, one preset, two styles and
    // three seeds, renders 1 to 3 have the first style and 4 to 6 the second.
    for (size_t s = 0; s < p.sources.size(); ++s)
        for (const Options& start : starts)
            for (auto style : l.styles)
                for (auto bars : l.bars)
                    for (auto tempo : l.tempi)
                        for (auto seed : l.seeds) {
                            Options o = start;
                            if (style) o.style = style;
                            if (bars) o.bars = bars;
                            if (tempo) o.tempo = tempo;
                            if (seed) o.seed = seed;
                            Render r;
                            // The index equals the position in p.renders; the naming steps below
                            // use it to find a render and its raw name.
                            r.index = p.renders.size();
                            r.source = s;
                            r.preset = o.preset;
                            r.patch = patchOf(o);
                            r.mix = o.mix;
                            r.level = o.level;
                            // The name starts with the fixed folder text unchanged, so cutting off
                            // that many characters leaves a path relative to p.folder.
                            r.file = nameOf(parts, p.sources[s], r, width).substr(folder.size());
                            p.renders.push_back(std::move(r));
                        }

    // Every name a file the folder can hold: components within the length
    // limit, the extension added, and no two alike (nor alike but for case,
    // for the systems that fold it).
    auto finish = [&](const std::string& file, const std::string& tag) {
        std::string out, component;
        for (size_t at = 0;;) {
            size_t next = file.find('/', at);
            bool last = next == std::string::npos;
            component = file.substr(at, last ? std::string::npos : next - at);
            if (component.empty() || component == "." || component == "..") {
                // An empty last part is reported further down. A last part of "." or ".." is let
                // through, as the extension added to it makes it an ordinary file name.
                if (!last)
                    refuse("-o must name files inside the pack's folder, without empty, '.' or "
                           "'..' parts after its first field: " +
                           quote(l.pattern));
            }
            if (last) {
                std::string lower = folded(component);
                auto ends = [&](const std::string& e) {
                    // The name must be longer than the extension, so taking the extension off
                    // leaves at least one character, and a bare ".wav" counts as a name.
                    return lower.size() > e.size() && lower.substr(lower.size() - e.size()) == e;
                };
                // An extension already given is taken off in any case and added again below:
                // Kick.WAV ends as Kick.wav. This also puts a tag before the extension rather than
                // after it.
                if (ends(ext))
                    component.resize(component.size() - ext.size());
                else if (ends(".wav") || ends(".flac"))
                    refuse("-o gives files ending in " +
                           std::string(ends(".wav") ? ".wav" : ".flac") + " but --format is " +
                           ext.substr(1) + ": " + quote(l.pattern));
                if (component.empty())
                    refuse("-o gives a file without a name: " + quote(l.pattern));
                // Room for the tag and extension is set aside before cutting. With ".flac" and
                // "-012" the name keeps at most 246 of the 255 bytes, so a long name can't lose
                // the tag that sets it apart.
                out += cut(component, kMaxComponent - ext.size() - tag.size()) + tag + ext;
                break;
            }
            out += cut(component, kMaxComponent) + "/";
            at = next + 1;
        }
        return out;
    };
    // The names before finish, in render order, so that tagging can start again from the uncut
    // name.
    std::vector<std::string> raw;
    for (Render& r : p.renders) {
        raw.push_back(r.file);
        r.file = finish(r.file, "");
    }
    std::map<std::string, std::vector<size_t>> named;
    for (const Render& r : p.renders)
        named[folded(r.file)].push_back(r.index);
    for (const auto& [key, users] : named) {
        if (users.size() < 2) continue;
        // A template from -o is not altered behind the user's back: a clash is refused, naming the
        // first two renders by their numbers from 1.
        if (l.userPattern)
            refuse("-o gives renders " + std::to_string(users[0] + 1) + " and " +
                   std::to_string(users[1] + 1) + " the one name " +
                   quote(p.renders[users[0]].file) + " (add {index}, {seed} or other fields)");
        // Every render sharing the name gets a tag, the first too. If a/kick.wav and b/kick.wav
        // make one render each with equal settings, their names end in -1 and -2.
        for (size_t i : users) {
            char tag[24];
            std::snprintf(tag, sizeof tag, "-%0*zu", width, i + 1);
            p.renders[i].file = finish(raw[i], tag);
        }
    }
    // A name that already ends as a tagged one would.
    std::set<std::string> taken;
    // Clashes left after tagging are refused, not tagged again, so a returned plan has no two
    // files alike, even with ASCII case ignored.
    for (const Render& r : p.renders)
        if (!taken.insert(folded(r.file)).second)
            refuse("two renders get the one name " + quote(r.file) + " (name them with -o)");
    return p;
}

} // namespace tesk
