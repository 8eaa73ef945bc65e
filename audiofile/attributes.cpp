#include "audiofile/attributes.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tl {
namespace {

// A privilege as setuid is: never carried onto a new file.
constexpr const char* kCapabilities = "security.capability";

void add(std::string& lost, const std::string& what, int error) {
    lost += (lost.empty() ? "" : ", ") + what + " (" + std::strerror(error) + ")";
}

// The names of the attributes at `path`, each ended by a NUL; empty when it
// has none or the file system keeps none.
std::vector<char> names(const std::string& path, int& error) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0) {
            error = size < 0 && errno != ENOTSUP ? errno : 0;
            return {};
        }
        list.resize(size_t(size));
        const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(size_t(got));
            error = 0;
            return list;
        }
        if (errno != ERANGE) { // one added meanwhile: asked again
            error = errno;
            return {};
        }
    }
}

void copyAttributes(const std::string& path, int fd, std::string& lost) {
    int error = 0;
    const std::vector<char> list = names(path, error);
    if (error) add(lost, "extended attributes", error);
    std::vector<char> value;
    for (size_t at = 0; at < list.size(); at += std::strlen(list.data() + at) + 1) {
        const char* name = list.data() + at;
        if (std::strcmp(name, kCapabilities) == 0) continue;
        ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size >= 0) {
            value.resize(size_t(size));
            size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        }
        if (size < 0 || ::fsetxattr(fd, name, value.data(), size_t(size), 0) != 0)
            add(lost, std::string("extended attribute ") + name, errno);
    }
}

} // namespace

int keepAttributes(const std::string& path, const struct stat& old, int fd, std::string& lost) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            const int error = errno;
            // A group of one's own may still be given without the owner.
            const bool owner = now.st_uid == old.st_uid;
            const bool group = now.st_gid == old.st_gid || ::fchown(fd, uid_t(-1), old.st_gid) == 0;
            const std::string u = "owner " + std::to_string(old.st_uid);
            const std::string g = "group " + std::to_string(old.st_gid);
            if (!owner || !group) add(lost, owner ? g : group ? u : u + " and " + g, error);
        }
    }
    // After the owner: a change of owner clears these bits anyway.
    if (::fchmod(fd, old.st_mode & 0777) != 0) return errno;
    copyAttributes(path, fd, lost);
    return 0;
}

} // namespace tl
