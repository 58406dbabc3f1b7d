// Path operations of the volume connection against the fake libgfapi.
#include <errno.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <fstream>
#include <functional>

#include "gfapi/gfapi_test_support.h"

namespace {

using gfapi_test::EntryOverride;
using gfapi_test::fake_calls_of;
using gfapi_test::GfapiTest;
using gfapi_test::Line;
using gfapi_test::with_entry_removed;

// No extra setup: each test makes its own connections.
class GlfsFsPathsTest : public GfapiTest {};

// One row per member of the single-call family.
struct SingleCall {
    const char* name;  // "glfs_fs::" + name is the tag; "glfs_" + name the libgfapi function
    std::function<int(glfs_fs&)> call;
    std::function<void()> remove_entry;  // nulls the table entry (restored by the test)
    // Level-1 line written before the readiness check and before the libgfapi call.
    const char* trace;
    // Level -1 line written when the fake fails with EIO (errno 5).
    const char* failure;
    const char* expected_call;  // the fake's record of the call
};

// Shared output buffer for the stat rows; its contents are not checked.
struct stat g_st;

// Modes are logged in decimal and recorded by the fake in octal: 0010644 is 4096 + 384 + 32 + 4 =
// 4516, 0750 is 488 and 0600 is 384; the device number is logged in hexadecimal. Access mode 4 is
// R_OK.
std::vector<SingleCall> single_calls() {
    return {
        {"lstat", [](glfs_fs& fs) { return fs.lstat("/d/f", &g_st); }, nullptr, "lstat volume [vol1] path [/d/f]",
         "File [/d/f] lstat failed i_ret [-1] errno [5]", "glfs_lstat /d/f"},
        {"stat", [](glfs_fs& fs) { return fs.stat("/d/f", &g_st); }, nullptr, "stat volume [vol1] path [/d/f]",
         "File [/d/f] stat failed i_ret [-1] errno [5]", "glfs_stat /d/f"},
        {"access", [](glfs_fs& fs) { return fs.access("/d/f", 4); }, nullptr, "access volume [vol1] path [/d/f]",
         "File [/d/f] access check failed i_ret [-1] errno [5]", "glfs_access /d/f 4"},
        {"mknod", [](glfs_fs& fs) { return fs.mknod("/d/n", 0010644, 0x103); }, nullptr,
         "mknod volume [vol1] path [/d/n] mode [4516] devno [0x103]", "File [/d/n] mknod failed i_ret [-1] errno [5]",
         "glfs_mknod /d/n 10644 0x103"},
        {"mkdir", [](glfs_fs& fs) { return fs.mkdir("/d/e", 0750); }, nullptr,
         "mkdir volume [vol1] path [/d/e] mode [488]", "Path [/d/e] mkdir failed i_ret [-1] errno [5]",
         "glfs_mkdir /d/e 750"},
        {"unlink", [](glfs_fs& fs) { return fs.unlink("/d/f"); }, nullptr, "unlink volume [vol1] path [/d/f]",
         "File [/d/f] unlink failed i_ret [-1] errno [5]", "glfs_unlink /d/f"},
        {"rmdir", [](glfs_fs& fs) { return fs.rmdir("/d/empty"); }, nullptr, "rmdir volume [vol1] path [/d/empty]",
         "File [/d/empty] rmdir failed i_ret [-1] errno [5]", "glfs_rmdir /d/empty"},
        {"rename", [](glfs_fs& fs) { return fs.rename("/d/f", "/d/g"); }, nullptr,
         "rename volume [vol1] old_path [/d/f] new_path [/d/g]",
         "Old file name [/d/f] new file name [/d/g] rename failed i_ret [-1] errno [5]", "glfs_rename /d/f /d/g"},
        {"link", [](glfs_fs& fs) { return fs.link("/d/f", "/d/h"); }, nullptr,
         "link volume [vol1] old_path [/d/f] new_path [/d/h]",
         "Old file name [/d/f] new file name [/d/h] link failed i_ret [-1] errno [5]", "glfs_link /d/f /d/h"},
        {"chmod", [](glfs_fs& fs) { return fs.chmod("/d/f", 0600); }, nullptr,
         "chmod volume [vol1] path [/d/f] mode [384] ", "File [/d/f] chmod failed i_ret [-1] errno [5]",
         "glfs_chmod /d/f 600"},
    };
}

// A small tree: /d (dir), /d/f (file), /d/empty (dir).
void make_tree(glfs_fs& fs) {
    // A failed ASSERT here returns from make_tree only; the calling test goes on.
    ASSERT_EQ(fs.mkdir("/d", 0755), 0);
    ASSERT_EQ(fs.mkdir("/d/empty", 0755), 0);
    ASSERT_EQ(fs.create("/d/f", O_CREAT | O_WRONLY, 0644), 0);
}

// Each row gets a fresh connection and tree, so a rename or unlink in one row cannot remove what
// the next row needs.
TEST_F(GlfsFsPathsTest, SingleCallFamily) {
    set_debug_level(1);
    for (const SingleCall& c : single_calls()) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::string("glfs_fs::") + c.name;
        auto fs = ready_connection();
        make_tree(*fs);
        host_.log.clear();

        // Success: 0, the trace line, the call with the caller's arguments.
        int before = fake_gfapi_count((std::string("glfs_") + c.name).c_str());
        // The count goes up by one and the last recorded call carries the caller's arguments
        // unchanged.
        EXPECT_EQ(c.call(*fs), 0);
        EXPECT_EQ(fake_gfapi_count((std::string("glfs_") + c.name).c_str()), before + 1);
        EXPECT_EQ(gfapi_test::fake_calls().back(), c.expected_call);
        EXPECT_EQ(lines(tag), (std::vector<Line>{{1, c.trace}}));

        // Failure: the negative result, errno kept, the failure line.
        host_.log.clear();
        fake_gfapi_fail((std::string("glfs_") + c.name).c_str(), EIO);
        errno = 0;
        // The trace line is still written before the call, then the failure line after it.
        EXPECT_EQ(c.call(*fs), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(lines(tag), (std::vector<Line>{{1, c.trace}, {-1, c.failure}}));

        // Missing entry: the missing-method report, nothing called.
        fake_gfapi_reset();
        with_entry_removed(
            c.name, [&] { EXPECT_ZQ_THROW(c.call(*fs), std::string("glfs_file symbol not found: vol1 ") + c.name); });
        EXPECT_TRUE(host_.log.contains(-1, std::string("Volume [vol1] libgfapi method [") + c.name + "] not found"));
        EXPECT_TRUE(gfapi_test::fake_calls().empty());

        // Not ready: throws before any call.
        auto unready = unready_connection();
        EXPECT_ZQ_THROW(c.call(*unready), "Volume is not ready: vol1");
        EXPECT_EQ(lines(tag), (std::vector<Line>{{1, c.trace}, {-1, "Volume [vol1] is not ready"}}));
        EXPECT_TRUE(gfapi_test::fake_calls().empty());
    }
}

// libgfapi takes C strings, so "/d\0/x" would reach it as "/d", an existing
// directory. Every operation that hands a path to libgfapi refuses a NUL
// byte in it: -1 with errno EINVAL, one line with the NUL shown, and no
// libgfapi call.
TEST_F(GlfsFsPathsTest, PathsHoldingANulByteAreRefusedBeforeLibgfapi) {
    // Length 5 keeps the NUL; libgfapi would see "/d", which make_tree created.
    const std::string cut("/d\0/x", 5);
    const std::string whole = "/d/f";
    struct NulCase {
        const char* name;
        std::function<int(glfs_fs&)> call;
    };
    // rename and link are tried with the NUL in either argument; create and mkdir_r, not in the
    // single-call table, are covered too. Each row's line carries the tag of its own name.
    const NulCase cases[] = {
        {"lstat", [&](glfs_fs& fs) { return fs.lstat(cut, &g_st); }},
        {"stat", [&](glfs_fs& fs) { return fs.stat(cut, &g_st); }},
        {"access", [&](glfs_fs& fs) { return fs.access(cut, 4); }},
        {"mknod", [&](glfs_fs& fs) { return fs.mknod(cut, 0010644, 0); }},
        {"mkdir", [&](glfs_fs& fs) { return fs.mkdir(cut, 0755); }},
        {"unlink", [&](glfs_fs& fs) { return fs.unlink(cut); }},
        {"rmdir", [&](glfs_fs& fs) { return fs.rmdir(cut); }},
        {"rename", [&](glfs_fs& fs) { return fs.rename(cut, whole); }},
        {"rename", [&](glfs_fs& fs) { return fs.rename(whole, cut); }},
        {"link", [&](glfs_fs& fs) { return fs.link(cut, whole); }},
        {"link", [&](glfs_fs& fs) { return fs.link(whole, cut); }},
        {"chmod", [&](glfs_fs& fs) { return fs.chmod(cut, 0600); }},
        {"create", [&](glfs_fs& fs) { return fs.create(cut, O_CREAT | O_WRONLY, 0644); }},
        {"mkdir_r", [&](glfs_fs& fs) { return fs.mkdir_r(cut, 0755); }},
    };
    for (const NulCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto fs = ready_connection();
        make_tree(*fs);
        host_.log.clear();
        // make_tree already made calls, so the count is compared with its value before the
        // operation.
        const size_t calls_before = gfapi_test::fake_calls().size();
        errno = 0;
        EXPECT_EQ(c.call(*fs), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(lines(std::string("glfs_fs::") + c.name),
                  (std::vector<Line>{{-1, "Path [/d\\0/x] refused: a NUL byte would cut it short"}}));
        EXPECT_EQ(gfapi_test::fake_calls().size(), calls_before);
    }
}

TEST_F(GlfsFsPathsTest, StatOfAMissingPathReturnsTheLibgfapiResult) {
    auto fs = ready_connection();
    struct stat st;
    errno = 0;
    // The result and errno come straight from libgfapi; ENOENT is errno 2 in the line.
    EXPECT_EQ(fs->stat("/missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(host_.log.contains(-1, "File [/missing] stat failed i_ret [-1] errno [2]"));
}

TEST_F(GlfsFsPathsTest, OperationsReallyChangeTheVolume) {
    auto fs = ready_connection();
    struct stat st;
    // A relative path is taken from the volume root, so "a/b" creates /a and /a/b.
    ASSERT_EQ(fs->mkdir_r("a/b", 0755), 0);
    ASSERT_EQ(fs->create("/a/b/f", O_CREAT | O_RDWR, 0644), 0);
    ASSERT_EQ(fs->link("/a/b/f", "/a/b/g"), 0);
    ASSERT_EQ(fs->stat("/a/b/g", &st), 0);
    // The hard link gives the file a second name, so the link count is 2.
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(fs->rename("/a/b/g", "/a/h"), 0);
    ASSERT_EQ(fs->chmod("/a/h", 0600), 0);
    ASSERT_EQ(fs->lstat("/a/h", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // /a/b still holds f, so rmdir fails with ENOTEMPTY and errno is left set by it.
    EXPECT_EQ(fs->rmdir("/a/b"), -1);  // not empty
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_EQ(fs->unlink("/a/b/f"), 0);
    ASSERT_EQ(fs->unlink("/a/h"), 0);
    ASSERT_EQ(fs->rmdir("/a/b"), 0);
    EXPECT_EQ(fs->access("/a/b", F_OK), -1);
    EXPECT_EQ(fs->access("/a", F_OK), 0);
}

TEST_F(GlfsFsPathsTest, CreateClosesTheNewHandle) {
    auto fs = ready_connection();
    // create opens with glfs_creat (66 is O_CREAT|O_RDWR, 644 the mode in octal) and closes the
    // handle at once.
    EXPECT_EQ(fs->create("/f", O_CREAT | O_RDWR, 0644), 0);
    EXPECT_EQ(fake_calls_of({"glfs_creat", "glfs_close"}),
              (std::vector<std::string>{"glfs_creat /f 66 644", "glfs_close"}));
    EXPECT_EQ(fake_calls_of({"glfs_creat"}).size(), 1u);

    {
        EntryOverride<lgf_close_t> no_close(lgf_fops.glfs_close);
        const int open_before = fake_gfapi_open_fds();
        EXPECT_EQ(fs->create("/g", O_CREAT | O_RDWR, 0644), 0);
        // Without a close entry the new handle is never closed, so one more descriptor stays open
        // in the fake.
        EXPECT_EQ(fake_gfapi_open_fds(), open_before + 1);  // left open without a close entry
    }

    fake_gfapi_fail("glfs_creat", EACCES);
    errno = 0;
    EXPECT_EQ(fs->create("/h", O_CREAT | O_RDWR, 0644), -1);
    EXPECT_EQ(errno, EACCES);
    // EACCES is errno 13 in the line.
    EXPECT_EQ(lines("glfs_fs::create"), (std::vector<Line>{{-1, "Failed to create file [/h] errno [13]"}}));

    EntryOverride<lgf_creat_t> no_creat(lgf_fops.glfs_creat);
    // A missing creat entry throws rather than returning -1; so does a connection that is not
    // ready.
    EXPECT_ZQ_THROW(fs->create("/h", O_CREAT, 0644), "glfs_file symbol not found: vol1 creat");
    auto unready = unready_connection();
    EXPECT_ZQ_THROW(unready->create("/h", O_CREAT, 0644), "Volume is not ready: vol1");
}

struct MkdirCase {
    const char* path;
    // Directories made with mkdir before the walk; existing_files are made with create.
    std::vector<std::string> existing_dirs;  // made before
    std::vector<std::string> existing_files;
    int result;
    // Only glfs_stat and glfs_mkdir are listed, since the walk makes only these calls.
    std::vector<std::string> calls;  // glfs_stat / glfs_mkdir, in order
};

class GlfsFsMkdirR : public GfapiTest, public ::testing::WithParamInterface<MkdirCase> {};

TEST_P(GlfsFsMkdirR, WalksThePathComponentByComponent) {
    const MkdirCase& c = GetParam();
    auto fs = ready_connection();
    for (const auto& d : c.existing_dirs) ASSERT_EQ(fs->mkdir(d, 0700), 0);
    for (const auto& f : c.existing_files) ASSERT_EQ(fs->create(f, O_CREAT | O_WRONLY, 0644), 0);
    // Setup calls are skipped so that only the walk's calls are compared.
    size_t skip = gfapi_test::fake_calls().size();

    // 493 is 0755, recorded by the fake as "755".
    EXPECT_EQ(fs->mkdir_r(c.path, 493), c.result);
    // Only the calls made by mkdir_r itself.
    auto every = gfapi_test::fake_calls();
    // The cast to long keeps the iterator arithmetic signed.
    std::vector<std::string> walk(every.begin() + static_cast<long>(skip), every.end());
    EXPECT_EQ(walk, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlfsFsMkdirR,
    ::testing::Values(
        MkdirCase{"x/y/z",
                  {},
                  {},
                  0,
                  {"glfs_stat /x", "glfs_mkdir /x 755", "glfs_stat /x/y", "glfs_mkdir /x/y 755", "glfs_stat /x/y/z",
                   "glfs_mkdir /x/y/z 755"}},
        MkdirCase{"x/y", {"/x"}, {}, 0, {"glfs_stat /x", "glfs_stat /x/y", "glfs_mkdir /x/y 755"}},
        // An absolute path examines "/" first and then "//"-prefixed paths.
        MkdirCase{"/a/b",
                  {},
                  {},
                  0,
                  {"glfs_stat /", "glfs_stat //a", "glfs_mkdir //a 755", "glfs_stat //a/b", "glfs_mkdir //a/b 755"}},
        // An empty component inside adds a "/"; a trailing "/" adds nothing.
        MkdirCase{"a//b/", {"/a"}, {}, 0, {"glfs_stat /a", "glfs_stat /a/", "glfs_stat /a//b", "glfs_mkdir /a//b 755"}},
        MkdirCase{"", {}, {}, 0, {}},
        // A file where a directory is needed: -1, nothing created below it.
        MkdirCase{"a/b/c", {}, {"/a"}, -1, {"glfs_stat /a"}}));

// Level 1 shows the walk's trace lines: each subpath is announced, then found or created.
TEST_F(GlfsFsPathsTest, MkdirRLinesAndFailures) {
    set_debug_level(1);
    auto fs = ready_connection();
    ASSERT_EQ(fs->mkdir("/x", 0755), 0);
    host_.log.clear();
    EXPECT_EQ(fs->mkdir_r("x/y", 493), 0);
    EXPECT_EQ(lines("glfs_fs::mkdir_r"), (std::vector<Line>{{1, "mkdir_r volume [vol1] path [x/y] mode [493]"},
                                                            {1, "Will process the subpath [/x] on gluster volume."},
                                                            {1, "Found directory [/x] on gluster volume."},
                                                            {1, "Will process the subpath [/x/y] on gluster volume."},
                                                            {1, "Will create directory [/x/y] on gluster volume."}}));
    struct stat st;
    ASSERT_EQ(fs->stat("/x/y", &st), 0);
    // mkdir_r's mode 493 reaches the new directory: 0755 is 493.
    EXPECT_EQ(st.st_mode & 07777, 493u);

    host_.log.clear();
    ASSERT_EQ(fs->create("/file", O_CREAT | O_WRONLY, 0644), 0);
    // /file is not a directory, so the walk stops at it and returns -1 with one line.
    EXPECT_EQ(fs->mkdir_r("file/sub", 493), -1);
    EXPECT_TRUE(host_.log.contains(-1, "Path [/file] on gluster volume is not a directory."));

    fake_gfapi_fail("glfs_mkdir", EROFS);
    errno = 0;
    // The walk stops at the first mkdir, /new; EROFS is errno 30 in the line and stays in errno.
    EXPECT_EQ(fs->mkdir_r("new/dir", 493), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_TRUE(host_.log.contains(-1, "Path [/new] mkdir failed i_ret [-1] errno [30]"));

    {
        EntryOverride<lgf_mkdir_t> no_mkdir(lgf_fops.glfs_mkdir);
        // A missing mkdir or stat entry throws with that method's name.
        EXPECT_ZQ_THROW(fs->mkdir_r("a", 493), "glfs_file symbol not found: vol1 mkdir");
    }
    {
        EntryOverride<lgf_stat_t> no_stat(lgf_fops.glfs_stat);
        EXPECT_ZQ_THROW(fs->mkdir_r("a", 493), "glfs_file symbol not found: vol1 stat");
    }
    auto unready = unready_connection();
    EXPECT_ZQ_THROW(unready->mkdir_r("a", 493), "Volume is not ready: vol1");
}

class GlfsFsStatfs : public GfapiTest {
protected:
    // Writes text to a file in the test directory and makes the host read it as the mount table.
    void write_mtab(const std::string& text) {
        std::string path = host_.dir.path() + "/mtab";
        std::ofstream(path) << text;
        host_.tables.mount_table = path;
    }
};

// The tmpfs line is skipped with no log line, vol10 at /proc is logged and rejected, vol1 at /sys
// is used, and the last line is never read; SYSFS_MAGIC shows that /sys is the mount statfs
// reached.
TEST_F(GlfsFsStatfs, UsesTheFirstMatchingFuseMount) {
    set_debug_level(1);
    // /proc and /sys stand in for two mounts: their file-system types tell
    // which one was asked.
    write_mtab(
        "srv:/vol1 /dev/shm tmpfs rw 0 0\n"
        "srv:/vol10 /proc fuse.glusterfs rw,relatime 0 0\n"
        "srv:/vol1 /sys fuse.glusterfs rw,relatime,user_id=0 0 0\n"
        "srv:/vol1 / fuse.glusterfs rw 0 0\n");
    auto fs = ready_connection();
    struct statfs st;
    EXPECT_EQ(fs->statfs("/any/path", &st), 0);
    EXPECT_EQ(static_cast<unsigned long>(st.f_type), static_cast<unsigned long>(SYSFS_MAGIC));
    EXPECT_EQ(lines("glfs_fs::statfs"),
              (std::vector<Line>{
                  {1, "statfs volume [vol1] path [/any/path]"},
                  {1,
                   "Gluster volume [vol10] currently mounted at [/proc] file system [fuse.glusterfs] arguments "
                   "[rw,relatime]"},
                  {1, "Gluster volume [vol10] differs from glfs_fs gluster volume [vol1]"},
                  {1,
                   "Gluster volume [vol1] currently mounted at [/sys] file system [fuse.glusterfs] arguments "
                   "[rw,relatime,user_id=0]"},
                  {1, "Gluster volume [vol1] found matching glfs_fs gluster volume [vol1]"},
              }));
    // statfs is answered from the mount, not through libgfapi.
    EXPECT_TRUE(gfapi_test::fake_calls().empty());  // no libgfapi call at all
}

TEST_F(GlfsFsStatfs, NoMatchingMountOrAFailingStatfs) {
    // Neither line is a fuse.glusterfs mount of vol1, so no mount path is found and -1 is
    // returned.
    write_mtab("srv:/vol10 /proc fuse.glusterfs rw 0 0\nsrv:/vol1 /dev/shm tmpfs rw 0 0\n");
    auto fs = ready_connection();
    struct statfs st;
    EXPECT_EQ(fs->statfs("/p", &st), -1);
    EXPECT_EQ(lines("glfs_fs::statfs"), (std::vector<Line>{{-1, "File [/p] failed to detect gluster mount path"}}));

    host_.log.clear();
    std::string gone = host_.dir.path() + "/gone";
    write_mtab("srv:/vol1 " + gone + " fuse.glusterfs rw 0 0\n");
    // The mount matches but its path does not exist, so statfs on it fails and -1 is returned.
    EXPECT_EQ(fs->statfs("/p", &st), -1);
    EXPECT_EQ(lines("glfs_fs::statfs"), (std::vector<Line>{{-1, "Mount path [" + gone + "] statfs failed"}}));

    auto unready = unready_connection();
    EXPECT_ZQ_THROW(unready->statfs("/p", &st), "Volume is not ready: vol1");
}

}  // namespace
