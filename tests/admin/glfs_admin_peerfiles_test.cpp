// glfs_admin: where the peer files and their copy live, the network-file
// copies, putting the peer files back, the health test of the copy, the
// management daemon's start and the volume-size correction.
//
// Requests that write the fixed command file run in a private root (see
// private_root.h), where the file's bytes are read as each copy to a node
// starts; so do health tests, on real directories at the real paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "command_file_watch.h"
#include "glfs_admin.h"
#include "private_root.h"
#include "support/admin_test_support.h"
#include "zqhost/zqpx_utils.h"

namespace {

using admin_test::execute_command;
using admin_test::logged;
using admin_test::PoolFakes;
using admin_test::write_file_command;
using private_root::kNoPrivateRoot;
using private_root::ran_in_private_root;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// ---- paths -------------------------------------------------------------------------

TEST(PeerFilePaths, HaveNoTrailingSlash) {
    PoolFakes fakes;
    glfs_admin admin;
    EXPECT_EQ(admin.get_glusterd_peers_folder_path(), "/var/lib/glusterd/peers");
    EXPECT_EQ(admin.get_glusterd_peers_files_backup_folder_path(), "/ws/ddb/glusterd/peers");
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// ---- network-file copies -----------------------------------------------------------

TEST(NetworkFileBackups, SendTheRequestHereAndToEveryNode) {
    // ran_in_private_root returns false when no private root can be set up, and the test is then
    // skipped rather than failed. The empty list means no real directories are prepared for this
    // run.
    if (!ran_in_private_root({}, [] {
            PoolFakes fakes;
            // The node map gives node2 and node3 management names with "-dp", so the commands for
            // them go to node2-dp and node3-dp, while this node is addressed as node1.
            fakes.registry->set("Host", "sNodeNameMap", "node2=node2-dp,node3=node3-dp");
            // Every arch command succeeds by default. The exact rule on the next line overrides it
            // for the execute on node2-dp, which exits 4 with a message on stderr.
            fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
            fakes.runner.on_exact(execute_command("node2-dp"), ScriptedResponse{4, "", "no space\n"});
            // The watcher wraps the runner and records the command file's bytes each time a
            // command starts, so watch.seen() holds one entry per command run.
            command_file_watch::WatchingRunner watch(fakes.runner, "/tmp/zqavahi_command");
            glfs_admin admin;

            EXPECT_EQ(admin.backup_network_files_local(), 0);
            // The cluster call returns 4, the status of node2-dp. node3-dp is still sent the
            // request after that failure, so a failing node does not stop the loop.
            EXPECT_EQ(admin.backup_network_files_in_cluster({"node2", "node3"}), 4);

            // The local request runs first. Then each node gets a write-file followed by an
            // execute, in the order the names were given.
            EXPECT_EQ(fakes.runner.commands(), (Strings{write_file_command("node1"), execute_command("node1"),
                                                        write_file_command("node2-dp"), execute_command("node2-dp"),
                                                        write_file_command("node3-dp"), execute_command("node3-dp")}));
            // Each node received exactly the request text, without a line end.
            for (const std::string& bytes : watch.seen()) EXPECT_EQ(bytes, "backup_network_to_alldata");
            // Six commands ran, so the file was read six times, and the local and cluster requests
            // wrote the same text.
            EXPECT_EQ(watch.seen().size(), 6u);
            // logged checks for a line with this tag, level and message.
            EXPECT_TRUE(logged(fakes, "glfs_admin::backup_network_files_local", 0, "Backup network files local"));
            EXPECT_TRUE(
                logged(fakes, "glfs_admin::backup_network_files_in_cluster", 0, "Backup network files in cluster"));
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// The request text has no line end, so the file is exactly 17 bytes, and it is left with mode
// 0600.
TEST(PeerFileBackups, CommandFileIsSeventeenBytes) {
    if (!ran_in_private_root({}, [] {
            PoolFakes fakes;
            fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
            command_file_watch::WatchingRunner watch(fakes.runner, "/tmp/zqavahi_command");
            glfs_admin admin;
            EXPECT_EQ(admin.backup_glusterd_peer_files_local(), 0);
            // There are two reads: one when write-file copies the file and one when execute hands
            // it to the script.
            ASSERT_EQ(watch.seen().size(), 2u);  // copied, then named to the script
            EXPECT_EQ(watch.seen()[0], "backup_peer_files");
            EXPECT_EQ(watch.seen()[0].size(), 17u);
            // lstat reports a symlink at the path as itself. Masking with 07777 keeps the setuid,
            // setgid and sticky bits, so none of them may be set.
            struct stat st;
            ASSERT_EQ(::lstat("/tmp/zqavahi_command", &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// ---- restore -----------------------------------------------------------------------

TEST(RestorePeerFiles, AsksThisNodesScriptAndReportsInItsOwnWords) {
    // copy answers the write-file command and script answers the execute. An empty
    // ScriptedResponse is a success.
    struct Case {
        const char* name;
        ScriptedResponse copy;
        ScriptedResponse script;
        int expected;
        Strings commands;
        Strings messages;  // of the restore's own tag
    };
    // If the copy fails, its status 255 is returned and execute never runs. If the script fails,
    // its status 1 is returned, and its stderr, newline included, is quoted in the message.
    const std::vector<Case> cases = {
        {"restored",
         {},
         {},
         0,
         {write_file_command("node1"), execute_command("node1")},
         {"Restoring glusterd peer files locally", "Successfully restore glusterd peer files on node [node1]"}},
        {"copy fails",
         {255, "", "arch: cannot reach node1\n"},
         {},
         255,
         {write_file_command("node1")},
         {"Restoring glusterd peer files locally"}},
        {"script fails",
         {},
         {1, "", "no copy to restore\n"},
         1,
         {write_file_command("node1"), execute_command("node1")},
         {"Restoring glusterd peer files locally",
          "Failed to restore glusterd peer files on node [node1] error [no copy to restore\n]"}},
    };
    for (const auto& c : cases) {
        // Each case gets its own private root, so a command file left by one case is not seen by
        // the next.
        if (!ran_in_private_root({}, [&] {
                PoolFakes fakes;
                fakes.runner.on_exact(write_file_command("node1"), c.copy);
                fakes.runner.on_exact(execute_command("node1"), c.script);
                command_file_watch::WatchingRunner watch(fakes.runner, "/tmp/zqavahi_command");
                glfs_admin admin;
                EXPECT_EQ(admin.restore_glusterd_peer_files(), c.expected) << c.name;
                EXPECT_EQ(fakes.runner.commands(), c.commands) << c.name;
                EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::restore_glusterd_peer_files"), c.messages) << c.name;
                // The assertion comes before indexing: even when the copy fails, write-file has
                // started, so the file was read once.
                ASSERT_FALSE(watch.seen().empty()) << c.name;
                EXPECT_EQ(watch.seen()[0], "restore_peer_files") << c.name;
                // The general request messages are not used for the restore.
                EXPECT_TRUE(fakes.log.lines_with_tag("glfs_admin::zqavahi_cmd_exec_onhost").empty()) << c.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

TEST(RestorePeerFiles, WithoutALocalNameNothingRuns) {
    // HostFakes gives no local host name or IP. The restore therefore returns -1 before any
    // command runs, after logging its opening line.
    zqhost::testing::HostFakes fakes;
    glfs_admin admin;
    EXPECT_EQ(admin.restore_glusterd_peer_files(), -1);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::restore_glusterd_peer_files"),
              (Strings{"Restoring glusterd peer files locally", "Failed to get local hostname and IP address"}));
}

// ---- health of the copy ------------------------------------------------------------

const std::string kLive = "/var/lib/glusterd/peers";
const std::string kCopy = "/ws/ddb/glusterd/peers";

void put(const std::string& path, const std::string& text) {
    // The stream is opened in binary mode so the text is written byte for byte. It is a temporary,
    // so it is closed at the end of the statement, before the health test reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

std::string status_value() {
    // "<absent>" stays in place when the key has no value, which is how the cases below tell an
    // unset status from any set one.
    std::string value = "<absent>";
    zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, value);
    return value;
}

TEST(PeerFilesHealthy, DecidesByTheStatusAndTheTwoDirectories) {
    // The two peer files differ only in uuid and hostname1.
    const std::string peer_a = "uuid=aaaa\nstate=3\nhostname1=node2\n";
    const std::string peer_b = "uuid=bbbb\nstate=3\nhostname1=node3\n";
    struct Case {
        const char* name;
        const char* status;  // nullptr: absent
        // Each string names a file: "a" holds peer_a, "b" holds peer_b, and "a*" writes file a as
        // peer_a plus "state=4\n".
        Strings copy;        // files a, b: peer_a, peer_b; "a*": a changed
        Strings live;
        int expected;
        std::string status_after;
        int level;
        std::string message;
    };
    const std::string unknown =
        "Cannot determine if peer files are healthy or not since no peer files backup or last backup failed";
    const std::string stale = "Files in [" + kCopy + "] and [" + kLive + "] differ. [" + kLive +
                              "] has more peer files; treating it as healthy. Marking [" + kCopy + "] as stale.";
    const std::string differ =
        "Gluster peer files are not healthy. Files in [" + kCopy + "] and [" + kLive + "] are different";
    // Any status other than the exact string "0" gives -1 without comparing, which is why "00" is
    // unknown too. Identical directories give 0. An extra live file gives 0 and sets the status to
    // "1". A changed or missing live file gives 1, logged at -1.
    const std::vector<Case> cases = {
        {"status absent", nullptr, {"a"}, {"a"}, -1, "<absent>", 0, unknown},
        {"status stale", "1", {"a"}, {"a"}, -1, "1", 0, unknown},
        {"status not a copy state", "00", {"a"}, {"a"}, -1, "00", 0, unknown},
        {"same files", "0", {"a", "b"}, {"a", "b"}, 0, "0", 0, "Gluster peer files are healthy"},
        {"a new peer since the copy", "0", {"a"}, {"a", "b"}, 0, "1", 0, stale},
        {"a peer file changed", "0", {"a", "b"}, {"a*", "b"}, 1, "0", -1, differ},
        {"a peer gone since the copy", "0", {"a", "b"}, {"a"}, 1, "0", -1, differ},
    };
    for (const auto& c : cases) {
        // Both real directories are prepared, so the files land at the paths the health test
        // reads.
        if (!ran_in_private_root((std::vector<std::string>{kLive, kCopy}), [&] {
                PoolFakes fakes;
                if (c.status) zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, c.status);
                // f.substr(0, 1) turns "a*" into the file name "a", so a changed file keeps its
                // name.
                for (const auto& [dir, files] : {std::pair{kCopy, c.copy}, std::pair{kLive, c.live}})
                    for (const std::string& f : files)
                        put(dir + "/" + f.substr(0, 1), f == "a" ? peer_a : f == "b" ? peer_b : peer_a + "state=4\n");
                glfs_admin admin;
                EXPECT_EQ(admin.glusterd_peer_files_healthy(), c.expected) << c.name;
                EXPECT_EQ(status_value(), c.status_after) << c.name;
                EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::glusterd_peer_files_healthy"), Strings{c.message})
                    << c.name;
                // at(0) relies on the single message checked just above.
                EXPECT_EQ(fakes.log.lines_with_tag("glfs_admin::glusterd_peer_files_healthy").at(0).level, c.level)
                    << c.name;
                EXPECT_TRUE(fakes.runner.commands().empty()) << c.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

// Only the live directory exists. With the status at "0", a missing copy directory gives 1, not
// healthy, rather than -1, unknown.
TEST(PeerFilesHealthy, MissingCopyIsNotHealthy) {
    if (!ran_in_private_root((std::vector<std::string>{kLive}), [&] {
            PoolFakes fakes;
            zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "0");
            put(kLive + "/a", "uuid=aaaa\n");
            glfs_admin admin;
            EXPECT_EQ(admin.glusterd_peer_files_healthy(), 1);
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// The live side has one more file, so the copy would be marked stale. The read-only registry makes
// that write fail, the result is -1, and the status stays "0".
TEST(PeerFilesHealthy, StaleCopyThatCannotBeMarkedGivesTheWritesResult) {
    if (!ran_in_private_root((std::vector<std::string>{kLive, kCopy}), [&] {
            PoolFakes fakes;
            zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "0");
            put(kCopy + "/a", "uuid=aaaa\n");
            put(kLive + "/a", "uuid=aaaa\n");
            put(kLive + "/b", "uuid=bbbb\n");
            admin_test::ReadOnlyRegistry read_only(*fakes.registry);
            glfs_admin admin;
            EXPECT_EQ(admin.glusterd_peer_files_healthy(), -1);
            EXPECT_EQ(status_value(), "0");
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// ---- the management daemon and the volume size ------------------------------------

TEST(StartGlusterd, StartsOnlyWhenTheStatusSaysItIsNotRunning) {
    struct Case {
        const char* name;
        int status;
        // With -1 no start response is scripted, and the expected command list holds only the
        // status query.
        int start;  // -1: must not run
        int expected;
        int level;
        const char* message;
    };
    // Status 0 is read as running and 3 as not running. A failed start returns the start's own
    // status 1. The stderr text never shows in the fixed messages.
    const std::vector<Case> cases = {
        {"running", 0, -1, 0, 2, "Glusterd has already started"},
        {"stopped, starts", 3, 0, 0, 0, "Successfully started glusterd"},
        {"stopped, start fails", 3, 1, 1, -1, "Failed to start glusterd"},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        fakes.runner.on_exact("service glusterd status", ScriptedResponse{c.status, "", ""});
        if (c.start >= 0) fakes.runner.on_exact("service glusterd start", ScriptedResponse{c.start, "", "failed\n"});
        glfs_admin admin;
        EXPECT_EQ(admin.start_glusterd(), c.expected) << c.name;
        Strings expected_commands = {"service glusterd status"};
        if (c.start >= 0) expected_commands.push_back("service glusterd start");
        EXPECT_EQ(fakes.runner.commands(), expected_commands) << c.name;
        const auto lines = fakes.log.lines_with_tag("glfs_admin::start_glusterd");
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, c.level) << c.name;
        EXPECT_EQ(lines[0].message, c.message) << c.name;
    }
}

TEST(FixGlusterVolsize, RunsTheScriptHereAndReportsItsStatus) {
    // The result is the script's exit status, passed through as is. Only the message and level
    // depend on whether it is zero, and the script's stderr is not quoted.
    for (int status : {0, 2}) {
        PoolFakes fakes;
        fakes.runner.on_exact("/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize",
                              ScriptedResponse{status, "", "bad brick\n"});
        glfs_admin admin;
        EXPECT_EQ(admin.fix_gluster_volsize(), status);
        const auto lines = fakes.log.lines_with_tag("glfs_admin::fix_gluster_volsize");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, status == 0 ? 0 : -1);
        EXPECT_EQ(lines[0].message,
                  status == 0 ? "Successfully set gluster volume size." : "Failed to set gluster volume size.");
    }
}

}  // namespace
