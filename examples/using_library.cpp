// A first program on the library: the pool's volumes with their bricks, a
// file written and read back through libgfapi, a volume's pending heal count.
// Usage: using_library VOLUME [HOST]
// Without HOST it reaches the volume through this node's glusterd (unix
// socket), with HOST through that node's glusterd (tcp port 24007).
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "glfs_admin.h"
#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_volume.h"
#include "zqhost/zq_exception.h"

namespace {

// Writes `text` to `path` on the volume and reads it back; true when the
// bytes read are the bytes written.
bool write_and_read_back(glfs_fs& fs, const std::string& path, const std::string& text) {
    // Owned on every path: the manager's destructor waits until each file
    // object of its connection is deleted, also after a failed open.
    const std::unique_ptr<glfs_file> file(fs.allocf());
    if (!file || file->open(path, O_CREAT | O_RDWR | O_TRUNC, 0644) != 0) return false;
    std::string data = text, back(text.size(), '\0');
    const int size = static_cast<int>(data.size());
    if (file->write(data.data(), size) != size || file->seek(0, SEEK_SET) != 0) return false;
    if (file->read(back.data(), size) != size) return false;
    std::printf("read back %s: %s", path.c_str(), back.c_str());
    return back == text;
}

int run(const std::string& volume, const std::string& host) {
    // 1. The pool: `gluster volume list`, then `gluster volume info` of each.
    glfs_admin admin;
    admin.scan_volumes(false);
    for (auto& [name, record] : admin.volumes) {
        std::printf("volume %s: %s\n", name.c_str(), record.get_brick_count_desc().c_str());
        std::list<glfs_brick> bricks;
        record.get_brick_list(bricks);
        for (const glfs_brick& brick : bricks) std::printf("  brick %s\n", brick.get_brick_path().c_str());
    }
    if (admin.volumes.count(volume) == 0) {
        std::fprintf(stderr, "no volume %s in the pool\n", volume.c_str());
        return 1;
    }

    // 2. Data through libgfapi. The manager owns the connection; finishing
    // it when the manager goes takes a few seconds.
    bool same = false;
    {
        glfs_fs_mgr mgr(volume, host.empty() ? "/var/run/glusterd.socket" : host, host.empty() ? "unix" : "tcp",
                        host.empty() ? 0 : 24007);
        glfs_fs* fs = mgr.alloc_glfs_fs();
        if (!fs || !fs->is_valid()) {
            std::fprintf(stderr, "no connection to volume %s\n", volume.c_str());
            return 1;
        }
        same = fs->mkdir_r("/examples", 0755) == 0 &&
               write_and_read_back(*fs, "/examples/hello.txt", "written by using_library\n");
    }
    std::printf("read back matches: %s\n", same ? "yes" : "no");

    // 3. Pending heal entries, summed over the bricks (`gluster volume heal
    // VOLUME info`; 0 also when the listing fails, see the log).
    std::printf("heal count of %s: %u\n", volume.c_str(), admin.volumes[volume].get_heal_info_count());
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s VOLUME [HOST]\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], argc == 3 ? argv[2] : "");
    } catch (const ZqException& e) {
        // Commands that cannot start or fail as a whole throw; see the log.
        std::fprintf(stderr, "%s\n", e.formatError().c_str());
        return 1;
    }
}
