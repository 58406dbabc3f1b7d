// The file-system steps of a daemon-directory restore on real files: what
// is read from the staged tree, what moves between the live and the staged
// directory, and what is removed, never across a mount point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "glfs_admin_restore_dir.h"
#include "private_root.h"
#include "support/gluster10.h"
#include "zqhost/testing/fakes.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::pair<dev_t, ino_t> inode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

// Each entry below `dir` with its inode: moved, not copied, means the same.
std::map<std::string, std::pair<dev_t, ino_t>> inodes_below(const std::string& dir) {
    std::map<std::string, std::pair<dev_t, ino_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[e.path().lexically_relative(dir).string()] = inode_of(e.path().string());
    return out;
}

// read_small_file returns 1 with the file's bytes, 0 for a path that does not exist, and -1 with a
// reason for anything it refuses. Each case is timed: opening a fifo for reading with no writer
// blocks, and /dev/zero never ends, so staying under five seconds shows the function neither waits
// on an open nor reads without bound.
TEST(RestoreDir, ReadSmallFileReadsOnlySmallRegularFilesAndNeverWaits) {
    zqhost::testing::TempDir tmp;
    const std::string dir = tmp.path();
    std::ofstream(dir + "/info") << "type=2\nvolume-id=x\n";
    // 71680 bytes is expected to be refused as not small, so whatever size limit read_small_file
    // keeps lies below this.
    std::ofstream(dir + "/big") << std::string(70 * 1024, 'x');
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // Both links fail at open with the ELOOP text, even the one to a regular file beside it: that
    // is the error open gives when it is asked not to follow a final symbolic link.
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    ASSERT_EQ(::symlink("info", (dir + "/link").c_str()), 0);
    fs::create_directory(dir + "/dir");
    // result is 1, 0 or -1; bytes_or_why holds the expected bytes on 1 and the expected reason
    // otherwise, so for a missing file the reason must stay empty.
    struct Case {
        std::string path;
        int result;
        std::string bytes_or_why;
    } cases[] = {
        {dir + "/info", 1, "type=2\nvolume-id=x\n"},
        {dir + "/missing", 0, ""},
        {dir + "/fifo", -1, "[" + dir + "/fifo] is not a small regular file"},
        {dir + "/zero", -1, "cannot open [" + dir + "/zero]: Too many levels of symbolic links"},
        {dir + "/link", -1, "cannot open [" + dir + "/link]: Too many levels of symbolic links"},
        {"/dev/zero", -1, "[/dev/zero] is not a small regular file"},
        {dir + "/dir", -1, "[" + dir + "/dir] is not a small regular file"},
        {dir + "/big", -1, "[" + dir + "/big] is not a small regular file"},
    };
    for (const auto& c : cases) {
        std::string bytes;
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(glfs_admin_restore::read_small_file(c.path, bytes, why), c.result) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
        // Only one of the two outputs is checked per case, chosen by the expected result.
        EXPECT_EQ(c.result == 1 ? bytes : why, c.bytes_or_why) << c.path;
    }
}

