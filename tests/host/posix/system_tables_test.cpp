// Where the real backend finds the node's tables and libraries, and how the
// fixed tables of a test take their place and give it back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

TEST(SystemTables, RealBackendNamesTheNodesTablesAndLibraryDirectories) {
    zqhost::SystemTables& real = zqhost::tables();  // nothing installed
    EXPECT_EQ(real.mount_info_path(), "/proc/self/mountinfo");
    EXPECT_EQ(real.module_list_path(), "/proc/modules");
    EXPECT_EQ(real.sysfs_root(), "/sys");
    EXPECT_EQ(real.mount_table_path(), "/etc/mtab");
    EXPECT_EQ(real.glusterd_vol_path(), "/etc/glusterfs/glusterd.vol");
    EXPECT_EQ(real.lock_dir(), "/run/zqglusterfs");
    // The search order libgfapi is looked up in; the multiarch directory
    // comes last, after the four standard ones.
    std::vector<std::string> expected = {"/usr/lib", "/usr/lib64", "/usr/local/lib", "/usr/local/lib64"};
#if defined(__x86_64__)
    expected.push_back("/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
    expected.push_back("/usr/lib/aarch64-linux-gnu");
#endif
    EXPECT_EQ(real.library_dirs(), expected);
}

TEST(SystemTables, FixedTablesStandInOnlyWhileInstalled) {
    zqhost::SystemTables& real = zqhost::tables();
    {
        zqhost::testing::FixedTables fixed;
        EXPECT_TRUE(fixed.library_dirs().empty());        // no directory searched unless named
        EXPECT_EQ(fixed.glusterd_vol_path(), "");         // nor the machine's glusterd configuration
        EXPECT_EQ(fixed.lock_dir(), "/run/zqglusterfs");  // the node's own unless named
        fixed.lock_directory = "/tmp/zq-locks";
        fixed.mount_table = "/tmp/zq-mtab";
        fixed.library_directories = {"/tmp/zq-lib-a", "/tmp/zq-lib-b"};
        zqhost::HostBackends b;
        b.tables = &fixed;
        zqhost::ScopedHostBackend scope(b);
        EXPECT_EQ(&zqhost::tables(), &fixed);
        EXPECT_EQ(zqhost::tables().mount_table_path(), "/tmp/zq-mtab");
        EXPECT_EQ(zqhost::tables().library_dirs(), (std::vector<std::string>{"/tmp/zq-lib-a", "/tmp/zq-lib-b"}));
        EXPECT_EQ(zqhost::tables().mount_info_path(), "/proc/self/mountinfo");
        EXPECT_EQ(zqhost::tables().lock_dir(), "/tmp/zq-locks");
    }
    EXPECT_EQ(&zqhost::tables(), &real);
    EXPECT_EQ(zqhost::tables().mount_table_path(), "/etc/mtab");
}

}  // namespace
