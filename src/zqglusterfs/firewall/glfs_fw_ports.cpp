// The brick port range glusterd hands out, and one rule as glfs_fw_mgr
// applies it.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glfs_command.h"
#include "glfs_fw_internal.h"
#include "glfs_text.h"
#include "zqhost/backend.h"

namespace glfs_fw_internal {

port_range read_brick_port_range(const std::string& glusterd_vol) {
    port_range range;
    const port_range defaults;
    for (const std::string& line : glfs_output::split_lines(glusterd_vol)) {
        // "    option base-port 49152"; "#   option base-port 49152" is off.
        const std::vector<std::string> words = glfs_output::split_fields(line, " \t\r");
        if (words.size() != 3 || words[0] != "option") continue;
        if (words[1] == "base-port") glfs_text::read_port(words[2], range.first);
        if (words[1] == "max-port") glfs_text::read_port(words[2], range.last);
    }
    // glusterd itself will not run with an empty range; the defaults at
    // least cover what it hands out once it is fixed.
    if (range.first > range.last) range = defaults;
    return range;
}

port_range brick_port_range() {
    const std::string path = zqhost::tables().glusterd_vol_path();
    if (path.empty()) return port_range();
    std::ifstream in(path);
    if (!in) return port_range();
    std::ostringstream text;
    text << in.rdbuf();
    return read_brick_port_range(text.str());
}

rule from_port(const glfs_fw_port& port) {
    return rule{port.rule_type, port.action, port.src_host, port.dst_port, port.dst_port, port.protocol};
}

rule brick_range_rule(const std::string& host, const port_range& range) {
    return rule{GLFS_FW_INPUT, GLFS_FW_ACCEPT, host, static_cast<int>(range.first), static_cast<int>(range.last),
                "tcp"};
}

std::string port_text(const rule& r, char separator) {
    // Printed as unsigned, as the single-port rich rule always was.
    std::string text = std::to_string(static_cast<unsigned int>(r.first_port));
    if (r.last_port != r.first_port) text += separator + std::to_string(static_cast<unsigned int>(r.last_port));
    return text;
}

}  // namespace glfs_fw_internal
