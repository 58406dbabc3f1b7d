// glfs_lock against the fake libgfapi: the open and lock calls, the unlock
// in the destructor whatever happened, and the log lines.
#include <fcntl.h>

#include <memory>

#include "gfapi/gfapi_test_support.h"
#include "glfs_lock.h"

namespace {

using gfapi_test::fake_calls_of;
using gfapi_test::GfapiTest;
using gfapi_test::Line;
using Strings = std::vector<std::string>;

// A relative path under the ".zqlt" directory that SetUp creates, so the lock's create call has a
// parent to work in.
const char* const kPath = ".zqlt/global_lock_file";
const char* const kCtor = "glfs_lock::glfs_lock";
const char* const kDtor = "glfs_lock::~glfs_lock";

class LockTest : public GfapiTest {
protected:
    // Debug level 1 lets the destructor's level-1 unlock line show. The log is cleared last, so
    // lines() sees only what the test itself causes, not the connection or mkdir lines.
    void SetUp() override {
        GfapiTest::SetUp();
        set_debug_level(1);
        fs_ = ready_connection();
        ASSERT_EQ(fs_->mkdir(".zqlt", 0755), 0);
        file_.reset(fs_->allocf());
        host_.log.clear();
    }
    // Releases the file object before the connection it was allocated from.
    void TearDown() override {
        file_.reset();
        fs_.reset();
    }

    // Keeps only the open, lock and close calls from the fake's record, leaving out the mkdir and
    // stat calls the tests also make.
    Strings lock_calls() const { return fake_calls_of({"glfs_creat", "glfs_open", "glfs_posix_lock", "glfs_close"}); }

    std::unique_ptr<glfs_fs> fs_;
    std::unique_ptr<glfs_file> file_;
};

TEST_F(LockTest, CreatesTheFileAndLocksAllOfIt) {
    {
        glfs_lock lock(kPath, file_.get());
        EXPECT_TRUE(lock.is_lock_acquired());
        // O_RDWR | O_CREAT = 66, mode 0644; F_SETLK = 6, F_WRLCK = 1,
        // SEEK_SET, start 0, length 0.
        EXPECT_EQ(lock_calls(), (Strings{"glfs_creat .zqlt/global_lock_file 66 644", "glfs_posix_lock 6 1 0 0 0"}));
        EXPECT_EQ(lines(kCtor), (std::vector<Line>{{0, "open ret is 0"}, {0, "Acquired lock on global lock file"}}));
    }
    // Unlocked (F_UNLCK = 2) on destruction; the file stays open in its
    // object until the caller deletes it.
    EXPECT_EQ(lock_calls(), (Strings{"glfs_creat .zqlt/global_lock_file 66 644", "glfs_posix_lock 6 1 0 0 0",
                                     "glfs_posix_lock 6 2 0 0 0"}));
    EXPECT_TRUE(lines(kDtor).empty());
    struct stat st {};
    ASSERT_EQ(fs_->stat(kPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Deleting the file object is what closes it: the lock's destruction made no glfs_close call.
    file_.reset();
    EXPECT_EQ(fake_calls_of({"glfs_close"}).size(), 1u);
}

TEST_F(LockTest, RefusedLockLeavesItNotAcquired) {
    // EAGAIN stands for another holder refusing the F_SETLK request.
    fake_gfapi_fail("glfs_posix_lock", EAGAIN);
    {
        glfs_lock lock(kPath, file_.get());
        EXPECT_FALSE(lock.is_lock_acquired());
        EXPECT_EQ(lines(kCtor), (std::vector<Line>{{0, "open ret is 0"}, {0, "Unable to lock global lock file"}}));
    }
    // The unlock is tried all the same; its failure is a level-1 line.
    EXPECT_EQ(fake_calls_of({"glfs_posix_lock"}), (Strings{"glfs_posix_lock 6 1 0 0 0", "glfs_posix_lock 6 2 0 0 0"}));
    EXPECT_EQ(lines(kDtor), (std::vector<Line>{{1, "Unable to unlock global lock file"}}));
}

TEST_F(LockTest, FailedOpenTriesNoLockAndUnlocksWithoutThrowing) {
    // With the create refused, open returns -1. posix_lock is still entered through glfs_file,
    // which logs a NULL fd instead of calling glfs_posix_lock, for both the lock and the unlock.
    fake_gfapi_fail("glfs_creat", EACCES);
    {
        glfs_lock lock(kPath, file_.get());
        EXPECT_FALSE(lock.is_lock_acquired());
        EXPECT_EQ(lines(kCtor), (std::vector<Line>{{0, "open ret is -1"}}));
    }
    EXPECT_TRUE(fake_calls_of({"glfs_posix_lock"}).empty());
    EXPECT_EQ(lines("glfs_file::posix_lock"),
              (std::vector<Line>{{1, "Will lock file [.zqlt/global_lock_file] "},
                                 {-1, "Failed to lock file [.zqlt/global_lock_file] : fd is NULL "}}));
    EXPECT_EQ(lines(kDtor), (std::vector<Line>{{1, "Unable to unlock global lock file"}}));
}

TEST_F(LockTest, UnlockLineNeedsLevelOne) {
    // At level 0 the level-1 unlock failure is not logged at all. The failed open still goes
    // through the same destructor path.
    set_debug_level(0);
    fake_gfapi_fail("glfs_creat", EACCES);
    glfs_file file(fs_.get());
    { glfs_lock lock(kPath, &file); }
    EXPECT_TRUE(lines(kDtor).empty());
}

TEST_F(LockTest, MissingLockEntryLeavesItNotAcquired) {
    // With the posix_lock entry overridden for this scope, the lock and the unlock each log the
    // missing method, giving two identical lines.
    gfapi_test::EntryOverride<lgf_posix_lock_t> missing(lgf_fops.glfs_posix_lock);
    {
        glfs_lock lock(kPath, file_.get());
        EXPECT_FALSE(lock.is_lock_acquired());
    }
    EXPECT_EQ(lines("glfs_file::posix_lock"),
              (std::vector<Line>{{-1, "Failed to find posix_lock method for file [.zqlt/global_lock_file]"},
                                 {-1, "Failed to find posix_lock method for file [.zqlt/global_lock_file]"}}));
    EXPECT_EQ(lines(kCtor), (std::vector<Line>{{0, "open ret is 0"}, {0, "Unable to lock global lock file"}}));
}

TEST_F(LockTest, FileObjectThatIsNotReadyThrowsFromTheConstructor) {
    // A file object with a null connection is not ready. The constructor lets glfs_file::open's
    // exception through before any fake call is made.
    glfs_file unready(nullptr);
    EXPECT_ZQ_THROW_TAG(glfs_lock(kPath, &unready), "glfs_file::open",
                        "glfs_file is not ready: .zqlt/global_lock_file");
    EXPECT_TRUE(fake_calls_of({"glfs_creat", "glfs_posix_lock"}).empty());
}

TEST_F(LockTest, NullFileObjectIsAnOpenFailure) {
    {
        // A null file pointer does not throw, unlike the unready object above. It is reported as
        // an open failure, and the unlock fails at level 1.
        glfs_lock lock(kPath, nullptr);
        EXPECT_FALSE(lock.is_lock_acquired());
    }
    EXPECT_EQ(lines(kCtor), (std::vector<Line>{{0, "open ret is -1"}}));
    EXPECT_EQ(lines(kDtor), (std::vector<Line>{{1, "Unable to unlock global lock file"}}));
}

}  // namespace
