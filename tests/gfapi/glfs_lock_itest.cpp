// glfs_lock through the real libgfapi on the local pool (run on node 1): two
// clients of one volume, each with its own connection, on one lock file;
// and whether a lock directory made with mode 0644 (no search bit) still
// lets another client create and lock the file inside it.
//
// glfs_fini takes about 12 s on GlusterFS 10.3, so the two connections are
// made once for the whole binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_lock.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

class LockOnPool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        libgfapi_ = new heal_pool::PrivateLibgfapi;
        heal_pool::require_full_pool();
        volume_ = new heal_pool::PoolVolume("lck", "disperse 3 redundancy 1");
        // Two clients, reaching the volume through two different nodes.
        first_ = new glfs_fs(volume_->name(), "node1", "tcp", 24007);
        second_ = new glfs_fs(volume_->name(), "node2", "tcp", 24007);
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
        delete volume_;
        delete libgfapi_;
    }
    static heal_pool::PrivateLibgfapi* libgfapi_;
    static heal_pool::PoolVolume* volume_;
    static glfs_fs* first_;
    static glfs_fs* second_;
};
heal_pool::PrivateLibgfapi* LockOnPool::libgfapi_ = nullptr;
heal_pool::PoolVolume* LockOnPool::volume_ = nullptr;
glfs_fs* LockOnPool::first_ = nullptr;
glfs_fs* LockOnPool::second_ = nullptr;

TEST_F(LockOnPool, SecondClientIsRefusedWhileTheFirstHoldsItAndGrantedAfter) {
    ASSERT_TRUE(first_->is_valid());
    ASSERT_TRUE(second_->is_valid());
    ASSERT_EQ(first_->mkdir("/locks", 0755), 0);
    std::unique_ptr<glfs_file> a(first_->allocf());
    std::unique_ptr<glfs_file> b(second_->allocf());
    {
        glfs_lock held("/locks/global_lock_file", a.get());
        ASSERT_TRUE(held.is_lock_acquired());
        // Created by the lock with mode 0644.
        struct stat st {};
        ASSERT_EQ(second_->stat("/locks/global_lock_file", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);

        const long long before = heal_pool::now_ms();
        glfs_lock refused("/locks/global_lock_file", b.get());
        EXPECT_FALSE(refused.is_lock_acquired());
        EXPECT_LT(heal_pool::now_ms() - before, 2000) << "the second client waited for the lock";
    }
    std::unique_ptr<glfs_file> c(second_->allocf());
    glfs_lock granted("/locks/global_lock_file", c.get());
    EXPECT_TRUE(granted.is_lock_acquired());
}

// A directory without the search bit: root clients still create and lock
// the file inside it, on this node and through another node.
TEST_F(LockOnPool, LockDirectoryWithMode0644StillServesEveryClient) {
    ASSERT_EQ(first_->mkdir("/dir0644", 0644), 0);
    struct stat st {};
    ASSERT_EQ(second_->stat("/dir0644", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::unique_ptr<glfs_file> a(second_->allocf());
    {
        glfs_lock lock("/dir0644/global_lock_file", a.get());
        EXPECT_TRUE(lock.is_lock_acquired()) << "a client could not create or lock the file";
    }
    std::unique_ptr<glfs_file> b(first_->allocf());
    glfs_lock again("/dir0644/global_lock_file", b.get());
    EXPECT_TRUE(again.is_lock_acquired());
}

}  // namespace
