/*
 * Settles where a write to a path goes, from lstat, stat and readlink, without opening or creating
 * anything. The path itself is looked at first, and links are followed only when it is one: what
 * exists is sorted by its file type, and a chain with a missing end is walked by hand to the name
 * it gives. System errors come back as refusals with strerror's text.
 */
#include "audiofile/target.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tl {
namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit

Target refused(std::string why) {
    return {Target::Kind::refused, {}, {}, std::move(why)};
}

Target failed(int error) {
    return refused(std::strerror(error));
}

Target of(const std::string& path, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {Target::Kind::regular, path, st, {}};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {Target::Kind::stream, path, st, {}};
    if (S_ISDIR(st.st_mode)) return refused("A folder is there");
    if (S_ISSOCK(st.st_mode)) return refused("A socket is there");
    if (S_ISBLK(st.st_mode)) return refused("A block device is there");
    return refused("Something other than a file is there");
}

// The name a chain of links ends in when nothing is there.
Target dangling(std::string path) {
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        char to[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
        if (n < 0) return failed(errno);
        // readlink adds no terminator and does not report a cut, so a full buffer counts as too
        // long.
        if (size_t(n) == sizeof to) return failed(ENAMETOOLONG);
        std::string next(to, size_t(n));
        if (next.front() != '/') {
            // A relative link counts from the folder holding it: a/b linking to c gives a/c.
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0)
            return errno == ENOENT ? Target{Target::Kind::missing, next, {}, {}} : failed(errno);
        if (!S_ISLNK(st.st_mode)) return failed(ENOENT); // a folder on the way is missing
        path = std::move(next);
    }
    return failed(ELOOP);
}

} // namespace

Target target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Target{Target::Kind::missing, path, {}, {}} : failed(errno);
    if (!S_ISLNK(st.st_mode)) return of(path, st);
    // stat follows the whole chain, so ENOENT here, after lstat found the link, means its end is
    // missing.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? dangling(path) : failed(errno);
    if (!S_ISREG(st.st_mode)) return of(path, st); // opened through the links
    // Replaced where it lives, so that the links keep naming it.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return failed(errno);
    Target t = of(real, st);
    std::free(real);
    return t;
}

} // namespace tl