// What the live directory holds and the staged one lacks moves over by
// rename, recursively where both hold a directory; back again, the live
// directory is as it was, inode for inode.
TEST(RestoreDir, MissingEntriesMoveOverAndBack) {
    // live holds vols/v and vols/other, staged only vols/v: vols/v exists on both sides and must
    // be entered, while vols/other moves whole and is listed once, without its contents.
    zqhost::testing::TempDir tmp;
    const std::string live = tmp.file("live");
    const std::string staged = tmp.file("staged");
    fs::create_directories(live + "/vols/other/bricks");
    fs::create_directories(live + "/vols/v");
    fs::create_directories(staged + "/vols/v");
    std::ofstream(live + "/options") << "live options\n";
    // glusterd.info exists in both trees, so the staged copy must stay and the live one must not
    // move.
    std::ofstream(live + "/glusterd.info") << "UUID=live\n";
    std::ofstream(staged + "/glusterd.info") << "UUID=staged\n";
    std::ofstream(live + "/vols/v/info") << "live info\n";
    std::ofstream(staged + "/vols/v/info") << "staged info\n";
    std::ofstream(live + "/vols/v/snapd.info") << "live snapd\n";
    std::ofstream(live + "/vols/other/info") << "other\n";
    // A hard link to options inside vols/other: after the move both names must still share the
    // original inode, which a copy could not give.
    ASSERT_EQ(::link((live + "/options").c_str(), (live + "/vols/other/options-link").c_str()), 0);
    // A relative symbolic link must move as a link, its target text unchanged and not followed.
    ASSERT_EQ(::symlink("vols/other", (live + "/other").c_str()), 0);
    // The fifo is expected to stay in live, to be absent from staged and to be absent from the
    // moved list.
    ASSERT_EQ(::mkfifo((live + "/glusterd.socket-ish").c_str(), 0600), 0);
    // Snapshots of both trees taken before any move, so move_back can be checked inode for inode.
    const auto live_before = inodes_below(live);
    const auto staged_before = inodes_below(staged);

    Strings moved;
    std::string why;
    // moved receives paths relative to the tree with a leading slash, such as
    // "/vols/v/snapd.info", naming only the top-most entry that moved.
    ASSERT_TRUE(glfs_admin_restore::move_missing(live, staged, moved, why)) << why;
    // The order of moved is not part of what is checked, so it is sorted first.
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (Strings{"/options", "/other", "/vols/other", "/vols/v/snapd.info"}));
    EXPECT_EQ(gluster10::read_file(staged + "/glusterd.info"), "UUID=staged\n");
    EXPECT_EQ(gluster10::read_file(staged + "/vols/v/info"), "staged info\n");
    EXPECT_EQ(inode_of(staged + "/options"), live_before.at("options"));
    EXPECT_EQ(inode_of(staged + "/vols/other/options-link"), live_before.at("options"));
    EXPECT_EQ(fs::read_symlink(staged + "/other"), "vols/other");
    EXPECT_TRUE(fs::is_fifo(live + "/glusterd.socket-ish"));
    EXPECT_FALSE(fs::exists(staged + "/glusterd.socket-ish"));

    // When every entry goes back, move_back empties the list.
    ASSERT_TRUE(glfs_admin_restore::move_back(live, staged, moved, why)) << why;
    EXPECT_EQ(moved, Strings{});
    // Equal maps mean the same entries are back at the same relative paths with the same inodes,
    // and staged holds exactly what it held before.
    EXPECT_EQ(inodes_below(live), live_before);
    EXPECT_EQ(inodes_below(staged), staged_before);
}

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

// A brick kept in the daemon directory whose (empty) directory the archive
// also holds: the staged directory gains the live one's attributes it
// lacks, so the brick keeps its volume id; one it has stays as it is.
TEST(RestoreDir, ADirectoryBothHoldGainsTheLiveAttributesItLacks) {
    zqhost::testing::TempDir tmp;
    const std::string live = tmp.file("live");
    const std::string staged = tmp.file("staged");
    // ss_brick exists on both sides, so it stays in staged and only its contents that staged
    // lacks, .glusterfs and data, move.
    fs::create_directories(live + "/ss_brick/.glusterfs");
    fs::create_directories(staged + "/ss_brick");
    std::ofstream(live + "/ss_brick/data") << "brick data\n";
    const std::string id("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    const auto set = [](const std::string& path, const char* name, const std::string& value) {
        return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
    };
    // Setting a trusted.* attribute needs CAP_SYS_ADMIN and a file system that stores it; without
    // either, the test is skipped rather than failed.
    if (!set(live + "/ss_brick", "trusted.glusterfs.volume-id", id))
        GTEST_SKIP() << "trusted.* attributes need root and a file system that keeps them";
    // The same user attribute with different values on each side: the staged value must win.
    ASSERT_TRUE(set(live + "/ss_brick", "user.zq.both", "live"));
    ASSERT_TRUE(set(staged + "/ss_brick", "user.zq.both", "staged"));

    Strings moved;
    std::string why;
    ASSERT_TRUE(glfs_admin_restore::move_missing(live, staged, moved, why)) << why;
    std::sort(moved.begin(), moved.end());
    // ss_brick itself is not listed, since it did not move; only its attributes were added.
    EXPECT_EQ(moved, (Strings{"/ss_brick/.glusterfs", "/ss_brick/data"}));
    EXPECT_EQ(attribute(staged + "/ss_brick", "trusted.glusterfs.volume-id"), id);
    EXPECT_EQ(attribute(staged + "/ss_brick", "user.zq.both"), "staged");
}

