/*
 * Gives the live kernel's table paths as the default SystemTables, one shared object for the whole
 * process.
 */
#include "defaults.h"

namespace zqhost::detail {

namespace {

class KernelTables : public SystemTables {
public:
    std::string mount_info_path() override { return "/proc/self/mountinfo"; }
    std::string module_list_path() override { return "/proc/modules"; }
    std::string sysfs_root() override { return "/sys"; }
};

}  // namespace

SystemTables& default_tables() {
    // Made on first call; later calls return the same object.
    static KernelTables tables;
    return tables;
}

}  // namespace zqhost::detail
