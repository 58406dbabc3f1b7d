// The option names the pool's GlusterFS has, as `gluster volume get <V> all`
// lists them. A new volume gets only those of its options that the release
// has (GlusterFS 11 dropped the nfs.* options together with its NFS server),
// decided from what the pool reports rather than from its version number.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "glfs_debug.h"

namespace glfs_admin_option_names {

// The names of a listing's rows: the first field of each non-empty line
// below the "Option ... Value" heading and its line of dashes. Empty when
// the lines hold no such heading (not a listing).
std::set<std::string> parse(const std::vector<std::string>& lines);

// Runs `gluster volume get <volume> all` and parses it. True with `names`
// filled when the pool listed at least one option; false, logged, when the
// command failed or printed no listing (the caller then cannot tell which
// options exist).
bool read(glfs_debug& log, const std::string& volume, std::set<std::string>& names);

}  // namespace glfs_admin_option_names
