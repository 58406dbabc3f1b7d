// The pending heal count the tool shows, and which count it is. By default
// the bricks' own count (`gluster volume heal V statistics heal-count`),
// which costs about 0.1 s whatever the backlog but is an upper bound: a
// brick's index can still hold entries that no longer need a heal. The
// listing's count (`gluster volume heal V info`) costs about 1 ms per
// pending entry; it is read when asked for (--listing) and when the bricks'
// count cannot be read (GlusterFS 10 gives it for replicate volumes only).
#pragma once

#include <string>

#include "glfs_volume.h"
#include "zqglfs.h"

namespace zqglfs {

struct ShownHealCount {
    glfs_heal_count count;
    bool from_statistics = false;  // false: from the listing
};

// Reads the count as above; with `listing_only` the listing's alone.
ShownHealCount read_shown_heal_count(glfs_volume& volume, bool listing_only);

// Adds `<prefix>source` ("statistics heal-count" or "heal info", gluster's
// words for the command read) and `<prefix>upper_bound` (true for the
// bricks' count) to `out`; null for a count that could not be read.
void add_heal_count_source(json& out, const std::string& prefix, const ShownHealCount& shown);

}  // namespace zqglfs
