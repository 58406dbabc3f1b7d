// Brick lines of `gluster volume status <volume>`:
//   Brick node2:/ws/disk1/vrep                  52119     0          Y       165
// The figures after the name are TCP port, RDMA port, Online and Pid. A name
// too long for its column is cut at the column's end and goes on at the
// start of the next line, before the figures:
//   Brick node1:/ws/disk1/a-brick-directory-wit
//   h-a-name-long-enough-to-wrap                59955     0          Y       198
// A name may hold blanks, so it is matched whole instead of split off.
// The self-heal daemons follow, one row per node, this node's named
// "localhost":
//   Self-heal Daemon on localhost               N/A       N/A        Y       428
#include "glfs_admin_brick_status.h"

#include "glfs_command.h"

namespace glfs_admin_brick_status {

namespace {

std::vector<std::string> fields_of(const std::string& row) {
    return glfs_output::split_fields(row, " \t");
}

bool has_figures(const std::vector<std::string>& fields) {
    const size_t n = fields.size();
    return n >= 6 && (fields[n - 2] == "Y" || fields[n - 2] == "N");
}

// Each brick's row, its cut name joined again.
std::vector<std::string> brick_rows(const std::string& text) {
    const std::vector<std::string> lines = glfs_output::split_lines(text);
    std::vector<std::string> rows;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("Brick ")) continue;
        std::string row = lines[i];
        while (!has_figures(fields_of(row)) && i + 1 < lines.size()) row += lines[++i];
        rows.push_back(row);
    }
    return rows;
}

bool is_online(const std::vector<std::string>& rows, const std::string& brick) {
    const std::string head = "Brick " + brick;
    for (const std::string& row : rows) {
        if (!row.starts_with(head) || row.size() == head.size() ||
            (row[head.size()] != ' ' && row[head.size()] != '\t'))
            continue;
        const std::vector<std::string> fields = fields_of(row);
        return has_figures(fields) && fields[fields.size() - 2] == "Y";
    }
    return false;
}

}  // namespace

bool all_online(const std::string& status_text, const std::vector<std::string>& bricks) {
    const std::vector<std::string> rows = brick_rows(status_text);
    for (const std::string& brick : bricks)
        if (!is_online(rows, brick)) return false;
    return true;
}

bool self_heal_online_here(const std::string& status_text) {
    static const std::string head = "Self-heal Daemon on localhost";
    for (const std::string& line : glfs_output::split_lines(status_text)) {
        if (!line.starts_with(head) || line.size() == head.size() ||
            (line[head.size()] != ' ' && line[head.size()] != '\t'))
            continue;
        const std::vector<std::string> fields = fields_of(line);
        return has_figures(fields) && fields[fields.size() - 2] == "Y";
    }
    return false;
}

}  // namespace glfs_admin_brick_status
