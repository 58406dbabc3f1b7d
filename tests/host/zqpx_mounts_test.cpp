// Mount tables, the device under a directory, and block devices: on small
// tables written here and on this machine's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "zqhost/blkdev.h"
#include "zqhost/mount.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zqpx_utils.h"

namespace {

namespace fs = std::filesystem;
using Options = std::list<std::string>;

// The comment line is skipped, so three entries come back in file order. Options split at commas
// except inside double quotes, so the context value keeps its c1,c2 whole.
TEST(ZqMntParserTest, ReadsMtabEntriesInOrder) {
    zqhost::testing::TempDir dir;
    std::ofstream(dir.file("mtab")) << "/dev/vdb1 /ws/disk1 xfs rw,noatime,attr2,inode64 0 0\n"
                                       "# a comment\n"
                                       "node1:/gv0 /ws/glus fuse.glusterfs rw,relatime,user_id=0,"
                                       "default_permissions,allow_other,max_read=131072 0 0\n"
                                       "tmpfs /tmp tmpfs rw,context=\"system_u:object_r:tmp_t:s0:c1,c2\" 0 0\n";
    ZqMntParser parser(dir.file("mtab"));
    std::list<ZqMntInfo> entries;
    ASSERT_EQ(parser.ParseMountPointInfo(entries), 0);
    ASSERT_EQ(entries.size(), 3u);

    struct Expected {
        std::string mount_point, device, type;
        Options options;
    } expected[] = {
        {"/ws/disk1", "/dev/vdb1", "xfs", {"rw", "noatime", "attr2", "inode64"}},
        {"/ws/glus",
         "node1:/gv0",
         "fuse.glusterfs",
         {"rw", "relatime", "user_id=0", "default_permissions", "allow_other", "max_read=131072"}},
        {"/tmp", "tmpfs", "tmpfs", {"rw", "context=\"system_u:object_r:tmp_t:s0:c1,c2\""}},
    };
    auto it = entries.begin();
    for (const auto& e : expected) {
        EXPECT_EQ(it->GetMountPoint(), e.mount_point);
        EXPECT_EQ(it->GetBackingDevice(), e.device);
        EXPECT_EQ(it->GetFileSystemType(), e.type);
        // Preloading "replaced" shows that GetMountOptions replaces the list rather than appending
        // to it.
        Options options{"replaced"};
        it->GetMountOptions(options);
        EXPECT_EQ(options, e.options) << e.mount_point;
        ++it;
    }
}

// The same list is reused: after the missing table fails with -1, an empty table parses with 0 and
// leaves it empty.
TEST(ZqMntParserTest, MissingTableFailsAndEmptyTableIsEmpty) {
    zqhost::testing::TempDir dir;
    std::list<ZqMntInfo> entries;
    EXPECT_EQ(ZqMntParser(dir.file("none")).ParseMountPointInfo(entries), -1);
    std::ofstream(dir.file("empty")).flush();
    EXPECT_EQ(ZqMntParser(dir.file("empty")).ParseMountPointInfo(entries), 0);
    EXPECT_TRUE(entries.empty());
}

// Options are joined with single commas and no trailing comma; an empty list gives an empty
// string.
TEST(CreateFileSysArgs, JoinsWithCommas) {
    EXPECT_EQ(zqpx_utils::create_file_sys_args({}), "");
    EXPECT_EQ(zqpx_utils::create_file_sys_args({"rw"}), "rw");
    EXPECT_EQ(zqpx_utils::create_file_sys_args({"rw", "noatime", "inode64"}), "rw,noatime,inode64");
}

// mountinfo lines: the VFS options stand before " - ", the file system's
// after its source.
const char kMountInfo[] =
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "40 28 253:1 / /ws rw,noatime - xfs /dev/vdb rw,attr2,inode64\n"
    "41 40 253:2 / /ws/b1 rw,noatime - xfs /dev/vdc rw,attr2\n"
    "42 41 0:50 / /ws/b1/glus rw,relatime - fuse.glusterfs node1:/gv0 rw,user_id=0\n"
    "43 40 253:3 / /ws/b2 rw - xfs /dev/vdd rw\n"
    "44 40 253:4 / /ws/b2 ro,nosuid - ext4 /dev/vde ro,errors=remount-ro\n";

// Every test of this fixture reads kMountInfo through the fake mount_info path.
class DirBdev : public ::testing::Test {
protected:
    void SetUp() override {
        fakes_.tables.mount_info = fakes_.dir.file("mountinfo");
        std::ofstream(fakes_.tables.mount_info) << kMountInfo;
    }
    zqhost::testing::HostFakes fakes_;
};

// The deepest mount point containing the directory as whole path components wins: /wsx/b1 is not
// under /ws and falls back to /, and /ws/b10 is not under /ws/b1. For /ws/b1/glus/x the candidates
// /, /ws, /ws/b1 and /ws/b1/glus leave /ws/b1/glus. Options list the VFS ones, then the
// file-system ones without a repeated rw or ro: / gives rw, relatime, then discard.
TEST_F(DirBdev, LongestMountPointHoldingTheDirectoryWins) {
    struct Case {
        std::string directory, device, type;
        Options options;
    } cases[] = {
        {"/", "/dev/vda", "ext4", {"rw", "relatime", "discard"}},
        {"/var/lib/glusterd", "/dev/vda", "ext4", {"rw", "relatime", "discard"}},
        {"/ws", "/dev/vdb", "xfs", {"rw", "noatime", "attr2", "inode64"}},
        {"/wsx/b1", "/dev/vda", "ext4", {"rw", "relatime", "discard"}},
        {"/ws/b1", "/dev/vdc", "xfs", {"rw", "noatime", "attr2"}},
        {"/ws/b1/", "/dev/vdc", "xfs", {"rw", "noatime", "attr2"}},
        {"/ws/b1/brick/dir", "/dev/vdc", "xfs", {"rw", "noatime", "attr2"}},
        {"/ws/b10", "/dev/vdb", "xfs", {"rw", "noatime", "attr2", "inode64"}},
        {"/ws/b1/glus/x", "node1:/gv0", "fuse.glusterfs", {"rw", "relatime", "user_id=0"}},
        // Mounted twice on one point: the later mount hides the earlier.
        {"/ws/b2/brick", "/dev/vde", "ext4", {"ro", "nosuid", "errors=remount-ro"}},
    };
    for (const auto& c : cases) {
        std::string device, type;
        Options options;
        // ASSERT stops at the first failing directory, since its output fields would make the
        // checks after it meaningless.
        ASSERT_EQ(zqpx_utils::get_dir_bdev(c.directory, device, type, options), 0) << c.directory;
        EXPECT_EQ(device, c.device) << c.directory;
        EXPECT_EQ(type, c.type) << c.directory;
        EXPECT_EQ(options, c.options) << c.directory;
    }
}

TEST_F(DirBdev, FailsWithoutATableOrAMatchingMount) {
    std::string device, type;
    Options options;
    // An empty directory name finds no mount even though the table holds /.
    EXPECT_NE(zqpx_utils::get_dir_bdev("", device, type, options), 0);
    // Opening the stream truncates the table, so it now holds only /ws and /var has no containing
    // mount.
    std::ofstream(fakes_.tables.mount_info) << "40 28 253:1 / /ws rw - xfs /dev/vdb rw\n";
    EXPECT_NE(zqpx_utils::get_dir_bdev("/var", device, type, options), 0);
    // Points the fixture at a file that does not exist, so even /ws fails.
    fakes_.tables.mount_info = fakes_.dir.file("missing");
    EXPECT_NE(zqpx_utils::get_dir_bdev("/ws", device, type, options), 0);
}

// The last "/" line of this process's mountinfo, read without libmount.
struct RootMount {
    // vfs_options are the per-mount options before the dash, fs_options the super options after
    // the source.
    std::string device, type, vfs_options, fs_options;
};
// Keeps each whitespace-split line whose mount point w[4] is /; after the lone - come type, source
// and super options. A later match overwrites an earlier one, so the last mount of / is returned,
// and with no match every field stays empty.
RootMount real_root_mount() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    RootMount found;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        auto dash = std::find(w.begin(), w.end(), "-");
        // Skips lines with fewer than six words, another mount point, no separator or fewer than
        // three words after it; the last condition keeps dash + 3 in range.
        if (w.size() < 6 || w[4] != "/" || dash == w.end() || w.end() - dash < 4) continue;
        // Aggregate order is device, type, vfs_options, fs_options, so the source at dash + 2
        // comes before the type at dash + 1.
        found = {*(dash + 2), *(dash + 1), w[5], *(dash + 3)};
    }
    return found;
}

