// The bricks of a volume record as the tests compare them: host:/path, in
// the record's order.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "glfs_volume.h"

namespace volume_bricks {

inline std::vector<std::string> brick_names(glfs_volume& volume) {
    std::list<glfs_brick> bricks;
    volume.get_brick_list(bricks);
    std::vector<std::string> out;
    for (const auto& b : bricks) out.push_back(b.get_brick_path());
    return out;
}

}  // namespace volume_bricks
