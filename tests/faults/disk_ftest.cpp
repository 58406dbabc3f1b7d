// Full disks (run on node 1 of the local pool).
//
// A brick's file system full: a write through libgfapi reports the failure
// (ENOSPC), files written before read back byte-exact, and once space is
// freed writing works again. The library's log directory full or read-only:
// the operations still work (the log line is lost, nothing else).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <list>
#include <memory>
#include <string>

#include "glfs_admin.h"
#include "glfs_file.h"
#include "glfs_fs.h"
#include "support/fault_pool.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using fault_pool::Undo;
using heal_pool::unique_name;
using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::wait_for;

std::string bytes_of(int i, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + static_cast<std::size_t>(i)) & 0xff);
    return bytes;
}

std::string read_back(glfs_fs& fs, const std::string& path, std::size_t size) {
    std::unique_ptr<glfs_file> file(fs.allocf());
    if (!file || file->open(path, O_RDONLY, 0) != 0) return "<cannot open " + path + ">";
    std::string bytes(size + 1, '\0');
    std::size_t got = 0;
    for (int n;
         got < bytes.size() && (n = file->read(bytes.data() + got, static_cast<unsigned int>(bytes.size() - got))) > 0;)
        got += static_cast<std::size_t>(n);
    bytes.resize(got);
    return bytes;
}

// Writes `bytes` in 1 MiB pieces and syncs; 0, or the errno of the first
// piece or sync that failed.
int write_all(glfs_fs& fs, const std::string& path, const std::string& bytes) {
    std::unique_ptr<glfs_file> file(fs.allocf());
    if (!file || file->open(path, O_CREAT | O_RDWR | O_TRUNC, 0644) != 0) return errno ? errno : -1;
    std::string copy = bytes;
    for (std::size_t at = 0; at < copy.size(); at += 1 << 20) {
        const unsigned int piece = static_cast<unsigned int>(std::min<std::size_t>(1 << 20, copy.size() - at));
        errno = 0;
        if (file->write(copy.data() + at, piece) != static_cast<int>(piece)) return errno ? errno : -1;
    }
    errno = 0;
    if (file->fsync() != 0) return errno ? errno : -1;
    return 0;
}

TEST(FullBrick, WriteFailsWithEnospcAndEarlierFilesStayIntact) {
    heal_pool::PrivateLibgfapi libgfapi;
    const std::string name = unique_name("full");
    const std::string filler = "/ws/disk1/" + name + "-filler";
    Undo cleanup([&] {
        sh("rm -f " + filler);
        pool_volume::remove(name);
    });
    ASSERT_EQ(sh("gluster volume create " + name + " node1:/ws/disk1/" + name).rc, 0);
    ASSERT_EQ(sh("gluster volume start " + name).rc, 0);

    glfs_fs fs(name, "node1", "tcp", 24007);
    ASSERT_TRUE(fs.is_valid());
    constexpr std::size_t kSmall = 300 * 1024;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write_all(fs, "/before" + std::to_string(i), bytes_of(i, kSmall)), 0);

    // Leave 2 MiB free on the brick's file system, then write 16 MiB.
    struct statvfs disk {};
    ASSERT_EQ(::statvfs("/ws/disk1", &disk), 0);
    const unsigned long long free_bytes = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    ASSERT_GT(free_bytes, 4ull << 20);
    ASSERT_EQ(sh("fallocate -l " + std::to_string(free_bytes - (2ull << 20)) + " " + filler).rc, 0);

    const int failed = write_all(fs, "/big", bytes_of(9, 16u << 20));
    EXPECT_EQ(failed, ENOSPC);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_back(fs, "/before" + std::to_string(i), kSmall), bytes_of(i, kSmall)) << "before" << i;

    // Space again: the same write works and reads back.
    ASSERT_EQ(sh("rm -f " + filler).rc, 0);
    EXPECT_EQ(fs.unlink("/big"), 0);
    EXPECT_EQ(write_all(fs, "/big", bytes_of(9, 16u << 20)), 0);
    EXPECT_EQ(read_back(fs, "/big", 16u << 20) == bytes_of(9, 16u << 20), true);
}

// The log directory as a tiny file system: full, then read-only.
TEST(LogDirectory, FullOrReadOnlyLeavesTheOperationsWorking) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    const std::string dir = "/var/log/zqhost";
    Undo unmount([&] { sh("umount " + dir + " 2>/dev/null; umount " + dir + " 2>/dev/null"); });
    ASSERT_EQ(sh("mkdir -p " + dir + " && mount -t tmpfs -o size=64k zqfaultlog " + dir).rc, 0);
    sh("head -c 1M /dev/zero > " + dir + "/filler");  // fills it; fails when full, as meant
    ASSERT_EQ(sh("df --output=avail -B1 " + dir + " | tail -1 | tr -d ' '").out, "0\n");
    {
        glfs_admin admin;
        std::list<std::string> names;
        EXPECT_EQ(admin.list_volumes(names), 0);
        EXPECT_EQ(admin.scan_volumes(false), 0);
        std::list<std::string> peers;
        EXPECT_EQ(admin.get_peers(peers), 0);
        EXPECT_EQ(peers.size(), 2u);
    }
    ASSERT_EQ(sh("mount -o remount,ro " + dir).rc, 0);
    {
        glfs_admin admin;
        std::list<std::string> names;
        EXPECT_EQ(admin.list_volumes(names), 0);
        EXPECT_EQ(admin.scan_volumes(false), 0);
    }
}

}  // namespace
