// glfs_admin: volume discovery. The pool's volume names come from
// `gluster volume list`, each volume's description from `gluster volume
// info <name>`; the backup filter list names this node's brick directories.
#include <string>
#include <string_view>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_command.h"
#include "zqhost/registry.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_admin_internal::kSourceFile;

namespace {

// The one volume the pool holds for itself; it is never reported.
const char* const kInternalVolume = "livefsvol";
const char* const kFilterValue = "sFilterVolumes";

// One row of the dispatch table of `gluster volume info` lines.
struct info_field {
    std::string_view name;
    void (*apply)(glfs_volume& volume, const std::string& value);
};

const info_field kInfoFields[] = {
    {"Volume Name", [](glfs_volume& v, const std::string& value) { v.set_vol_name(value); }},
    {"Type",
     [](glfs_volume& v, const std::string& value) { v.set_vol_type(glfs_volume::string_to_glfs_volume_type(value)); }},
    {"Volume ID", [](glfs_volume& v, const std::string& value) { v.set_vol_id(value); }},
    {"Status", [](glfs_volume& v,
                  const std::string& value) { v.set_vol_status(glfs_volume::string_to_glfs_volume_status(value)); }},
    {"Number of Bricks",
     [](glfs_volume& v, const std::string& value) {
         v.set_brick_count_desc(value);
         v.extract_volume_factors();
     }},
    {"Transport-type",
     [](glfs_volume& v, const std::string& value) {
         v.set_transport_type(glfs_volume::string_to_glfs_transport_type(value));
     }},
};

const info_field* find_info_field(const std::string& name) {
    for (const info_field& field : kInfoFields)
        if (field.name == name) return &field;
    return nullptr;
}

// Brick1, Brick2, ...: any name beginning with "Brick" but the list's own
// heading.
bool is_brick_line(const std::string& name) {
    return name.compare(0, 5, "Brick") == 0 && name != "Bricks";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Reads the whole output of `command`; a command that cannot start, or
// that the command helper refused, throws the readers' failure. Returns the
// command's exit status (0 success).
int read_command(glfs_debug& log, const char* tag, const glfs_command& command, std::vector<std::string>& lines) {
    const auto log_failure = [&](const char*) {
        log.logMessage(tag, 0, "Failed to execute command [%s]", command.c_str());
        if (command.refused()) log.logMessage(tag, 0, "%s", command.refusal().c_str());
    };
    return command.read_lines(tag, kSourceFile, log_failure, [&](std::string_view line) { lines.emplace_back(line); })
        .status;
}

// A command that exited non-zero printed a message, not a listing (with
// glusterd down: "Connection failed. ..." on standard output, exit 1).
void log_failed_command(glfs_debug& log, const char* tag, const glfs_command& command, int status,
                        const std::vector<std::string>& lines) {
    log.logMessage(tag, 0, "Failed to execute command [%s]", command.c_str());
    log.logMessage(tag, 0, "Command [%s] exited with status [%d] output [%s]", command.c_str(), status,
                   joined(lines).c_str());
}

}  // namespace

std::vector<std::string> glfs_admin_internal::read_volume_names(glfs_debug& log, const char* tag) {
    const glfs_command command(glfs_kind::gluster_query, "gluster volume list");
    log.logMessage(tag, 0, "Will extract the list of gluster volumes using command [%s]", command.c_str());
    std::vector<std::string> lines;
    const int status = read_command(log, tag, command, lines);
    if (status != 0) {
        log_failed_command(log, tag, command, status, lines);
        throw ZqException(tag, "Failed to execute command " + command.str(), kSourceFile, __LINE__, -1);
    }
    std::vector<std::string> names;
    for (const std::string& line : lines) names.push_back(zqpx_utils::trim(line));
    return names;
}

int glfs_admin::list_volumes(std::list<std::string>& names) {
    static const char* const tag = " glfs_admin::list_volumes";
    names.clear();
    const std::vector<std::string> all = glfs_admin_internal::read_volume_names(log, tag);

    std::vector<std::string> excluded;
    std::string filter;
    if (zqpx_utils::get_reg_key(kFilterValue, filter) == 0) excluded = glfs_output::split_fields(filter, ",");
    for (const std::string& name : all) {
        if (name == kInternalVolume || zqpx_utils::is_present(excluded, name)) continue;
        log.logMessage(tag, 0, "Found a volume [%s]", name.c_str());
        names.push_back(name);
    }
    return 0;
}

int glfs_admin::scan_volumes(bool detect) {
    static const char* const tag = "glfs_admin::scan_volumes";
    volumes.clear();
    std::list<std::string> names;
    list_volumes(names);
    log.logMessage(tag, 0, "Succesfully extracted the list of gluster volumes");
    for (const std::string& name : names) {
        glfs_volume volume;
        if (extract_volume_info(name, volume, detect) != 0) {
            log.logMessage(tag, 0, "Failed to extract information about volume [%s]", name.c_str());
            throw ZqException(tag, "Failed to extract information about volume " + name, kSourceFile, __LINE__, -1);
        }
        volumes.insert_or_assign(name, volume);
    }
    return 0;
}

int glfs_admin::extract_volume_info(std::string name, glfs_volume& volume, bool detect) {
    static const char* const tag = "glfs_admin::extract_volume_info";
    const glfs_command command = glfs_command(glfs_kind::gluster_query, "gluster volume info").arg(name);
    log.logMessage(tag, 2, "Volume [%s] information will be extracted using command [%s]", name.c_str(),
                   command.c_str());
    if (detect && volume.detect_brick_daemons() != 0)
        log.logMessage(tag, 0, "Failed to detect brick daemons on the node");

    std::vector<std::string> lines;
    const int status = read_command(log, tag, command, lines);
    if (status != 0) {
        // An unknown volume (deleted since the list) exits 1 with its
        // message on standard error and nothing on standard output.
        log_failed_command(log, tag, command, status, lines);
        return status;
    }

    // Brick lines count only in the list under "Bricks:", which ends at the
    // first other line and comes once: an option value can hold line ends,
    // and what follows one in the options ("Brick9: host:/etc") is no brick.
    enum class brick_list { ahead, inside, done } section = brick_list::ahead;
    unsigned int bricks = 0;
    for (const std::string& raw : lines) {
        const std::string line = zqpx_utils::trim(raw);
        if (line.empty()) continue;
        std::string key;
        std::string value;
        if (zqpx_utils::get_name_value_pair(line, key, value) != 0) {
            log.logMessage(tag, 0, "Failed to extract name:value pair from [%s]", line.c_str());
            throw ZqException(tag, "Failed to extract name:value pair from " + line, kSourceFile, __LINE__, -1);
        }
        log.logMessage(tag, 2, "name:value pair [%s:%s]", key.c_str(), value.c_str());

        if (key == "Bricks") {
            if (section == brick_list::ahead) section = brick_list::inside;
            continue;
        }
        if (section == brick_list::inside && !is_brick_line(key)) section = brick_list::done;

        if (const info_field* field = find_info_field(key)) {
            // A text the volume model does not know costs only that
            // parameter; the rest of the description is still read.
            try {
                field->apply(volume, value);
            } catch (const ZqException& e) {
                log.logMessage(tag, 0, "Failed to extract some parameters error: [%s]", e.formatError().c_str());
            }
            continue;
        }
        if (section != brick_list::inside || !is_brick_line(key)) continue;

        // GlusterFS marks a replica set's arbiter brick after its name.
        static const std::string kArbiterMark = " (arbiter)";
        if (value.size() > kArbiterMark.size() && value.ends_with(kArbiterMark))
            value.resize(value.size() - kArbiterMark.size());
        std::string host;
        std::string path;
        if (glfs_brick::parse_brick_path(value, host, path) != 0) {
            log.logMessage(tag, 0, "Failed to parse brick path [%s]", line.c_str());
            throw ZqException(tag, "Failed to extract name:value pair from " + line, kSourceFile, __LINE__, -1);
        }
        glfs_brick brick(host, path);
        if (volume.add_brick(brick, false, detect) != 0) {
            log.logMessage(tag, 0, "Failed to add brick [%s]", value.c_str());
            throw ZqException(tag, "Failed to extract add brick " + value, kSourceFile, __LINE__, -1);
        }
        ++bricks;
    }
    volume.set_num_bricks(bricks);
    return 0;
}

int glfs_admin::list_volumes(bool scan, std::list<glfs_volume>& out, bool detect) {
    static const char* const tag = "glfs_admin::list_volumes";
    out.clear();
    if (scan) {
        try {
            scan_volumes(detect);
        } catch (const ZqException&) {
            log.logMessage(tag, 0, "Failed to scan volumes in the cluster");
            throw ZqException(tag, "Failed to scan volumes in the cluster", kSourceFile, __LINE__, -1);
        }
    }
    for (const auto& entry : volumes) out.push_back(entry.second);
    return 0;
}

int glfs_admin::create_filter_list(std::list<std::string> bricks) {
    static const char* const tag = "glfs_admin::create_filter_list";
    std::string text;
    for (const std::string& brick_path : bricks) {
        const glfs_brick brick(brick_path);
        if (!zqpx_utils::is_loop_back_hname(brick.get_host_name())) continue;
        if (!text.empty()) text += ',';
        text += brick.get_mnt_path();
    }
    if (text.empty()) return 0;

    log.logMessage(tag, 0, "Filter list will be set to [%s] in registry", text.c_str());
    ZQPlatformInfo registry;
    if (registry.setString("Leafwarden", "FilesNotToBackup", text.c_str(), text.size()) == 0) {
        log.logMessage(tag, -1, "Failed to set the registry to create filter list");
        return -1;
    }
    return 0;
}
