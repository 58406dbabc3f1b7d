// glfs_admin: the object itself, the module constants, and the one write of
// the peer-file backup status that every change of membership makes.
#include "glfs_admin.h"

#include "glfs_admin_internal.h"
#include "zqhost/zqpx_utils.h"

const char* const S_WS_DDB_DIR = "/ws/ddb/";
const char* const S_VAR_GLUSTERD_DIR = "/var/lib/glusterd/";
const std::string S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY = "nGlusterdPeerFilesBackupStatus";
const std::string ZQAVAHI_CMD_FILE_PATH = "/tmp/zqavahi_command";

glfs_admin::glfs_admin() {
    volumes.clear();
    xlators.clear();
    log.logMessage("glfs_admin::glfs_admin", 2, "Instantiated glfs_admin object");
}

glfs_admin::~glfs_admin() {
    volumes.clear();
}

namespace glfs_admin_internal {

int mark_peer_files_stale(glfs_debug& log, const char* tag) {
    // Only "0" counts as a good copy; the node-management script stores it
    // again once a new copy of the peers directory completes.
    const int result = zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "1");
    if (result != 0)
        log.logMessage(tag, -1, "Failed to set registry key [%s]", S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY.c_str());
    return result;
}

}  // namespace glfs_admin_internal
