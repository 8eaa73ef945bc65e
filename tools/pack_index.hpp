#pragma once
// The pack's index: one row for every file made, with the settings that made
// it and what was measured of it, as CSV (and JSON) beside the files.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/plan.hpp"

namespace tesk {

struct Row {
    std::vector<std::string> fields; // in the order of indexColumns()
};

const std::vector<std::string>& indexColumns();
constexpr size_t kSettingsColumns = 13; // file .. format: what a render is asked for

// The settings columns of a planned render, then frames and seconds.
Row rowOf(const Plan& plan, const Render& r);
// The measured columns filled in.
void measured(Row& row, size_t frames, std::optional<double> peak, std::optional<double> loudness);

std::string csvOf(const std::vector<Row>& rows);
std::string jsonOf(const std::vector<Row>& rows);

// A whole file's bytes; nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// The rows of an index tesk wrote, by file; nothing when `text` is not one.
std::optional<std::map<std::string, Row>> readCsv(const std::string& text);

} // namespace tesk