TEST(RealDirBdev, RootOfThisMachine) {
    RootMount root = real_root_mount();
    ASSERT_FALSE(root.type.empty());
    std::string device, type;
    Options options;
    ASSERT_EQ(zqpx_utils::get_dir_bdev("/", device, type, options), 0);
    EXPECT_EQ(device, root.device);
    EXPECT_EQ(type, root.type);
    // Every VFS option shows, and so does each file-system option (libmount
    // drops the repeated rw/ro).
    std::string joined = "," + zqpx_utils::create_file_sys_args(options) + ",";
    for (const std::string& group : {root.vfs_options, root.fs_options}) {
        // tokenize is given a writable nul-terminated copy rather than the string's own storage.
        std::vector<char> buffer(group.begin(), group.end());
        buffer.push_back('\0');
        std::vector<std::string> pieces;
        zqpx_utils::tokenize(buffer.data(), ",", pieces);
        for (const std::string& p : pieces) EXPECT_NE(joined.find("," + p + ","), std::string::npos) << p;
    }
}

// Parent directories are created first, and a newline ends the text as in a sysfs attribute file.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

// The fake sysfs holds a disk with one partition (a subdirectory holding a partition file), a
// queue subdirectory with no partition file, and a zero-sized loop disk. Device 250:1 is mounted
// twice, once as a bind of /sub, and 250:7 has no sysfs entry.
TEST(Blkdev, EnumeratesAFakeSysfsWithPartitionsAndMounts) {
    zqhost::testing::HostFakes fakes;
    fs::path block = fs::path(fakes.dir.path()) / "sys/block";
    write_file(block / "zqfake0/dev", "250:0");
    write_file(block / "zqfake0/size", "2097152");
    write_file(block / "zqfake0/ro", "0");
    write_file(block / "zqfake0/zqfake0p1/partition", "1");
    write_file(block / "zqfake0/zqfake0p1/dev", "250:1");
    write_file(block / "zqfake0/zqfake0p1/size", "2048");
    write_file(block / "zqfake0/zqfake0p1/ro", "1");
    write_file(block / "zqfake0/queue/rotational", "0");  // not a partition
    write_file(block / "zqloop9/dev", "7:9");
    write_file(block / "zqloop9/size", "0");
    write_file(block / "zqloop9/ro", "0");
    // Points enumeration at the fake tree instead of the real /sys.
    fakes.tables.sysfs = (fs::path(fakes.dir.path()) / "sys").string();
    fakes.tables.mount_info = fakes.dir.file("mountinfo");
    std::ofstream(fakes.tables.mount_info) << "40 28 250:1 / /ws/b1 rw - xfs /dev/zqfake0p1 rw\n"
                                              "41 28 250:1 /sub /ws/bind rw - xfs /dev/zqfake0p1 rw\n"
                                              "42 28 250:7 / /ws/other rw - xfs /dev/zqfake0p7 rw\n";

    zqpx_blkdevmgr mgr;
    ASSERT_EQ(mgr.enumerate_blkdevs(false), 0);
    zqpx_blkdev disk, part, loop;
    ASSERT_EQ(mgr.get_blkdev("zqfake0", disk), 0);
    // A device is found by bare name or by its /dev path; queue and the unknown zqfake0p7 are not
    // devices.
    ASSERT_EQ(mgr.get_blkdev("/dev/zqfake0p1", part), 0);
    ASSERT_EQ(mgr.get_blkdev("zqloop9", loop), 0);
    EXPECT_NE(mgr.get_blkdev("queue", part), 0);
    EXPECT_NE(mgr.get_blkdev("zqfake0p7", part), 0);

    EXPECT_EQ(disk.path, "/dev/zqfake0");
    EXPECT_EQ(disk.parent, "");
    // size counts 512-byte sectors: 2097152 × 512 = 1073741824 bytes.
    EXPECT_EQ(disk.size_bytes, 2097152ull * 512);
    EXPECT_FALSE(disk.read_only);
    EXPECT_TRUE(disk.mount_points.empty());

    // Fetched again by bare name because part was passed to the two failing lookups above.
    ASSERT_EQ(mgr.get_blkdev("zqfake0p1", part), 0);
    EXPECT_EQ(part.name, "zqfake0p1");
    EXPECT_EQ(part.parent, "zqfake0");
    // 2048 sectors × 512 = 1048576 bytes; the partition's ro file of 1 makes it read-only while
    // its disk is not.
    EXPECT_EQ(part.size_bytes, 2048ull * 512);
    EXPECT_TRUE(part.read_only);
    // Both mounts of 250:1 are listed in mountinfo line order, while the disk itself has none.
    EXPECT_EQ(part.mount_points, (std::vector<std::string>{"/ws/b1", "/ws/bind"}));

    EXPECT_EQ(loop.size_bytes, 0u);
    EXPECT_TRUE(loop.fs_type.empty());
}

