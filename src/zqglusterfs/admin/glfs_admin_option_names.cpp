// glfs_admin: the option names of the pool's GlusterFS (see the header).
#include "glfs_admin_option_names.h"

#include <string_view>

#include "glfs_admin_internal.h"
#include "glfs_command.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

const char* const kTag = "glfs_admin::read_option_names";

// True only when the line splits into exactly the two fields "Option" and "Value"; a row with more
// fields never matches.
bool is_heading(const std::vector<std::string>& fields) {
    return fields.size() == 2 && fields[0] == "Option" && fields[1] == "Value";
}

}  // namespace

std::set<std::string> glfs_admin_option_names::parse(const std::vector<std::string>& lines) {
    std::set<std::string> names;
    bool in_rows = false;
    // Lines before the heading are skipped, and after it each line adds its first field. For
    // example, "Option Value", "------ -----", "cluster.quorum-type auto" and "" give
    // {"cluster.quorum-type"}: the blank line adds nothing, and a repeated name is kept once.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = glfs_output::split_fields(lines[i], " \t");
        if (!in_rows) {
            // The heading counts only with its underline: a value can hold
            // any text, even "Option Value".
            in_rows = is_heading(fields) && i + 1 < lines.size() &&
                      glfs_output::split_fields(lines[i + 1], " \t") == std::vector<std::string>{"------", "-----"};
            // Steps over the dashes so that they never become a name.
            if (in_rows) ++i;
            continue;
        }
        if (!fields.empty()) names.insert(fields[0]);
    }
    return names;
}

bool glfs_admin_option_names::read(glfs_debug& log, const std::string& volume, std::set<std::string>& names) {
    const glfs_command command = glfs_command(glfs_kind::gluster_query, "gluster volume get").arg(volume).text(" all");
    log.logMessage(kTag, 2, "Volume [%s] option names will be read using command [%s]", volume.c_str(),
                   command.c_str());
    std::vector<std::string> lines;
    glfs_lines_outcome outcome;
    try {
        // The error text is ignored here, and every output line is kept for parse; the outcome
        // carries the status.
        outcome = command.read_lines(
            kTag, kSourceFile, [&](const char*) {}, [&](std::string_view line) { lines.emplace_back(line); });
    } catch (const ZqException&) {
        // A thrown error counts as a refused run, so read reports false instead of passing the
        // exception on.
        outcome.status = glfs_command::kRefused;
    }
    if (outcome.ok()) names = parse(lines);
    // Output with no rows is a failure too, and names is cleared so the caller never keeps what it
    // held before the call.
    if (!outcome.ok() || names.empty()) {
        log.logMessage(kTag, 0, "Volume [%s] option names could not be read: command [%s] status [%d] output [%s]",
                       volume.c_str(), command.c_str(), outcome.status, outcome.kept().c_str());
        names.clear();
        return false;
    }
    return true;
}
