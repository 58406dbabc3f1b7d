#include "glfs_admin_node_tool.h"

#include "glfs_admin.h"
#include "zqhost/zqpx_utils.h"

namespace glfs_admin_node_tool {

line::line(const char* words) : command_(kNodeTool) {
    command_.text(words);
}

line& line::arg(const std::string& piece) {
    // The piece still joins the line, so that logs show what was refused.
    command_.arg(piece);
    if (!piece.empty() && piece[0] == '-')
        command_.refuse("Refusing command piece [" + piece + "]: the node tool would take it for an option of its own");
    return *this;
}

line& line::text(const char* fixed) {
    command_.text(fixed);
    return *this;
}

glfs_command script_request(const std::string& node) {
    return line(" manage tessellan execute").arg(node).text(" zqavahi.py").arg(ZQAVAHI_CMD_FILE_PATH).command();
}

int name2ip(const std::string& node, const std::string& name, std::string& address,
            const glfs_command::failure_log& on_failure) {
    std::string out;
    const int result = line(" name2ip").arg(node).arg(name).command().run(out, on_failure);
    address = result == 0 ? zqpx_utils::trim(out) : std::string();
    return result;
}

}  // namespace glfs_admin_node_tool