// An entry that cannot go back stays listed, and the rest still goes back.
TEST(RestoreDir, MoveBackKeepsWhatCannotGoBack) {
    zqhost::testing::TempDir tmp;
    const std::string live = tmp.file("live");
    const std::string staged = tmp.file("staged");
    fs::create_directories(live);
    fs::create_directories(staged);
    std::ofstream(live + "/a") << "a\n";
    std::ofstream(live + "/b") << "b\n";
    Strings moved;
    std::string why;
    ASSERT_TRUE(glfs_admin_restore::move_missing(live, staged, moved, why)) << why;
    // A new file now occupies live/a, so moving staged/a back would have to replace it.
    std::ofstream(live + "/a") << "new a in its place\n";  // never overwritten
    // move_back fails instead of overwriting, reporting EEXIST, and still moves /b back.
    EXPECT_FALSE(glfs_admin_restore::move_back(live, staged, moved, why));
    // Only the entry that could not go back remains listed; /b left the list when it moved.
    EXPECT_EQ(moved, Strings{"/a"});
    // Matched with find, since why may hold more text than this one message.
    EXPECT_NE(why.find("cannot move [" + staged + "/a] back to [" + live + "/a]: File exists"), std::string::npos)
        << why;
    EXPECT_EQ(gluster10::read_file(live + "/b"), "b\n");
    EXPECT_EQ(gluster10::read_file(live + "/a"), "new a in its place\n");
    EXPECT_EQ(gluster10::read_file(staged + "/a"), "a\n");
}

