#pragma once
// What a replaced file had, given to the file that replaces it.
#include <sys/stat.h>

#include <string>

namespace tl {

// Gives the new file `fd` the owner, group, permission bits and extended
// attributes (ACLs among them) of the file at `path`, whose status is `old`;
// never setuid, setgid, sticky or file capabilities. Returns 0, or the error
// of permission bits that could not be set; what else could not be kept is
// added to `lost` ("owner 1234 (Operation not permitted)").
int keepAttributes(const std::string& path, const struct stat& old, int fd, std::string& lost);

} // namespace tl
