// glfs_admin: the saved copy of the GlusterFS peer files (where it lives,
// whether it can be trusted, putting it back), the network-file copies, the
// local management daemon and the volume-size correction.
#include <string>

#include "glfs_admin.h"
#include "glfs_admin_command_file_lock.h"
#include "glfs_admin_glusterd_service.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_node_tool.h"
#include "glfs_command.h"
#include "zqhost/zqpx_utils.h"

namespace {

const char* const kBackupNetwork = "backup_network_to_alldata";
const char* const kRestorePeerFiles = "restore_peer_files";

}  // namespace

std::string glfs_admin::get_glusterd_peers_folder_path() {
    return std::string(S_VAR_GLUSTERD_DIR) + "peers";
}

std::string glfs_admin::get_glusterd_peers_files_backup_folder_path() {
    return std::string(S_WS_DDB_DIR) + "glusterd/peers";
}

int glfs_admin::backup_network_files_local() {
    log.logMessage("glfs_admin::backup_network_files_local", 0, "Backup network files local");
    return zqavahi_cmd_exec_local(kBackupNetwork);
}

int glfs_admin::backup_network_files_in_cluster(std::list<std::string> nodes) {
    log.logMessage("glfs_admin::backup_network_files_in_cluster", 0, "Backup network files in cluster");
    return zqavahi_cmd_exec_in_cluster(std::move(nodes), kBackupNetwork);
}

int glfs_admin::restore_glusterd_peer_files() {
    static const char* const tag = "glfs_admin::restore_glusterd_peer_files";
    log.logMessage(tag, 0, "Restoring glusterd peer files locally");
    std::string name;
    std::string address;
    int result = zqpx_utils::get_ws_hname(name, address);
    if (result != 0) {
        log.logMessage(tag, -1, "Failed to get local hostname and IP address");
        return result;
    }
    // The request goes the way of every other one (command file, copy, run,
    // under the file's lock) but reports a failed run in its own words.
    const glfs_command_file_lock lock(ZQAVAHI_CMD_FILE_PATH, log, tag);
    if (!lock.held()) return -1;
    result = prepare_zqavahi_command_file(ZQAVAHI_CMD_FILE_PATH, kRestorePeerFiles);
    if (result != 0) return result;
    result = copy_file_to_remote_host(ZQAVAHI_CMD_FILE_PATH, name);
    if (result != 0) return result;
    result = glfs_admin_node_tool::script_request(name).run([&](const char* err) {
        log.logMessage(tag, -1, "Failed to restore glusterd peer files on node [%s] error [%s]", name.c_str(), err);
    });
    if (result == 0) log.logMessage(tag, 0, "Successfully restore glusterd peer files on node [%s]", name.c_str());
    return result;
}

int glfs_admin::glusterd_peer_files_healthy() {
    static const char* const tag = "glfs_admin::glusterd_peer_files_healthy";
    const std::string live = get_glusterd_peers_folder_path();
    const std::string copy = get_glusterd_peers_files_backup_folder_path();

    // Only a copy the script finished ("0") says anything about the live
    // directory; an absent, stale or unknown status does not.
    std::string status;
    if (zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, status) != 0 || status != "0") {
        log.logMessage(tag, 0,
                       "Cannot determine if peer files are healthy or not since no peer files backup or last backup "
                       "failed");
        return -1;
    }

    const int compared = zqpx_utils::compare_files_in_dirs(copy, live);
    if (compared == 0) {
        log.logMessage(tag, 0, "Gluster peer files are healthy");
        return 0;
    }
    if (compared == -1) {
        // New peers since the copy: the live directory is the truth and the
        // copy has to be made again.
        const int result = zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "1");
        log.logMessage(tag, 0,
                       "Files in [%s] and [%s] differ. [%s] has more peer files; treating it as healthy. Marking [%s] "
                       "as stale.",
                       copy.c_str(), live.c_str(), live.c_str(), copy.c_str());
        return result;
    }
    log.logMessage(tag, -1, "Gluster peer files are not healthy. Files in [%s] and [%s] are different", copy.c_str(),
                   live.c_str());
    return 1;
}

int glfs_admin::start_glusterd() {
    static const char* const tag = "glfs_admin::start_glusterd";
    // A failing status only means "not running": nothing to report yet.
    if (glfs_admin_glusterd::query(log, nullptr) == glfs_admin_glusterd::state::running) {
        log.logMessage(tag, 2, "Glusterd has already started");
        return 0;
    }
    return glfs_admin_glusterd::start(log, {tag, -1, "Failed to start glusterd", "Successfully started glusterd"});
}

int glfs_admin::fix_gluster_volsize() {
    static const char* const tag = "glfs_admin::fix_gluster_volsize";
    // Run on this node directly: this request has no command file.
    const int result = glfs_command(glfs_kind::node_script, "/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize")
                           .run([&](const char*) { log.logMessage(tag, -1, "Failed to set gluster volume size."); });
    if (result == 0) log.logMessage(tag, 0, "Successfully set gluster volume size.");
    return result;
}