// A mount point below the tree is found (another file system or a bind
// mount of the same one), and removing the tree leaves it and what it
// holds, with the directories above it.
TEST(RestoreDir, MountPointsAreFoundAndNeverRemovedAcross) {
    // ran_in_private_root returns false when the lambda could not be run, and the test is then
    // skipped at the end rather than failed.
    const bool ran = private_root::ran_in_private_root({"/var/lib/glusterd", "/var/lib/outside"}, [] {
        const std::string dir = "/var/lib/glusterd";
        std::string where;
        std::string why;
        ASSERT_TRUE(private_root::make_dirs(dir + "/ss_brick"));
        ASSERT_TRUE(private_root::make_dirs(dir + "/vols/v/bind"));
        ASSERT_TRUE(private_root::make_dirs(dir + "/peers"));
        std::ofstream(dir + "/vols/v/info") << "info\n";
        std::ofstream(dir + "/peers/p") << "peer\n";
        // With nothing mounted below the tree, find_mount_point returns 0.
        EXPECT_EQ(glfs_admin_restore::find_mount_point(dir, where, why), 0) << why;

        // A tmpfs on ss_brick is a different file system from its parent.
        ASSERT_EQ(::mount("ss", (dir + "/ss_brick").c_str(), "tmpfs", 0, "mode=0755"), 0);
        std::ofstream(dir + "/ss_brick/data") << "brick data\n";
        EXPECT_EQ(glfs_admin_restore::find_mount_point(dir, where, why), 1);
        EXPECT_EQ(where, dir + "/ss_brick");
        // Unmounted again so that the next lookup can only find the bind mount.
        ASSERT_EQ(::umount((dir + "/ss_brick").c_str()), 0);

        // A bind mount of a directory of the same file system.
        std::ofstream("/var/lib/outside/p") << "outside\n";
        // The bind mount is of a directory on the same file system, so its device number matches
        // its parent's, and finding it cannot rest on comparing device numbers alone.
        ASSERT_EQ(::mount("/var/lib/outside", (dir + "/vols/v/bind").c_str(), nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(glfs_admin_restore::find_mount_point(dir, where, why), 1);
        EXPECT_EQ(where, dir + "/vols/v/bind");
        // Both mount points are now in place for remove_tree.
        ASSERT_EQ(::mount("ss", (dir + "/ss_brick").c_str(), "tmpfs", 0, "mode=0755"), 0);
        std::ofstream(dir + "/ss_brick/data") << "brick data\n";

        // remove_tree returns false because mount points stay, yet it removes everything else it
        // can: vols/v/info and the whole peers directory go, while each mount point, its contents
        // and the directories above it remain.
        EXPECT_FALSE(glfs_admin_restore::remove_tree(dir, why));
        EXPECT_NE(why.find("is a mount point: left in place"), std::string::npos) << why;
        EXPECT_EQ(gluster10::read_file(dir + "/ss_brick/data"), "brick data\n");
        EXPECT_EQ(gluster10::read_file("/var/lib/outside/p"), "outside\n");
        EXPECT_FALSE(fs::exists(dir + "/vols/v/info"));
        EXPECT_FALSE(fs::exists(dir + "/peers"));
        EXPECT_TRUE(fs::exists(dir + "/vols/v/bind"));

        // A mount point itself is not removed at all.
        EXPECT_FALSE(glfs_admin_restore::remove_tree(dir + "/ss_brick", why));
        EXPECT_EQ(why, "[" + dir + "/ss_brick] is a mount point: left in place");
        EXPECT_EQ(gluster10::read_file(dir + "/ss_brick/data"), "brick data\n");
    });
    if (!ran) GTEST_SKIP() << private_root::kNoPrivateRoot;
}

// A mount point met while moving stops the moves; what moved goes back.
TEST(RestoreDir, MovesStopAtAMountPoint) {
    // Created beforehand: live/vols/v, which becomes a mount point, and staged/vols, so vols
    // exists on both sides and is entered while vols/v would have to move.
    const bool ran = private_root::ran_in_private_root({"/var/lib/glusterd/vols/v", "/var/lib/staged/vols"}, [] {
        const std::string live = "/var/lib/glusterd";
        const std::string staged = "/var/lib/staged";
        // Whether or not a-options moved before the stop, after move_back it must be back in live.
        std::ofstream(live + "/a-options") << "options\n";
        ASSERT_EQ(::mount("v", (live + "/vols/v").c_str(), "tmpfs", 0, "mode=0755"), 0);
        std::ofstream(live + "/vols/v/info") << "on its own file system\n";
        Strings moved;
        std::string why;
        // Meeting the mount point stops move_missing with false and this exact reason; the tmpfs
        // contents stay where they are.
        EXPECT_FALSE(glfs_admin_restore::move_missing(live, staged, moved, why));
        EXPECT_EQ(why, "[/var/lib/glusterd/vols/v] is a mount point");
        EXPECT_EQ(gluster10::read_file(live + "/vols/v/info"), "on its own file system\n");
        // move_back is given whatever moved did receive and must return all of it.
        EXPECT_TRUE(glfs_admin_restore::move_back(live, staged, moved, why)) << why;
        EXPECT_EQ(gluster10::read_file(live + "/a-options"), "options\n");
    });
    if (!ran) GTEST_SKIP() << private_root::kNoPrivateRoot;
}

// The staging directory goes with its object unless it was kept.
TEST(RestoreDir, StagingDirectoryIsRemovedUnlessKept) {
    zqhost::testing::TempDir tmp;
    const std::string dir = tmp.file("glusterd");
    fs::create_directories(dir);
    std::string why;
    std::string removed;
    std::string kept;
    {
        // When staged goes out of scope its directory is removed, even with vols/v made inside it.
        glfs_admin_restore::staging_dir staged;
        ASSERT_TRUE(staged.make_beside(dir, why)) << why;
        removed = staged.path();
        fs::create_directories(removed + "/vols/v");
    }
    {
        glfs_admin_restore::staging_dir staged;
        ASSERT_TRUE(staged.make_beside(dir, why)) << why;
        kept = staged.path();
        std::ofstream(kept + "/glusterd.info") << "previous\n";
        // keep() stops the destructor from removing the directory and what it holds.
        staged.keep();
    }
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_EQ(gluster10::read_file(kept + "/glusterd.info"), "previous\n");
}

}  // namespace
