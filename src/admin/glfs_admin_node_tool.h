// The node tool /usr/local/bin/arch and the node-management script, as the
// glfs_admin source files that drive other nodes call them.
#pragma once

#include <string>

#include "glfs_command.h"

namespace glfs_admin_node_tool {

inline const char* const kNodeTool = "/usr/local/bin/arch";

// "/usr/local/bin/arch manage tessellan execute <node> zqavahi.py
// /tmp/zqavahi_command": the script on `node` runs the request of the
// command file already copied there.
glfs_command script_request(const std::string& node);

// "/usr/local/bin/arch name2ip <node> <name>": `address` gets the address
// `name` has on `node` (the tool's output, trimmed). The tool's status;
// `on_failure` gets its standard error.
int name2ip(const std::string& node, const std::string& name, std::string& address,
            const glfs_command::failure_log& on_failure);

}  // namespace glfs_admin_node_tool
