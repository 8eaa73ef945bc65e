/*
 * Builds, writes and reads back the index of a pack. A Row is a flat list of strings whose meaning
 * comes from position alone, so indexColumns, rowOf, measured and readCsv must agree on the order.
 * rowOf fills a row from the plan, measured later replaces its tail with real figures, and csvOf
 * and jsonOf print the rows. readCsv turns CSV text back into rows keyed by file name.
 */
#include "tools/pack_index.hpp"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "audiofile/location.hpp"

namespace tesk {
namespace {

// Two decimals with a point in any locale, so a comma can never split the CSV field.
std::string fixed(double v) {
    char text[64];
    auto [end, failure] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2);
    return failure == std::errc() ? std::string(text, end) : "";
}

// Quotes a field only when it holds a separator, a quote or a line break, and doubles inner
// quotes: a "b" c becomes "a ""b"" c".
std::string csvField(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Validity is judged once for the whole string, so a single stray byte makes the well-formed
// accented letters around it turn into replacement marks too.
std::string jsonString(const std::string& raw) {
    // A name that is not UTF-8 gets U+FFFD for each byte beyond ASCII.
    const bool valid = tl::validUtf8(raw);
    std::string q = "\"";
    // The bytes must be unsigned here: as negative chars, those from 0x80 up would pass the test
    // for control characters below.
    for (unsigned char c : raw) {
        if (c >= 0x80 && !valid) {
            q += "\\ufffd";
        } else if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

} // namespace

// The first kSettingsColumns names are the settings and the rest are measured. The names also
// choose the JSON type in jsonOf, and readCsv relies on "preset" being at index 2.
const std::vector<std::string>& indexColumns() {
    static const std::vector<std::string> columns = {
        "file",   "source", "preset",    "style",     "bars",         "tempo",
        "seed",   "dials",  "bar_seeds", "order",     "mix",          "level",
        "format", "frames", "seconds",   "peak_dbfs", "loudness_lufs"};
    return columns;
}

Row rowOf(const Plan& plan, const Render& r) {
    const tl::Patch& p = r.patch;
    // These lists are joined with spaces, not commas, so they need no quoting in the CSV.
    std::string dials, seeds, order;
    for (int d = 0; d < tl::kDials; ++d)
        dials += (d ? " " : "") + shortest(p.dials[d]);
    const tl::Patch::Order o = p.order();
    for (uint32_t b = 0; b < p.bars; ++b) {
        seeds += (b ? " " : "") + std::to_string(p.barSeeds[b]);
        order += (b ? " " : "") + std::to_string(o[b]);
    }
    const std::string& source = plan.sources[r.source].arg;
    Row row;
    row.fields = {r.file,
                  source,
                  r.preset ? r.preset->name : "",
                  tl::modes[p.mode],
                  std::to_string(p.bars),
                  shortest(p.tempo),
                  std::to_string(p.seed),
                  dials,
                  seeds,
                  order,
                  shortest(r.mix),
                  shortest(r.level),
                  plan.format == Format::wav ? "wav" : "flac"};
    // The length is worked out from bars and tempo; peak and loudness stay blank until measured is
    // called again.
    const int64_t frames = tl::loopFrames(p.bars, p.tempo);
    measured(row, size_t(frames), std::nullopt, std::nullopt);
    return row;
}

void measured(Row& row, size_t frames, std::optional<double> peak, std::optional<double> loudness) {
    // Cutting back to the settings first lets the function run again on the same row: it replaces
    // the four measured fields instead of adding four more.
    row.fields.resize(kSettingsColumns);
    row.fields.push_back(std::to_string(frames));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", double(frames) / tl::kRate);
    row.fields.push_back(seconds);
    row.fields.push_back(peak ? fixed(*peak) : "");
    row.fields.push_back(loudness ? fixed(*loudness) : "");
}

std::string csvOf(const std::vector<Row>& rows) {
    std::string out;
    for (size_t c = 0; c < indexColumns().size(); ++c)
        out += (c ? "," : "") + indexColumns()[c];
    out += "\n";
    for (const Row& row : rows) {
        for (size_t c = 0; c < row.fields.size(); ++c)
            out += (c ? "," : "") + csvField(row.fields[c]);
        out += "\n";
    }
    return out;
}

std::string jsonOf(const std::vector<Row>& rows) {
    // Numbers as numbers, lists as arrays, what was not measured as null.
    const auto& columns = indexColumns();
    std::string out = "[\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        out += "  {";
        for (size_t c = 0; c < columns.size(); ++c) {
            // Needs a value for every column, which rows from rowOf and readCsv have.
            const std::string& v = rows[r].fields[c];
            const std::string& name = columns[c];
            out += (c ? ", " : "") + jsonString(name) + ": ";
            if (name == "preset" && v.empty()) {
                out += "null";
            } else if (name == "file" || name == "source" || name == "preset" || name == "style" ||
                       name == "format") {
                out += jsonString(v);
            } else if (name == "dials" || name == "bar_seeds" || name == "order") {
                std::string list = v;
                // The text "0.5 0.25" becomes the array [0.5,0.25].
                for (char& ch : list)
                    if (ch == ' ') ch = ',';
                out += "[" + list + "]";
            } else {
                out += v.empty() ? "null" : v;
            }
        }
        out += r + 1 < rows.size() ? "},\n" : "}\n";
    }
    return out + "]\n";
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts with one record holding one empty field, so there is a current field from the first
// character on.
std::optional<std::map<std::string, Row>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Fetched anew for each character, because adding a field or record can move the vectors'
        // storage.
        std::string& field = records.back().back();
        if (quoted) {
            // Inside quotes a doubled quote stands for one, and the second is skipped; a lone one
            // closes the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\n') {
            records.emplace_back(1);
        } else if (c != '\r') {
            field += c;
        }
    }
    // An open quote at the end means the text was cut short.
    if (quoted) return std::nullopt;
    // The final newline opens a record that nothing fills; it is dropped here. A blank line
    // elsewhere stays and fails the column count below.
    if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
    if (records.empty()) return std::nullopt;
    // An index from before presets: none was used.
    std::vector<std::string> before = indexColumns();
    before.erase(before.begin() + 2);
    const bool old = records[0] == before;
    if (!old && records[0] != indexColumns()) return std::nullopt;
    std::map<std::string, Row> rows;
    for (size_t r = 1; r < records.size(); ++r) {
        // Rows under the older header get an empty preset at index 2, so they line up with current
        // rows.
        if (old && records[r].size() == before.size())
            records[r].insert(records[r].begin() + 2, "");
        if (records[r].size() != indexColumns().size()) return std::nullopt;
        // When a file appears twice, the later row replaces the earlier.
        rows[records[r][0]] = Row{records[r]};
    }
    return rows;
}

} // namespace tesk
