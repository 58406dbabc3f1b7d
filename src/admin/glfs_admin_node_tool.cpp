/*
 * Builds the node tool's command lines: line() starts each one with the tool and its fixed words,
 * and callers append the node and names as arguments.
 */
#include "glfs_admin_node_tool.h"

#include "glfs_admin.h"
#include "zqhost/zqpx_utils.h"

namespace glfs_admin_node_tool {

glfs_command line(const char* words) {
    glfs_command command(kNodeTool, "-", "the node tool");
    command.text(words);
    return command;
}

glfs_command script_request(const std::string& node) {
    return line(" manage tessellan execute").arg(node).text(" zqavahi.py").arg(ZQAVAHI_CMD_FILE_PATH);
}

int name2ip(const std::string& node, const std::string& name, std::string& address,
            const glfs_command::failure_log& on_failure) {
    std::string out;
    const int result = line(" name2ip").arg(node).arg(name).run(out, on_failure);
    // On a failed run `address` is cleared, so callers see no stale or partial output.
    address = result == 0 ? zqpx_utils::trim(out) : std::string();
    return result;
}

}  // namespace glfs_admin_node_tool
