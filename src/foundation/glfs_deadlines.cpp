// The deadline table (see the header).
#include "glfs_deadlines.h"

#include <stdint.h>

#include "zqhost/registry.h"

// One entry per kind; `glfs_deadline_seconds` finds an entry by its kind, so the order of the
// entries does not matter.
const glfs_deadline kGlfsDeadlines[5] = {
    {glfs_command_kind::gluster, "nGlusterCommandTimeout", 150},
    {glfs_command_kind::heal_listing, "nGlusterHealListingTimeout", 600},
    {glfs_command_kind::service, "nGlusterServiceTimeout", 180},
    {glfs_command_kind::node_tool, "nGlusterNodeToolTimeout", 300},
    {glfs_command_kind::local_tool, "nGlusterLocalCommandTimeout", 120},
};

// Walks the table for the entry of `kind` and reads its registry override on every call. Only a
// value from 1 to 86400 (one day) is taken, so 0, a missing value or 100000 all give the default,
// e.g. 150 for gluster.
int glfs_deadline_seconds(glfs_command_kind kind) {
    for (const glfs_deadline& entry : kGlfsDeadlines) {
        if (entry.kind != kind) continue;
        ZQPlatformInfo registry;
        uint64_t value = 0;
        if (registry.getNumber("Spoolward", entry.registry_name, &value) && value > 0 && value <= 86400)
            return static_cast<int>(value);
        return entry.default_seconds;
    }
    // Reached only for a kind that has no table entry.
    return 0;
}

glfs_command_kind glfs_command_kind_of(std::string_view line, bool pipe) {
    // A heal listing needs both a line-by-line pipe and " heal " with a blank on each side. Piped,
    // "gluster volume heal v info" gives heal_listing; unpiped, it gives gluster.
    if (line.starts_with("gluster ")) {
        const bool heal = line.find(" heal ") != std::string_view::npos;
        return pipe && heal ? glfs_command_kind::heal_listing : glfs_command_kind::gluster;
    }
    if (line.starts_with("service ")) return glfs_command_kind::service;
    if (line.starts_with("/usr/local/bin/arch") || line.starts_with("/opt/tessellan/"))
        return glfs_command_kind::node_tool;
    return glfs_command_kind::local_tool;
}
