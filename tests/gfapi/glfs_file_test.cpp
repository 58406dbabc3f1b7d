// The file handle against the fake libgfapi.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "gfapi/gfapi_test_support.h"

namespace {

using gfapi_test::EntryOverride;
using gfapi_test::fake_calls_of;
using gfapi_test::GfapiTest;
using gfapi_test::Line;
using gfapi_test::with_entry_removed;

// Each test starts with a ready connection in fs_, and file() builds a glfs_file on it through
// allocf, handing ownership to a unique_ptr so the file is deleted with the test's local.
class GlfsFileTest : public GfapiTest {
protected:
    void SetUp() override {
        GfapiTest::SetUp();
        fs_ = ready_connection();
    }
    // Files from file() are locals of the test body and are already gone here, so the connection
    // is destroyed with no live file on it, and before the base fixture's own teardown runs.
    void TearDown() override {
        fs_.reset();
        GfapiTest::TearDown();
    }
    std::unique_ptr<glfs_file> file() { return std::unique_ptr<glfs_file>(fs_->allocf()); }

    std::unique_ptr<glfs_fs> fs_;
};

// On Linux 66 is O_CREAT|O_RDWR and 420 is 0644 written in decimal; the fake records the mode in
// octal, so "644". Only the call carrying O_CREAT goes to glfs_creat, and flags 2 (O_RDWR alone)
// go to glfs_open.
TEST_F(GlfsFileTest, OpenGoesToCreatOnlyWithOCreat) {
    const int open_before = fake_gfapi_open_fds();
    auto f = file();
    EXPECT_EQ(f->open("/f", 66, 420), 0);
    EXPECT_EQ(f->close(), 0);
    EXPECT_EQ(f->open("/f", 2, 420), 0);  // the mode is dropped
    EXPECT_EQ(f->close(), 0);
    EXPECT_EQ(fake_calls_of({"glfs_creat", "glfs_open"}),
              (std::vector<std::string>{"glfs_creat /f 66 644", "glfs_open /f 2"}));
    // Both closes released their descriptors, so the fake's open count is back where it started.
    EXPECT_EQ(fake_gfapi_open_fds(), open_before);
}

// "/a\0/x" would reach libgfapi as "/a": refused before any libgfapi call,
// also when it replaces a file that was open.
TEST_F(GlfsFileTest, PathHoldingANulByteIsRefused) {
    auto f = file();
    // A file is opened first so that the refused open can be seen to close it: open_before counts
    // this descriptor.
    ASSERT_EQ(f->open("/a", O_CREAT | O_RDWR, 0644), 0);
    const int open_before = fake_gfapi_open_fds();
    // Clears the fake's call record so the emptiness check below sees only what the refused opens
    // did.
    fake_gfapi_reset();
    // Both routes are checked: with O_CREAT (the creat path) and without it (the open path).
    for (unsigned int flags : {O_CREAT | O_RDWR, O_RDWR}) {
        host_.log.clear();
        errno = 0;
        // The length 5 keeps the NUL inside the string; a plain literal would stop at "/a". The
        // logged path shows the NUL as the two characters \0.
        EXPECT_EQ(f->open(std::string("/a\0/x", 5), flags, 0644), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(lines("glfs_file::open"),
                  (std::vector<Line>{{-1, "File [/a\\0/x] refused: a NUL byte would cut it short"}}));
    }
    EXPECT_TRUE(fake_calls_of({"glfs_creat", "glfs_open"}).empty());
    // Only the first pass had a file to close; the second pass finds nothing open.
    EXPECT_EQ(fake_gfapi_open_fds(), open_before - 1);  // the earlier file was closed
}

TEST_F(GlfsFileTest, WriteSeekReadRoundTrip) {
    // Level 1 makes the trace lines checked below reach the captured log.
    set_debug_level(1);
    auto f = file();
    ASSERT_EQ(f->open("/data", O_CREAT | O_RDWR, 0644), 0);
    char text[] = "hello, volume";
    // "hello, volume" is 13 characters, so all 13 are written from offset 0.
    EXPECT_EQ(f->write(text, 13), 13);
    EXPECT_EQ(f->seek(7, SEEK_SET), 7);
    char buf[32] = {};
    // From offset 7 only "volume", 6 bytes, is left, although 32 were asked for; buf was zeroed,
    // so it reads as a C string.
    EXPECT_EQ(f->read(buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "volume");
    EXPECT_EQ(f->read(buf, sizeof buf), 0);  // end of file is a success
    EXPECT_TRUE(host_.log.contains(1, "Read File [/data] ret [0]"));
    EXPECT_TRUE(host_.log.contains(1, "Write File [/data] ret [13]"));
    EXPECT_TRUE(host_.log.contains(1, "Seek File [/data] offset [7] whence [0]"));
    EXPECT_EQ(fake_calls_of({"glfs_read", "glfs_write"}),
              (std::vector<std::string>{"glfs_write 13 0", "glfs_read 32 0", "glfs_read 32 0"}));

    // Truncating to 5 keeps "hello"; zerofill of 4 bytes at offset 8 then grows the file to 8 + 4
    // = 12, and bytes 5 to 11 all read back as zero.
    EXPECT_EQ(f->ftruncate(5), 0);
    EXPECT_EQ(f->zerofill(8, 4), 0);
    struct stat st;
    EXPECT_EQ(f->fstat(&st), 0);
    EXPECT_EQ(st.st_size, 12);
    EXPECT_EQ(f->fsync(), 0);
    EXPECT_EQ(f->seek(0, SEEK_SET), 0);
    EXPECT_EQ(f->read(buf, sizeof buf), 12);
    EXPECT_EQ(std::memcmp(buf, "hello\0\0\0\0\0\0\0", 12), 0);
    // The GlusterFS 10 forms get null pre/post stat pointers.
    EXPECT_EQ(fake_calls_of({"glfs_ftruncate", "glfs_fsync", "glfs_zerofill"}),
              (std::vector<std::string>{"glfs_ftruncate 5 null null", "glfs_zerofill 8 4", "glfs_fsync null null"}));
}

// One row per descriptor operation.
struct DescriptorOp {
    const char* method;    // name in the missing-method report
    const char* function;  // libgfapi function
    // Runs the operation on an open file and returns its result widened to long, so read/write
    // sizes and int results share one column.
    std::function<long(glfs_file&)> call;
    const char* failure;      // failure line with errno 5 (EIO)
    const char* first_trace;  // level-1 line written before the readiness check, or null
};

// Shared buffers let the table's lambdas stay captureless; their contents are never checked.
char g_buf[16];
struct stat g_st;

// Every failure line names /f and errno 5 because the test opens /f and makes the fake fail with
// EIO.
std::vector<DescriptorOp> descriptor_ops() {
    return {
        {"read", "glfs_read", [](glfs_file& f) { return f.read(g_buf, 4); },
         "Failed to read data from file [/f] ret [-1] error [5]", nullptr},
        {"write", "glfs_write", [](glfs_file& f) { return f.write(g_buf, 4); },
         "Failed to write data to file [/f] ret [-1] error [5]", nullptr},
        {"lseek", "glfs_lseek", [](glfs_file& f) { return f.seek(3, SEEK_CUR); },
         "File [/f] offset [3] whence [1] seek failed o_ret [-1] errno [5]", "Seek File [/f] offset [3] whence [1]"},
        {"ftruncate", "glfs_ftruncate", [](glfs_file& f) { return f.ftruncate(9); },
         "File [/f] ftruncate to length [9] failed i_ret [-1] errno [5]", "Ftruncate File [/f] size [9]"},
        {"fstat", "glfs_fstat", [](glfs_file& f) { return f.fstat(&g_st); },
         "File [/f] fstat failed i_ret [-1] errno [5]", "Fstat File [/f]"},
        {"zerofill", "glfs_zerofill", [](glfs_file& f) { return f.zerofill(0, 8); },
         "File [/f] glfs_zerofill failed i_ret [-1] errno [5]", "Zerofill File [/f]"},
        {"fsync", "glfs_fsync", [](glfs_file& f) { return f.fsync(); },
         "File [/f] glfs_fsync failed i_ret [-1] errno [5]", "fsync File [/f]"},
    };
}

TEST_F(GlfsFileTest, DescriptorOperationFailures) {
    set_debug_level(1);
    for (const DescriptorOp& op : descriptor_ops()) {
        SCOPED_TRACE(op.method);
        // The lseek row keeps "lseek" for the missing-method report, but glfs_file::seek is the
        // tag its log lines carry.
        const std::string tag = std::string("glfs_file::") + (std::string(op.method) == "lseek" ? "seek" : op.method);
        auto f = file();
        ASSERT_EQ(f->open("/f", O_CREAT | O_RDWR, 0644), 0);

        // libgfapi failure: logged, negative result returned, errno kept.
        host_.log.clear();
        // The injected failure holds until it is cleared with 0 after the checks, so the later
        // steps of the same row call the fake normally.
        fake_gfapi_fail(op.function, EIO);
        errno = 0;
        EXPECT_LT(op.call(*f), 0);
        EXPECT_EQ(errno, EIO);
        EXPECT_TRUE(host_.log.contains(-1, op.failure));
        if (op.first_trace) {
            EXPECT_TRUE(host_.log.contains(1, op.first_trace));
        }
        fake_gfapi_fail(op.function, 0);

        // Missing entry: the missing-method report with the file path.
        with_entry_removed(op.method, [&] {
            // While the entry is removed, the operation throws instead of returning, and the
            // message carries the file's path.
            EXPECT_ZQ_THROW(op.call(*f), std::string("glfs_file symbol not found: /f ") + op.method);
        });
        EXPECT_TRUE(host_.log.contains(-1, std::string("File [/f] libgfapi method [") + op.method + "] not found"));

        // Nothing open: not ready, and no libgfapi call. "First" traces
        // come before the readiness check.
        ASSERT_EQ(f->close(), 0);
        host_.log.clear();
        fake_gfapi_reset();
        EXPECT_ZQ_THROW(op.call(*f), "glfs_file is not ready: ");
        auto got = lines(tag);
        // Operations with a first trace write it before checking readiness, giving two lines; the
        // others write only the not-ready line.
        ASSERT_EQ(got.size(), op.first_trace ? 2u : 1u);
        EXPECT_EQ(got.back(), (Line{-1, "File [] glfs_file is not ready"}));
        EXPECT_TRUE(gfapi_test::fake_calls().empty());
    }
}

// Three cases: a never-opened file closes with 0 and no log; a failed open makes close throw but
// destruction only logs; a missing glfs_close entry makes close return 0 without releasing the
// descriptor.
TEST_F(GlfsFileTest, CloseCases) {
    auto never = file();
    host_.log.clear();
    EXPECT_EQ(never->close(), 0);
    EXPECT_TRUE(host_.log.lines().empty());

    auto failed = file();
    EXPECT_EQ(failed->open("/missing", O_RDONLY, 0), -1);
    EXPECT_TRUE(host_.log.contains(-1, "Failed to open file [/missing] errno [2]"));
    EXPECT_ZQ_THROW(failed->close(), "glfs_file is not ready: /missing");
    host_.log.clear();
    failed.reset();  // does not throw
    EXPECT_TRUE(host_.log.contains(-1, "Failed to close file [/missing]"));

    const int open_before = fake_gfapi_open_fds();
    auto open = file();
    ASSERT_EQ(open->open("/g", O_CREAT | O_WRONLY, 0644), 0);
    {
        // While no_close lives the glfs_close entry is empty, so the fake's descriptor stays open
        // and the count below is one higher.
        EntryOverride<lgf_close_t> no_close(lgf_fops.glfs_close);
        EXPECT_EQ(open->close(), 0);  // the call is skipped
    }
    EXPECT_EQ(fake_gfapi_open_fds(), open_before + 1);
}

TEST_F(GlfsFileTest, ReopenClosesTheEarlierHandle) {
    const int open_before = fake_gfapi_open_fds();
    auto f = file();
    ASSERT_EQ(f->open("/a", O_CREAT | O_RDWR, 0644), 0);
    ASSERT_EQ(f->open("/b", O_CREAT | O_RDWR, 0644), 0);
    // Opening /b released /a first, so only one descriptor is held.
    EXPECT_EQ(fake_gfapi_open_fds(), open_before + 1);
    // A failed re-open must not leave later calls on the earlier file.
    EXPECT_EQ(f->open("/missing", O_RDWR, 0), -1);
    EXPECT_EQ(fake_gfapi_open_fds(), open_before);
    char buf[4];
    EXPECT_ZQ_THROW(f->read(buf, 4), "glfs_file is not ready: /missing");
}

// With either entry missing, open returns -1 with the same line and makes no libgfapi call at all.
TEST_F(GlfsFileTest, OpenWithoutCreatOrOpenEntries) {
    auto f = file();
    {
        EntryOverride<lgf_open_t> no_open(lgf_fops.glfs_open);
        EXPECT_EQ(f->open("/f", O_RDONLY, 0), -1);
    }
    {
        EntryOverride<lgf_creat_t> no_creat(lgf_fops.glfs_creat);
        EXPECT_EQ(f->open("/f", O_CREAT | O_RDWR, 0644), -1);
    }
    EXPECT_EQ(lines("glfs_file::open"),
              (std::vector<Line>{{-1, "Failed to find creat or open methods for file [/f]"},
                                 {-1, "Failed to find creat or open methods for file [/f]"}}));
    EXPECT_TRUE(gfapi_test::fake_calls().empty());
}

TEST_F(GlfsFileTest, NullConnection) {
    int before = fake_gfapi_count("glfs_init");
    // A null connection is logged, not thrown; the file then throws not-ready on every operation,
    // naming the path from the last open attempt.
    auto f = std::make_unique<glfs_file>(nullptr);
    EXPECT_TRUE(host_.log.contains(-1, "Invalid glfs_fs [0] provided"));
    EXPECT_ZQ_THROW(f->open("/f", O_RDONLY, 0), "glfs_file is not ready: /f");
    char buf[4];
    EXPECT_ZQ_THROW(f->read(buf, 4), "glfs_file is not ready: /f");
    EXPECT_ZQ_THROW(f->write(buf, 4), "glfs_file is not ready: /f");
    EXPECT_ZQ_THROW(f->fsync(), "glfs_file is not ready: /f");
    EXPECT_ZQ_THROW(f->is_valid_vol_handle(), "glfs_file is not ready: /f");
    struct flock lk {};
    EXPECT_ZQ_THROW(f->posix_lock(F_SETLK, &lk), "glfs_file is not ready: /f");
    host_.log.clear();
    // With no connection there is no put to make, so destruction logs nothing under glfs_fs::put
    // and makes no new client.
    f.reset();  // no put: nothing to release, and no throw
    EXPECT_TRUE(host_.log.lines_with_tag("glfs_fs::put").empty());
    EXPECT_EQ(fake_gfapi_count("glfs_init"), before);
}

TEST_F(GlfsFileTest, FileOnANotReadyConnectionCannotBeBuilt) {
    auto unready = unready_connection();
    // Unlike a null connection, a connection that is not ready makes the constructor throw.
    EXPECT_ZQ_THROW(glfs_file f(unready.get()), "Volume is not ready: vol1");
}

TEST_F(GlfsFileTest, PosixLockPassesTheRecordThrough) {
    set_debug_level(1);
    auto f = file();
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    // With nothing open posix_lock returns -1 and logs, where the descriptor operations throw.
    EXPECT_EQ(f->posix_lock(F_SETLK, &lk), -1);  // nothing open
    EXPECT_EQ(lines("glfs_file::posix_lock"),
              (std::vector<Line>{{1, "Will lock file [] "}, {-1, "Failed to lock file [] : fd is NULL "}}));

    ASSERT_EQ(f->open("/lock", O_CREAT | O_RDWR, 0644), 0);
    EXPECT_EQ(f->posix_lock(F_SETLK, &lk), 0);
    // On Linux F_SETLK is 6 and F_WRLCK is 1, so the command and lock type reach the fake as
    // given.
    EXPECT_EQ(fake_calls_of({"glfs_posix_lock"}), (std::vector<std::string>{"glfs_posix_lock 6 1 0 0 0"}));

    fake_gfapi_fail("glfs_posix_lock", EAGAIN);
    errno = 0;
    EXPECT_EQ(f->posix_lock(F_SETLK, &lk), -1);
    EXPECT_EQ(errno, EAGAIN);
    // EAGAIN is 11 on Linux.
    EXPECT_TRUE(host_.log.contains(-1, "File [/lock] glfs_posix_lock failed i_ret [-1] errno [11]"));

    EntryOverride<lgf_posix_lock_t> none(lgf_fops.glfs_posix_lock);
    // A missing posix_lock entry also gives -1 and a line rather than an exception.
    EXPECT_EQ(f->posix_lock(F_SETLK, &lk), -1);  // no exception
    EXPECT_TRUE(host_.log.contains(-1, "Failed to find posix_lock method for file [/lock]"));
}

TEST_F(GlfsFileTest, VolumeHandleCheck) {
    auto f = file();
    ASSERT_EQ(f->open("/f", O_CREAT | O_RDWR, 0644), 0);
    EXPECT_TRUE(f->is_valid_vol_handle());
    fake_gfapi_fail("glfs_from_glfd", 1);
    // When the fake's glfs_from_glfd fails, the check returns false and writes one mismatch line
    // holding a hexadecimal value.
    EXPECT_FALSE(f->is_valid_vol_handle());
    auto mismatch = lines("glfs_file::is_valid_vol_handle");
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].message.rfind("Mismatch detected in handle. As per gluster [0x", 0), 0u);
    EntryOverride<lgf_from_glfd_t> none(lgf_fops.glfs_from_glfd);
    EXPECT_ZQ_THROW(f->is_valid_vol_handle(), "glfs_file symbol not found: /f from_glfd");
}

// Every field is preset to a value init_read_cmd would not choose, so the checks show which fields
// it sets (cmd, file, offset, done, status) and which it leaves (buffer, count, context).
TEST_F(GlfsFileTest, InitReadCmdSetsItsFieldsOnly) {
    auto f = file();
    char buffer[8];
    int context = 0;
    glfs_io_cmd cmd;
    cmd.cmd = 7;
    cmd.file = nullptr;
    cmd.buffer = buffer;
    cmd.count = 8;
    cmd.offset = 99;
    cmd.done = 99;
    cmd.context = &context;
    cmd.status = 99;
    f->init_read_cmd(&cmd);
    EXPECT_EQ(cmd.cmd, 1);
    EXPECT_EQ(cmd.file, f.get());
    EXPECT_EQ(cmd.buffer, buffer);
    EXPECT_EQ(cmd.count, 8u);
    EXPECT_EQ(cmd.offset, 0);
    EXPECT_EQ(cmd.done, 0);
    EXPECT_EQ(cmd.context, &context);
    EXPECT_EQ(cmd.status, 0);
}

}  // namespace
