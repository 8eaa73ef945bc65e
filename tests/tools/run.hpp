/*
 * Starts a child process in a chosen folder, waits for it to end, and hands back its exit status
 * with what it wrote on its two standard streams. The streams go to files in a temporary folder
 * that is made once per process, and they are read back whole after the child has ended. Outside
 * Windows the command passes through the shell, so its words are quoted first; on Windows the
 * command line and the environment block are built by hand. Runs in one process must follow one
 * another, since each overwrites the same two capture files.
 */
#pragma once
// Runs the built tesk program and captures what it prints and returns.
#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <sys/wait.h>
#endif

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
    // Stays -1 when no exit code could be had, so a comparison with an expected code of 0 or more
    // fails.
    int status = -1;
    std::string out, err;
};

// Binary mode keeps each byte as it is, which comparisons of sound files need. A file that cannot
// be opened gives an empty string, not an error.
inline std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Between single quotes the shell expands nothing, so only the quote itself needs care: close, add
// an escaped one, open again. Thus it's becomes 'it'\''s'.
inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

#ifdef _WIN32
// Runs tesk in `dir`, its output captured in files outside it; `env` holds
// NAME=VALUE settings for its environment.
inline std::wstring wideText(const std::string& utf8) {
    // UTF-16 takes no more units than UTF-8 takes bytes, so this is room enough; the result is
    // then cut to the units written.
    std::wstring out(utf8.size(), L'\0');
    out.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(),
                                          int(out.size()))));
    return out;
}

// One argument as the C runtime's command-line parser reads it back.
inline std::wstring commandQuote(const std::wstring& a) {
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        // Backslashes are special only before a quote, so they are counted until the next
        // character decides. One backslash and a quote become three backslashes and the quote.
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    // These would stand before the closing quote and escape it, so they are doubled.
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

inline Outcome tesk(const fs::path& dir, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    static fixture::TempDir captures;
    const std::wstring program = fs::absolute(TESK_BIN).wstring();
    std::wstring line = commandQuote(program);
    for (const auto& a : args)
        line += L" " + commandQuote(wideText(a));
    // The environment: ours with `env` added.
    std::wstring block;
    // With nothing to add, the block stays empty and a null pointer is passed, which makes the
    // child inherit our environment.
    if (!env.empty()) {
        wchar_t* own = GetEnvironmentStringsW();
        for (const wchar_t* p = own; *p; p += std::wcslen(p) + 1)
            block.append(p, std::wcslen(p) + 1);
        FreeEnvironmentStringsW(own);
        for (const auto& e : env)
            block += wideText(e) + L'\0';
        block += L'\0';
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const fs::path& path, DWORD access, DWORD how) {
        return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, how, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = open("NUL", GENERIC_READ, OPEN_EXISTING);
    start.hStdOutput = open(captures.path / "out", GENERIC_WRITE, CREATE_ALWAYS);
    start.hStdError = open(captures.path / "err", GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    Outcome r;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(),
                       dir.wstring().c_str(), &start, &process)) {
        // Without the wait the status could be that of a running process and the captures
        // incomplete.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        if (GetExitCodeProcess(process.hProcess, &status)) r.status = int(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
        CloseHandle(h);
    r.out = read(captures / "out");
    r.err = read(captures / "err");
    return r;
}
#else
// Runs a shell command in `dir`, its output captured in files outside it.
inline Outcome shell(const fs::path& dir, const std::string& command) {
    static fixture::TempDir captures;
    const std::string line = "cd " + shellQuote(dir.string()) + " && " + command + " >" +
                             shellQuote(captures / "out") + " 2>" + shellQuote(captures / "err");
    int raw = std::system(line.c_str());
    Outcome r;
    // std::system returns a wait status, from which the exit code has to be unpacked.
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
#endif

} // namespace fixture
