// Demonstration of the library on node 1 of a local three-node GlusterFS
// pool (scripts/demo.sh brings the pool up and runs this there):
//   1. the host layer: registry, debug log, process runner;
//   2. the volume model: a disperse volume over the three nodes, created,
//      started, tuned and inspected;
//   3. data access through libgfapi: a file written, read back and removed;
//   4. the firewall rules this node would apply for a peer.
// Every step is also written to the library's log.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "glfs_debug.h"
#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_fw.h"
#include "glfs_volume.h"
#include "zqhost/zqhost.h"

namespace {

const char* const kTag = "zqdemo::main";

bool run(const std::string& command) {
    std::string out, err;
    int rc = ZqProcess::system(command, out, err, 0, false);
    std::printf("$ %s\n%s%s", command.c_str(), out.c_str(), err.c_str());
    return rc == 0;
}

bool host_layer(glfs_debug& log) {
    std::printf("== host layer\n");
    const std::string level = "0";
    ZQPlatformInfo registry;
    if (!registry.setString("Spoolward", "nGlusterFSDebugLevel", level.c_str(), level.size())) {
        std::fprintf(stderr, "cannot write the registry at %s\n", zqhost::registry_path().c_str());
        return false;
    }
    std::string name, address;
    zqpx_utils::get_ws_hname(name, address);
    std::printf("this node: %s (%s), management name %s\n", name.c_str(), address.c_str(),
                zqpx_utils::sp_to_dp(name).c_str());
    log.logMessage(kTag, 0, "Demo running on [%s] registry [%s]", name.c_str(), zqhost::registry_path().c_str());
    // A hostile-looking text stays one harmless argument.
    return run("echo " + zqhost::quote_arg("volume name; $(reboot)"));
}

bool volume_model(const std::string& volume) {
    std::printf("\n== volume model\n");
    for (const char* peer : {"node2", "node3"})
        if (!run(std::string("gluster peer probe ") + peer)) return false;
    glfs_volume vol(volume, "", GLFS_VOL_DISPERSE);  // disperse 3, redundancy 1
    for (const char* host : {"node1", "node2", "node3"}) {
        glfs_brick brick(std::string(host) + ":/ws/disk1/" + volume);
        vol.add_brick(brick, false, false);
    }
    try {
        vol.create_volume();
        vol.set_volume_tunable_param("performance.quick-read", "off");
    } catch (const ZqException& e) {
        std::fprintf(stderr, "volume: %s\n", e.formatError().c_str());
        return false;
    }
    run("gluster volume info " + zqhost::quote_arg(volume));
    // Wait until the bricks have started before reading their ports.
    run("for i in $(seq 50); do gluster volume status " + zqhost::quote_arg(volume) +
        " | grep -q ' N ' || break; sleep 0.2; done; gluster volume status " + zqhost::quote_arg(volume));
    if (vol.detect_brick_daemons() == 0)
        std::printf("brick on this node listens on port %u\n", vol.get_brick_port("/ws/disk1/" + volume));
    return true;
}

bool data_access(const std::string& volume) {
    std::printf("\n== data access through libgfapi\n");
    glfs_fs_mgr mgr(volume, "node1", "tcp", 24007);
    glfs_fs* fs = mgr.alloc_glfs_fs();
    if (!fs || !fs->is_valid()) {
        std::fprintf(stderr, "no connection to %s\n", volume.c_str());
        return false;
    }
    std::printf("connected to %s, volume id %s\n", volume.c_str(), fs->get_uuid().c_str());
    bool ok = false;
    try {
        fs->mkdir_r("/demo/dir", 0755);
        glfs_file* file = fs->allocf();
        char text[] = "written through libgfapi by zqdemo\n";
        char back[sizeof text] = {};
        if (file->open("/demo/dir/hello.txt", O_CREAT | O_RDWR | O_TRUNC, 0644) == 0 &&
            file->write(text, sizeof text - 1) == static_cast<int>(sizeof text - 1) && file->seek(0, SEEK_SET) == 0 &&
            file->read(back, sizeof text - 1) == static_cast<int>(sizeof text - 1)) {
            ok = std::memcmp(text, back, sizeof text - 1) == 0;
            std::printf("read back: %s", back);
        }
        file->close();
        delete file;
        struct stat st;
        if (fs->stat("/demo/dir/hello.txt", &st) == 0) std::printf("size on the volume: %lld\n", (long long)st.st_size);
    } catch (const ZqException& e) {
        std::fprintf(stderr, "data access: %s\n", e.formatError().c_str());
    }
    std::printf("finishing the client (takes a few seconds)...\n");
    return ok;
}

void firewall() {
    std::printf("\n== firewall rules for peer node2 with 1 brick\n");
    glfs_fw_mgr fw;
    std::printf("packet filter present: %s\n", fw.is_fw_enabled() ? "yes" : "no");
    for (int port : {24007, 24008, 49152}) {
        glfs_fw_port rule(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", 0, "", port, "tcp");
        std::printf("iptables -I %s\n", fw.form_fw_rule(rule, GLFS_FW_ADD).c_str());
    }
}

}  // namespace

int main() {
    glfs_debug log;
    const std::string volume = "demovol";
    bool ok = host_layer(log) && volume_model(volume) && data_access(volume);
    firewall();
    log.logMessage(kTag, 0, "Demo finished [%s]", ok ? "ok" : "failed");
    std::printf("\nlog file: %s/%s.log\n%s\n", ZQPI_EventManager(0, 1).getLogFilesDirectory().c_str(),
                glfs_debug::sLogFileName.c_str(), ok ? "DEMO OK" : "DEMO FAILED");
    return ok ? 0 : 1;
}
