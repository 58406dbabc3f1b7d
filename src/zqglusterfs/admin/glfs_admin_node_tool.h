// The node tool /usr/local/bin/arch and the node-management script, as the
// glfs_admin source files that drive other nodes call them.
//
// Every node-tool line is built with line or query below. Quoting keeps a
// piece from the shell, not from the tool: a node named "-x" would still
// reach the tool as one of its options, and the tool's argument rules have
// no "--". So a variable piece beginning with "-" refuses the line (the
// node-tool kinds' rule): it never runs, and the caller's failure log gets
// the reason.
#pragma once

#include <string>

#include "glfs_command.h"

namespace glfs_admin_node_tool {

inline const char* const kNodeTool = "/usr/local/bin/arch";

// A node-tool line that changes something (here or on another node):
// kNodeTool followed by `words` as they stand (" write-file"); its variable
// pieces beginning with "-" refuse it.
glfs_command line(const char* words);
// The same for a line that only looks something up (" name2ip").
glfs_command query(const char* words);

// "/usr/local/bin/arch manage tessellan execute <node> zqavahi.py
// /tmp/zqavahi_command": the script on `node` runs the request of the
// command file already copied there.
glfs_command script_request(const std::string& node);

// What name2ip returns when the tool succeeded but its answer is not one
// IPv4 address.
inline constexpr int kNotAnAddress = -2;

// "/usr/local/bin/arch name2ip <node> <name>": `address` gets the address
// `name` has on `node` (the tool's output, trimmed). The tool's status;
// `on_failure` gets its standard error. A refused line: kRefused, and
// `on_failure` gets the reason. An answer that is not one IPv4 address (an
// empty one, two lines): kNotAnAddress, `address` stays empty, and
// `on_failure` gets the answer.
int name2ip(const std::string& node, const std::string& name, std::string& address,
            const glfs_command::failure_log& on_failure);

}  // namespace glfs_admin_node_tool