// Enumeration fails when the sysfs root is missing, and a lookup after it finds nothing.
TEST(Blkdev, MissingSysfsFails) {
    zqhost::testing::HostFakes fakes;
    fakes.tables.sysfs = fakes.dir.file("nothing");
    zqpx_blkdevmgr mgr;
    EXPECT_NE(mgr.enumerate_blkdevs(false), 0);
    zqpx_blkdev record;
    EXPECT_NE(mgr.get_blkdev("vda", record), 0);
}

// Every name under the real /sys/block must be known, with path /dev/name and a size equal to its
// sector count times 512.
TEST(RealBlkdev, EveryDeviceOfThisMachineIsListed) {
    zqpx_blkdevmgr mgr;
    ASSERT_EQ(mgr.enumerate_blkdevs(false), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("/sys/block")) names.push_back(e.path().filename().string());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        zqpx_blkdev record;
        ASSERT_EQ(mgr.get_blkdev(name, record), 0) << name;
        EXPECT_EQ(record.path, "/dev/" + name);
        std::ifstream size_file("/sys/block/" + name + "/size");
        unsigned long long sectors = 0;
        size_file >> sectors;
        EXPECT_EQ(record.size_bytes, sectors * 512) << name;
    }
}

// A major number of 0 marks an anonymous device, so the test is skipped when / is not on a block
// device.
TEST(RealBlkdev, RootsDeviceIsFoundFromAnyPathOnIt) {
    struct stat root {};
    ASSERT_EQ(stat("/", &root), 0);
    if (major(root.st_dev) == 0) GTEST_SKIP() << "/ is not on a block device here";
    zqpx_blkdevmgr mgr;
    ASSERT_EQ(mgr.enumerate_blkdevs(false), 0);
    // to_blkdev maps a path to the name of the device holding it; /etc is expected on the same
    // device as /.
    std::string name = mgr.to_blkdev("/");
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(mgr.to_blkdev("/etc"), name);
    struct stat node {};
    // The /dev node may be absent, so it is checked only when stat finds it: it must be a block
    // node whose device number is the one / lives on.
    if (stat(("/dev/" + name).c_str(), &node) == 0) {
        EXPECT_TRUE(S_ISBLK(node.st_mode));
        EXPECT_EQ(node.st_rdev, root.st_dev);
        EXPECT_EQ(mgr.to_blkdev("/dev/" + name), name);
    }
    zqpx_blkdev record;
    ASSERT_EQ(mgr.get_blkdev(name, record), 0);
    EXPECT_NE(std::find(record.mount_points.begin(), record.mount_points.end(), "/"), record.mount_points.end());
    // A path that does not exist maps to an empty name.
    EXPECT_EQ(mgr.to_blkdev("/no/such/path"), "");
}

}  // namespace
