/*
 * ZqMntInfo is a value record of one mount: mount point, backing device, file system type and
 * options. ZqMntParser reads the table file it was given through read_mount_table and turns each
 * entry into a ZqMntInfo.
 */
#include "zqhost/mount.h"

#include <vector>

#include "mount_table.h"

ZqMntInfo::ZqMntInfo() = default;

ZqMntInfo::ZqMntInfo(std::string mount_point, std::string device, std::string fs_type, std::list<std::string> options)
    : mount_point_(std::move(mount_point)),
      device_(std::move(device)),
      fs_type_(std::move(fs_type)),
      options_(std::move(options)) {}

std::string ZqMntInfo::GetMountPoint() const {
    return mount_point_;
}
std::string ZqMntInfo::GetBackingDevice() const {
    return device_;
}
std::string ZqMntInfo::GetFileSystemType() const {
    return fs_type_;
}
// The caller's list is replaced, not appended to.
void ZqMntInfo::GetMountOptions(std::list<std::string>& options) const {
    options = options_;
}

ZqMntParser::ZqMntParser(const std::string& mount_table_path) : path_(mount_table_path) {}

ZqMntParser::~ZqMntParser() = default;

// Results are appended after anything already in entries. On a read failure it returns -1 and adds
// nothing, and the fields are moved out of the local table since it is discarded.
int ZqMntParser::ParseMountPointInfo(std::list<ZqMntInfo>& entries) {
    std::vector<zqhost::detail::MountEntry> table;
    if (!zqhost::detail::read_mount_table(path_, table)) return -1;
    for (auto& e : table)
        entries.emplace_back(std::move(e.target), std::move(e.source), std::move(e.fs_type), std::move(e.options));
    return 0;
}
