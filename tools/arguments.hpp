#pragma once
// The program's arguments as UTF-8, and its output as bytes, one file per system.
#include <string>
#include <vector>

namespace tesk {

// The arguments after the program's name. Called first: on Windows it also
// makes standard output and error binary, so that lines end in '\n' there too.
std::vector<std::string> arguments(int argc, char** argv);

} // namespace tesk
