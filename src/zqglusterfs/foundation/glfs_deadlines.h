// The kinds of commands the library runs: one table, a row per kind, each
// saying how long such a command may run (a setting in seconds,
// glfs_settings.h), whether it only reads, and which of its pieces the
// program would take as options of its own. A command is given its kind
// where it is built (glfs_command), never guessed again from its text. A
// command that reaches its deadline is killed with everything it started
// and fails as any failed command does.
//
// Internal to the library (not exported). Thread-safety: the rows are
// constants; glfs_deadline_seconds reads the registry on each call.
#pragma once

#include "glfs_settings.h"

struct glfs_command_kind {
    const char* name;                                // for the reference pages and test traces
    const glfs_settings::seconds_setting* deadline;  // how long it may run
    bool reads_only;                                 // changes nothing anywhere
    // A variable piece beginning with this refuses the line ("" for none),
    // and who would read it as an option, for the reason.
    const char* option_prefix;
    const char* program;
};

namespace glfs_kind {

// gluster takes every argument that begins with "--" as its own option,
// wherever it stands. The CLI gives up by itself after 120 s without
// glusterd, but not on every command.
inline constexpr glfs_command_kind gluster_query{"gluster query", &glfs_settings::kGlusterCommand, true, "--",
                                                 "gluster"};
inline constexpr glfs_command_kind gluster_change{"gluster change", &glfs_settings::kGlusterCommand, false, "--",
                                                  "gluster"};
// `gluster volume heal V info` read as a listing, which can run long on a
// big backlog.
inline constexpr glfs_command_kind heal_listing{"heal listing", &glfs_settings::kHealListing, true, "--", "gluster"};
// `service glusterd status`, and `start` or `stop`.
inline constexpr glfs_command_kind service_query{"service query", &glfs_settings::kService, true, "", ""};
inline constexpr glfs_command_kind service_change{"service change", &glfs_settings::kService, false, "", ""};
// The node tool (/usr/local/bin/arch), which may reach other nodes; its
// argument rules have no "--", so any piece beginning with "-" is refused.
inline constexpr glfs_command_kind node_tool_query{"node tool query", &glfs_settings::kNodeTool, true, "-",
                                                   "the node tool"};
inline constexpr glfs_command_kind node_tool_change{"node tool change", &glfs_settings::kNodeTool, false, "-",
                                                    "the node tool"};
// A node script run here (/opt/tessellan/...), with the node tool's deadline.
inline constexpr glfs_command_kind node_script{"node script", &glfs_settings::kNodeTool, false, "", ""};
// Local tools: getfattr, ps, firewall-cmd --state, ...; setfattr, iptables,
// firewall-cmd --add-..., ... Where a piece could start with "-" they get
// "--" or "=" forms at the call site.
inline constexpr glfs_command_kind local_query{"local query", &glfs_settings::kLocalCommand, true, "", ""};
inline constexpr glfs_command_kind local_change{"local change", &glfs_settings::kLocalCommand, false, "", ""};

}  // namespace glfs_kind

// The table: every kind, each once.
inline constexpr const glfs_command_kind* kGlfsCommandKinds[] = {
    &glfs_kind::gluster_query,  &glfs_kind::gluster_change,  &glfs_kind::heal_listing,     &glfs_kind::service_query,
    &glfs_kind::service_change, &glfs_kind::node_tool_query, &glfs_kind::node_tool_change, &glfs_kind::node_script,
    &glfs_kind::local_query,    &glfs_kind::local_change,
};

// The deadline of `kind` in seconds, by the rule of glfs_settings::seconds
// (its default when the registry value is absent or unusable).
inline int glfs_deadline_seconds(const glfs_command_kind& kind) {
    return glfs_settings::seconds(*kind.deadline);
}
