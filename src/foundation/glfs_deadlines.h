// How long each kind of command may run before it is stopped: one table,
// each entry overridable by a number of seconds in the registry (section
// "Spoolward"). A command that reaches its deadline is killed with
// everything it started and fails as any failed command does.
//
// Internal to the library (not exported). Thread-safety: reads the registry
// on each call and keeps nothing.
#pragma once

#include <string_view>

enum class glfs_command_kind {
    gluster,       // the gluster CLI, which gives up by itself after 120 s without glusterd
    heal_listing,  // `gluster volume heal <volume> info ...`, which can run long on a big backlog
    service,       // `service glusterd start|stop`
    node_tool,     // the node tool and node scripts, which may reach other nodes
    local_tool,    // getfattr, setfattr, ps, cp, iptables, firewall-cmd
};

struct glfs_deadline {
    glfs_command_kind kind;
    const char* registry_name;  // "Spoolward" value overriding the default
    int default_seconds;
};

// The table, one entry per kind.
extern const glfs_deadline kGlfsDeadlines[5];

// The deadline of `kind` in seconds: the registry value when it is a
// positive number, else the default.
int glfs_deadline_seconds(glfs_command_kind kind);

// The kind of a command line by the program it starts; `pipe` for output
// read line by line (a heal listing is read that way).
glfs_command_kind glfs_command_kind_of(std::string_view line, bool pipe);
