// glfs_admin the object: its module constants, construction and destruction.
#include "glfs_admin.h"

#include <gtest/gtest.h>

#include "support/admin_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// The two directory constants are compared as C strings, each ending in a slash; the other two are
// compared with EXPECT_EQ.
TEST(GlfsAdminObject, ModuleConstantsHoldTheirPaths) {
    EXPECT_STREQ(S_WS_DDB_DIR, "/ws/ddb/");
    EXPECT_STREQ(S_VAR_GLUSTERD_DIR, "/var/lib/glusterd/");
    EXPECT_EQ(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "nGlusterdPeerFilesBackupStatus");
    EXPECT_EQ(ZQAVAHI_CMD_FILE_PATH, "/tmp/zqavahi_command");
}

// Construction writes exactly one log line, at level 2, and neither runs a command nor sleeps.
TEST(GlfsAdminObject, DefaultConstructionLogsAndRunsNothing) {
    admin_test::PoolFakes fakes;
    {
        glfs_admin admin;
        EXPECT_TRUE(admin.volumes.empty());
        EXPECT_TRUE(admin.xlators.empty());
        EXPECT_TRUE(admin.probed_peers.empty());
    }
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::glfs_admin"), Strings{"Instantiated glfs_admin object"});
    ASSERT_EQ(fakes.log.lines().size(), 1u);
    EXPECT_EQ(fakes.log.lines()[0].level, 2);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(fakes.sleeper.sleeps().empty());
}

TEST(GlfsAdminObject, ConstructionLineIsVerboseOnly) {
    // At log level 0 the level-2 construction line is not written at all.
    zqhost::testing::HostFakes fakes;  // log level 0
    glfs_admin admin;
    EXPECT_TRUE(fakes.log.lines().empty());
}

}  // namespace
