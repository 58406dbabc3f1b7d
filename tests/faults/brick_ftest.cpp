// A brick process killed while files are written through libgfapi (run on
// node 1 of the local pool), for a replica 3 and a disperse 3/1 volume:
// the writes go on, the library's heal count rises, and after the brick is
// back the count reaches 0 and every file reads back byte-exact.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_volume.h"
#include "support/heal_pool.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using heal_pool::PoolVolume;
using pool_shell::wait_for;

std::string bytes_of(int i) {
    return heal_pool::patterned_bytes(20000 + static_cast<std::size_t>(i) * 977, i);
}

class KilledBrick : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        libgfapi_ = new heal_pool::PrivateLibgfapi;
        heal_pool::require_full_pool();
    }
    static void TearDownTestSuite() {
        delete libgfapi_;
        libgfapi_ = nullptr;
    }
    static heal_pool::PrivateLibgfapi* libgfapi_;
};
heal_pool::PrivateLibgfapi* KilledBrick::libgfapi_ = nullptr;

TEST_P(KilledBrick, WritesGoOnAndEveryFileReadsBackAfterTheHeal) {
    const std::string layout = GetParam();
    const bool replica = layout.rfind("replica", 0) == 0;
    PoolVolume pool_volume(replica ? "kr" : "kd", layout);
    glfs_volume volume(pool_volume.name(), "", replica ? GLFS_VOL_REPLICATE : GLFS_VOL_DISPERSE);
    constexpr int kBefore = 4;
    constexpr int kDuring = 12;

    glfs_fs fs(pool_volume.name(), "node1", "tcp", 24007);
    ASSERT_TRUE(fs.is_valid());
    for (int i = 0; i < kBefore; ++i)
        ASSERT_TRUE(heal_pool::write_through_libgfapi(fs, "/f" + std::to_string(i), bytes_of(i)));

    ASSERT_NO_FATAL_FAILURE(pool_volume.kill_node1_brick());
    for (int i = kBefore; i < kBefore + kDuring; ++i)
        EXPECT_TRUE(heal_pool::write_through_libgfapi(fs, "/f" + std::to_string(i), bytes_of(i))) << "f" << i;
    const unsigned int pending = volume.get_heal_info_count();
    EXPECT_GE(pending, static_cast<unsigned int>(kDuring)) << layout;

    ASSERT_NO_FATAL_FAILURE(pool_volume.restart_bricks());
    unsigned int left = pending;
    EXPECT_TRUE(wait_for([&] { return (left = volume.get_heal_info_count()) == 0; }, 240))
        << layout << ": " << left << " entries still pending";
    for (int i = 0; i < kBefore + kDuring; ++i)
        EXPECT_EQ(heal_pool::read_through_libgfapi(fs, "/f" + std::to_string(i)), bytes_of(i)) << layout << " f" << i;
    std::cout << layout << ": " << pending << " pending while the brick was down\n";
}

INSTANTIATE_TEST_SUITE_P(Layouts, KilledBrick, ::testing::Values("replica 3", "disperse 3 redundancy 1"));

}  // namespace
