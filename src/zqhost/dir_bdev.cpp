/*
 * Finds the mount whose mount point holds a directory and reports its source, file system type and
 * options, using the mount table named by the current system tables. Among matching entries it
 * takes the longest mount point, and on a tie the later one. create_file_sys_args joins an option
 * list back into mount's comma-separated form.
 */
#include <filesystem>
#include <system_error>
#include <vector>

#include "mount_table.h"
#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

namespace {

// The match is a prefix ending at a path-component boundary. "/mnt" holds "/mnt" and "/mnt/a" but
// not "/mnt2", and "/" holds every absolute path because its last character is '/'.
bool holds(const std::string& mount_point, const std::string& path) {
    if (mount_point.empty() || path.compare(0, mount_point.size(), mount_point) != 0) return false;
    return mount_point.size() == path.size() || mount_point.back() == '/' || path[mount_point.size()] == '/';
}

}  // namespace

int get_dir_bdev(const std::string& directory, std::string& block_device, std::string& file_system,
                 std::list<std::string>& mount_options) {
    if (directory.empty()) return -1;
    // Symlinks in the path lead to the file system that really holds it.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(directory, ec), ec);
    if (ec) return -1;
    std::string where = path.string();

    std::vector<zqhost::detail::MountEntry> table;
    if (!zqhost::detail::read_mount_table(zqhost::tables().mount_info_path(), table)) return -1;
    const zqhost::detail::MountEntry* best = nullptr;
    for (const auto& e : table) {
        // The longest mount point wins; of equal ones the last mounted,
        // which hides the earlier.
        if (holds(e.target, where) && (!best || e.target.size() >= best->target.size())) best = &e;
    }
    // This happens when no entry holds the path, including an empty table; the output parameters
    // are then left untouched.
    if (!best) return -1;
    block_device = best->source;
    file_system = best->fs_type;
    mount_options = best->options;
    return 0;
}

// For example, {"rw", "noatime"} gives "rw,noatime", and an empty list gives "".
std::string create_file_sys_args(const std::list<std::string>& mount_options) {
    std::string joined;
    bool first = true;
    for (const std::string& option : mount_options) {
        if (!first) joined += ",";
        joined += option;
        first = false;
    }
    return joined;
}

}  // namespace zqpx_utils
