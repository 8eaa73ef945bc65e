#pragma once
// Runs the built tesk program and captures what it prints and returns.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiofile/fixture.hpp"

namespace fixture {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command in `dir`, its output captured in files outside it.
inline Outcome shell(const fs::path& dir, const std::string& command) {
    static fixture::TempDir captures;
    const std::string line = "cd " + shellQuote(dir.string()) + " && " + command + " >" +
                             shellQuote(captures / "out") + " 2>" + shellQuote(captures / "err");
    int raw = std::system(line.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read(captures / "out");
    r.err = read(captures / "err");
    return r;
}

// Runs tesk in `dir`; `env` holds NAME=VALUE settings for its environment.
inline Outcome tesk(const fs::path& dir, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    std::string command = "env";
    for (const auto& e : env)
        command += " " + shellQuote(e);
    command += " " + shellQuote(TESK_BIN);
    for (const auto& a : args)
        command += " " + shellQuote(a);
    return shell(dir, command);
}

} // namespace fixture
