// Mount tables read with libmount; shared by the mount parser, the
// directory-to-device lookup and the block-device manager.
#pragma once

#include <sys/types.h>

#include <list>
#include <string>
#include <vector>

namespace zqhost::detail {

struct MountEntry {
    std::string target;
    std::string source;
    std::string fs_type;
    std::list<std::string> options;  // VFS and file-system options, "name" or "name=value"
    dev_t devno = 0;                 // from mountinfo; 0 for fstab/mtab-style tables
};

// Reads an fstab/mtab-style file or a mountinfo file, in table order. False
// when it cannot be read.
bool read_mount_table(const std::string& path, std::vector<MountEntry>& entries);

}  // namespace zqhost::detail
