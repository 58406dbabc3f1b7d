// Demonstration of the library on node 1 of a local three-node GlusterFS
// pool (scripts/demo.sh brings the pool up and runs this there):
//   1. the host layer: registry, debug log, process runner;
//   2. cluster administration: nodes 2 and 3, not yet in the pool, brought in
//      by creating a disperse volume over the three nodes; the pool's peers,
//      volumes, volume map and identity read back; one option set;
//   3. data access through libgfapi: a file written and read back;
//   4. heal: the pending heal count, the heal threads sized under the
//      volume's cluster-wide lock.
// (scripts/demo.sh then shows the firewall rules the library builds for a
// peer, through zqglfs --dry-run, and the pool through zqglfs status.)
// Every step is also written to the library's log.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "glfs_admin.h"
#include "glfs_debug.h"
#include "glfs_file.h"
#include "glfs_fs.h"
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

const char* type_name(glfs_volume_type type) {
    switch (type) {
        case GLFS_VOL_DISTRIBUTE:
            return "distribute";
        case GLFS_VOL_REPLICATE:
            return "replicate";
        case GLFS_VOL_DISPERSE:
            return "disperse";
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            return "distributed-disperse";
    }
    return "unknown";
}

bool administration(const std::string& volume) {
    std::printf("\n== cluster administration\n");
    glfs_admin admin;
    std::list<std::string> bricks;
    for (const char* host : {"node1", "node2", "node3"}) bricks.push_back(std::string(host) + ":/ws/disk1/" + volume);
    try {
        // Nodes 2 and 3 are not peers yet: their names are made resolvable
        // on every node, they probe each other and their peer files are saved.
        admin.create_volume(volume, GLFS_VOL_DISPERSE, 3, 1, 0, bricks);
    } catch (const ZqException& e) {
        std::fprintf(stderr, "create_volume: %s\n", e.formatError().c_str());
        return false;
    }
    std::list<std::string> peers;
    if (admin.get_peers(peers) != 0) return false;
    std::printf("peers of this node:");
    for (const std::string& peer : peers) std::printf(" %s", peer.c_str());
    std::printf("\n");

    // Wait until the bricks have started, so the scan can read their ports.
    run("for i in $(seq 50); do gluster volume status " + zqhost::quote_arg(volume) +
        " | grep -q ' N ' || break; sleep 0.2; done");
    try {
        admin.scan_volumes(true);
    } catch (const ZqException& e) {
        std::fprintf(stderr, "scan_volumes: %s\n", e.formatError().c_str());
        return false;
    }
    for (auto& [name, record] : admin.volumes) {
        std::printf("volume %s: %s, %s, bricks %u (%s), id %s\n", name.c_str(), type_name(record.get_vol_type()),
                    record.get_vol_status() == GLFS_VOL_STARTED ? "started" : "stopped", record.get_num_bricks(),
                    record.get_brick_count_desc().c_str(), record.get_vol_id().c_str());
        std::list<glfs_brick> list;
        record.get_brick_list(list);
        for (const glfs_brick& brick : list)
            std::printf("  brick %s:%s\n", brick.get_host_name().c_str(), brick.get_mnt_path().c_str());
    }
    if (admin.volumes.count(volume) != 0)
        std::printf("brick on this node listens on port %u\n",
                    admin.volumes[volume].get_brick_port("/ws/disk1/" + volume));

    glfs_admin reader;
    glfs_volume map;
    if (reader.extract_volume_map(volume, map) == 0) {
        std::list<glfs_subvol> sets;
        map.get_volume_map(sets);
        for (const glfs_subvol& set : sets) {
            std::printf("set %s:", set.get_subvol_name().c_str());
            for (const std::string& brick : set.get_bricks()) std::printf(" %s", brick.c_str());
            std::printf("\n");
        }
    }
    std::string id;
    admin.get_volume_id_from_config_file(volume, id);
    std::printf("volume-id in the daemon's info file: %s\n", id.c_str());
    std::printf("peer-file copy healthy: %d (0 yes)\n", admin.glusterd_peer_files_healthy());
    return admin.set_volume_property(volume, "performance.quick-read", "off") == 0;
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
        // Owned here on every path: the manager's destructor waits for the
        // connection's files, and close() throws after a failed open.
        const std::unique_ptr<glfs_file> file(fs->allocf());
        char text[] = "written through libgfapi by zqdemo\n";
        char back[sizeof text] = {};
        if (file->open("/demo/dir/hello.txt", O_CREAT | O_RDWR | O_TRUNC, 0644) == 0 &&
            file->write(text, sizeof text - 1) == static_cast<int>(sizeof text - 1) && file->seek(0, SEEK_SET) == 0 &&
            file->read(back, sizeof text - 1) == static_cast<int>(sizeof text - 1)) {
            ok = std::memcmp(text, back, sizeof text - 1) == 0;
            std::printf("read back: %s", back);
        }
        struct stat st;
        if (fs->stat("/demo/dir/hello.txt", &st) == 0) std::printf("size on the volume: %lld\n", (long long)st.st_size);
    } catch (const ZqException& e) {
        std::fprintf(stderr, "data access: %s\n", e.formatError().c_str());
    }
    std::printf("finishing the client (takes a few seconds)...\n");
    return ok;
}

bool heal(const std::string& volume) {
    std::printf("\n== heal\n");
    glfs_volume vol(volume, "", GLFS_VOL_DISPERSE);
    try {
        std::printf("entries pending heal: %u\n", vol.get_heal_info_count());
    } catch (const ZqException& e) {
        std::fprintf(stderr, "heal info: %s\n", e.formatError().c_str());
        return false;
    }
    // Under the volume's lock file, taken through libgfapi; the client's
    // teardown afterwards takes about 12 s.
    std::printf("sizing the heal threads under the cluster-wide lock...\n");
    const int sized = vol.set_heal_thread_count();
    run("gluster volume get " + zqhost::quote_arg(volume) + " disperse.shd-max-threads");
    return sized == 0;
}

}  // namespace

int main() {
    glfs_debug log;
    const std::string volume = "demovol";
    bool ok = host_layer(log) && administration(volume) && data_access(volume) && heal(volume);
    log.logMessage(kTag, 0, "Demo finished [%s]", ok ? "ok" : "failed");
    std::printf("\nlog file: %s/%s.log\n%s\n", ZQPI_EventManager(0, 1).getLogFilesDirectory().c_str(),
                glfs_debug::sLogFileName.c_str(), ok ? "DEMO OK" : "DEMO FAILED");
    return ok ? 0 : 1;
}
