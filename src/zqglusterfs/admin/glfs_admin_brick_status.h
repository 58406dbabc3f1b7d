// Reads which bricks, and whether this node's self-heal daemon, `gluster
// volume status <volume>` shows online.
#pragma once

#include <string>
#include <vector>

namespace glfs_admin_brick_status {

// True when every brick of `bricks` ("host:/path", as the volume names it)
// has a "Brick <name>" line in `status_text` whose Online column reads "Y".
// A brick name too long for its column, cut and continued on the next
// line, is read whole.
bool all_online(const std::string& status_text, const std::vector<std::string>& bricks);

// True when `status_text` has the row of this node's self-heal daemon
// ("Self-heal Daemon on localhost") with "Y" in its Online column.
bool self_heal_online_here(const std::string& status_text);

}  // namespace glfs_admin_brick_status
