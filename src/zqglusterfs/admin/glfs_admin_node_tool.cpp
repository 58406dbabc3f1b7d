#include "glfs_admin_node_tool.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "glfs_admin.h"
#include "zqhost/zqpx_utils.h"

namespace glfs_admin_node_tool {

glfs_command line(const char* words) {
    return glfs_command(glfs_kind::node_tool_change, kNodeTool).text(words);
}

glfs_command query(const char* words) {
    return glfs_command(glfs_kind::node_tool_query, kNodeTool).text(words);
}

glfs_command script_request(const std::string& node) {
    return line(" manage tessellan execute").arg(node).text(" zqavahi.py").arg(ZQAVAHI_CMD_FILE_PATH);
}

namespace {

// The answer as one log line can show it: control bytes as \xNN.
std::string shown(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

bool is_ipv4_address(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

int name2ip(const std::string& node, const std::string& name, std::string& address,
            const glfs_command::failure_log& on_failure) {
    std::string out;
    address.clear();
    const int result = query(" name2ip").arg(node).arg(name).run(out, on_failure);
    if (result != 0) return result;
    // The answer is handed on as one argument of other nodes' commands: an
    // empty answer, several lines or anything else but one address is the
    // lookup's failure. (inet_pton would stop at a NUL byte.)
    const std::string answer = zqpx_utils::trim(out);
    if (answer.find('\0') != std::string::npos || !is_ipv4_address(answer)) {
        const std::string why = "answer [" + shown(answer) + "] is not one IPv4 address";
        on_failure(why.c_str());
        return kNotAnAddress;
    }
    address = answer;
    return 0;
}

}  // namespace glfs_admin_node_tool
