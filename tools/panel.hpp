#pragma once
#include <string>
#include <vector>

namespace tesk {

// `tesk panel`: the real panel on a real engine, driven by a script of events.
int panel(const std::vector<std::string>& args);

extern const char* const kPanelHelp;

} // namespace tesk
