// Reads which bricks `gluster volume status <volume>` shows online.
#pragma once

#include <string>
#include <vector>

namespace glfs_admin_brick_status {

// True when every brick of `bricks` ("host:/path", as the volume names it)
// has a "Brick <name>" line in `status_text` whose Online column reads "Y".
// A brick name too long for its column, cut and continued on the next
// line, is read whole.
bool all_online(const std::string& status_text, const std::vector<std::string>& bricks);

}  // namespace glfs_admin_brick_status
