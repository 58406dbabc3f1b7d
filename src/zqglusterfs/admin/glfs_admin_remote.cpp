// glfs_admin: requests to the node-management script (zqavahi.py). A
// request travels as a command file: written here, copied to the same path
// on the target node with the node tool, and handed to the script there.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_command_file_lock.h"
#include "glfs_admin_internal.h"
#include "glfs_admin_node_tool.h"
#include "glfs_command.h"
#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace {

const char* const kBackupPeerFiles = "backup_peer_files";

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// "<directory of path>/.<file name>.XXXXXX", the template of a new file
// beside `path`.
std::string temporary_beside(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "/." + file + ".XXXXXX";
}

}  // namespace

int glfs_admin::prepare_zqavahi_command_file(const std::string& path, const std::string& text) {
    static const char* const tag = "glfs_admin::prepare_zqavahi_command_file";
    // A dry run shows the file instead of writing it.
    if (zqhost::FileRecorder* recorder = zqhost::file_recorder()) {
        recorder->record(path, text);
        return 0;
    }
    // The file sits in a directory anyone may write to (/tmp): it is made
    // new under a random name (O_EXCL, mode 0600) and renamed over `path`,
    // so a symlink planted there is replaced, never written through.
    std::string name = temporary_beside(path);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        log.logMessage(tag, -1, "Failed to open file %s", path.c_str());
        return -1;
    }
    bool written = write_all(fd, text);
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(name.c_str(), path.c_str()) != 0) {
        ::unlink(name.c_str());
        log.logMessage(tag, -1, "Failed to write file %s", path.c_str());
        return -1;
    }
    return 0;
}

int glfs_admin::copy_file_to_remote_host(const std::string& path, const std::string& node) {
    static const char* const tag = "glfs_admin::copy_file_to_remote_host";
    return glfs_admin_node_tool::line(" write-file").arg(node).arg(path).run([&](const char* err) {
        log.logMessage(tag, -1, "Failed to copy file [%s] to host [%s], error message [%s]", path.c_str(), node.c_str(),
                       err);
    });
}

int glfs_admin::zqavahi_cmd_exec_onhost(const std::string& node, const std::string& text) {
    static const char* const tag = "glfs_admin::zqavahi_cmd_exec_onhost";
    // Write, copy and run make one request: no other may use the file
    // between them.
    const glfs_command_file_lock lock(ZQAVAHI_CMD_FILE_PATH, log, tag);
    if (!lock.held()) return -1;
    int result = prepare_zqavahi_command_file(ZQAVAHI_CMD_FILE_PATH, text);
    if (result != 0) return result;
    result = copy_file_to_remote_host(ZQAVAHI_CMD_FILE_PATH, node);
    if (result != 0) return result;
    result = glfs_admin_node_tool::script_request(node).run([&](const char* err) {
        log.logMessage(tag, -1, "Failed to execute command [%s] on node [%s] error [%s]", text.c_str(), node.c_str(),
                       err);
    });
    if (result == 0)
        log.logMessage(tag, 0, "Successfully executed command [%s] on node [%s]", text.c_str(), node.c_str());
    return result;
}

int glfs_admin::zqavahi_cmd_exec_local(const std::string& text) {
    static const char* const tag = "glfs_admin::zqavahi_cmd_exec_local";
    std::string name;
    std::string address;
    const int result = zqpx_utils::get_ws_hname(name, address);
    if (result != 0) {
        log.logMessage(tag, -1, "Failed to get local hostname and IP address");
        return result;
    }
    return zqavahi_cmd_exec_onhost(name, text);
}

int glfs_admin::zqavahi_cmd_exec_in_cluster(std::list<std::string> nodes, const std::string& text) {
    static const char* const tag = "glfs_admin::zqavahi_cmd_exec_in_cluster";
    log.logMessage(tag, 0, "Execute zqavahi command in cluster");
    int last_failure = 0;
    for (const std::string& node : nodes) {
        const int result = zqavahi_cmd_exec_onhost(zqpx_utils::sp_to_dp(node), text);
        if (result != 0) last_failure = result;
    }
    return last_failure;
}

int glfs_admin::backup_glusterd_peer_files_local() {
    log.logMessage("glfs_admin::backup_glusterd_peer_files_local", 0, "Backup glusterd peer files local");
    return zqavahi_cmd_exec_local(kBackupPeerFiles);
}

void glfs_admin::backup_glusterd_peer_files_in_cluster(std::list<std::string> nodes) {
    log.logMessage("glfs_admin::backup_glusterd_peer_files_in_cluster", 0, "Backup glusterd peer files in cluster");
    zqavahi_cmd_exec_in_cluster(std::move(nodes), kBackupPeerFiles);
}
