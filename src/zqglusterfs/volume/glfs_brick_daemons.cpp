/*
 * Picks a brick directory and port out of one `ps` line. The line is split on spaces and tabs and
 * must start with uid 0 and a decimal pid. The values after --brick-name and --brick-port are then
 * looked up among the arguments, and dir and port are written only when every check passes.
 */
#include "glfs_brick_daemons.h"

#include <cstddef>
#include <vector>

#include "glfs_command.h"
#include "glfs_text.h"
#include "zqhost/zqpx_utils.h"

namespace glfs_volume_internal {

namespace {

// The argument after the first `option` past uid, pid and program, or
// nullptr.
const std::string* value_of(const std::vector<std::string>& fields, const char* option) {
    // Starts at index 3 to skip uid, pid and program, and stops one short, so a match always has a
    // following field to return as its value.
    for (std::size_t i = 3; i + 1 < fields.size(); ++i)
        if (fields[i] == option) return &fields[i + 1];
    return nullptr;
}

bool is_decimal(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool read_brick_daemon(const std::string& line, std::string& dir, unsigned int& port) {
    const std::vector<std::string> fields = glfs_output::split_fields(line, " \t");
    // uid, pid, program, arguments.
    if (fields.size() < 3 || fields[0] != "0" || !is_decimal(fields[1])) return false;
    const std::string* name = value_of(fields, "--brick-name");
    if (name == nullptr) return false;
    const std::string path = zqpx_utils::trim(*name);
    if (path.empty() || path[0] != '/') return false;
    const std::string* port_text = value_of(fields, "--brick-port");
    unsigned int value = 0;
    if (port_text == nullptr || !glfs_text::read_port(*port_text, value)) return false;
    dir = path;
    port = value;
    return true;
}

}  // namespace glfs_volume_internal
