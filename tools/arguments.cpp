/*
 * Copies argv without the program's name; argc must be at least 1.
 */
#include "tools/arguments.hpp"

namespace tesk {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace tesk
