// glfs_admin requests to the node-management script: the command file, the
// copy to a node, one node, this node, every node of a list, and the
// peer-file saves built on them.
//
// The requests themselves use the library's fixed command file
// /tmp/zqavahi_command; its contents are checked only through files of the
// test's own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"

namespace {

using admin_test::execute_command;
using admin_test::logged;
using admin_test::PoolFakes;
using admin_test::write_file_command;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// Tag under which zqavahi_cmd_exec_onhost logs; the exec tests look up both its success line at
// level 0 and its failure line at level -1 under it.
const char* const kOnHostTag = "glfs_admin::zqavahi_cmd_exec_onhost";

// Lists the names in dir without "." and "..". A directory that cannot be opened yields an empty
// list rather than a failure, so a check against an expected list then fails on content.
Strings entries(const std::string& dir) {
    Strings names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir returns names in no set order; sorting lets the result be compared directly with a
    // literal Strings.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- the command file -----------------------------------------------------------

// A directory of the test's own that holds nothing else.
std::string work_dir(PoolFakes& fakes) {
    // The "work" subdirectory of the fakes' temporary directory. The mkdir result is not checked,
    // so a directory already there is simply reused.
    const std::string dir = fakes.dir.file("work");
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// The file starts out longer and with mode 0644. The request must replace the whole content and
// the mode, not write over the start of the old text.
TEST(CommandFile, HoldsTheRequestTextExactlyWithModeSixHundred) {
    PoolFakes fakes;
    const std::string dir = work_dir(fakes);
    const std::string path = dir + "/cmd";
    // The old text is longer than the 17-byte request, so a write that did not truncate would
    // leave its tail after the new text.
    std::ofstream(path) << "an earlier and much longer request\n";
    ::chmod(path.c_str(), 0644);
    glfs_admin admin;

    EXPECT_EQ(admin.prepare_zqavahi_command_file(path, "backup_peer_files"), 0);

    const std::string text = gluster10::read_file(path);
    EXPECT_EQ(text, "backup_peer_files");
    // 17 is the length of "backup_peer_files", so nothing of the earlier, longer request survives.
    EXPECT_EQ(text.size(), 17u);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits that S_ISREG checked above.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(dir), Strings{"cmd"});  // no temporary file left
}

// path is a symlink to victim. Writing through the link would change victim; replacing the path
// leaves victim alone and turns path into a regular file. lstat checks the path itself, not its
// target.
TEST(CommandFile, SymlinkAtThePathIsReplacedNotFollowed) {
    PoolFakes fakes;
    const std::string victim = fakes.dir.file("victim");
    const std::string path = fakes.dir.file("cmd");
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    glfs_admin admin;

    EXPECT_EQ(admin.prepare_zqavahi_command_file(path, "restore_peer_files"), 0);

    EXPECT_EQ(gluster10::read_file(victim), "precious");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(gluster10::read_file(path), "restore_peer_files");
}

// Both failures return -1 and log under the function's tag at level -1. The messages tell an open
// failure apart from a failure to put the written file in place.
TEST(CommandFile, FailuresAreDetectedAndLogged) {
    PoolFakes fakes;
    glfs_admin admin;
    const char* const tag = "glfs_admin::prepare_zqavahi_command_file";

    const std::string dir = work_dir(fakes);
    // The parent directory "missing" does not exist, so the file cannot even be opened.
    const std::string no_dir = dir + "/missing/cmd";
    EXPECT_EQ(admin.prepare_zqavahi_command_file(no_dir, "x"), -1);
    EXPECT_TRUE(logged(fakes, tag, -1, "Failed to open file " + no_dir));

    // A directory in the way: the new file is written but cannot take its
    // place, and does not stay behind.
    const std::string blocked = dir + "/blocked";
    // A non-empty directory sits at the target path, so the written file cannot take its place by
    // rename.
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    std::ofstream(blocked + "/inside") << "y";
    EXPECT_EQ(admin.prepare_zqavahi_command_file(blocked, "x"), -1);
    EXPECT_TRUE(logged(fakes, tag, -1, "Failed to write file " + blocked));
    // Only "blocked" remains in the work directory: the file written for the request was removed
    // after the failed replacement.
    EXPECT_EQ(entries(dir), Strings{"blocked"});
}

// ---- copy and execute ------------------------------------------------------------

TEST(CopyFile, RunsTheNodeToolAndLogsItsError) {
    PoolFakes fakes;
    // Commands are matched as exact text. The node name "node 3" holds a blank and must appear
    // single-quoted; ScriptedResponse{} answers success with no output.
    fakes.runner.on_exact("/usr/local/bin/arch write-file node2-dp /tmp/f", ScriptedResponse{});
    fakes.runner.on_exact("/usr/local/bin/arch write-file 'node 3' /tmp/f",
                          ScriptedResponse{255, "", "arch: cannot reach node 3\n"});
    glfs_admin admin;
    EXPECT_EQ(admin.copy_file_to_remote_host("/tmp/f", "node2-dp"), 0);
    // The tool's exit status, 255 here, is returned as is, and its stderr text is copied into the
    // logged message.
    EXPECT_EQ(admin.copy_file_to_remote_host("/tmp/f", "node 3"), 255);
    EXPECT_TRUE(logged(fakes, "glfs_admin::copy_file_to_remote_host", -1,
                       "Failed to copy file [/tmp/f] to host [node 3], error message [arch: cannot reach node 3\n]"));
}

TEST(ExecOnHost, WritesCopiesAndRunsInThatOrder) {
    PoolFakes fakes;
    // One prefix rule answers every arch command with success, so only the recorded order of
    // commands is under test: the file is written before it is executed.
    fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
    glfs_admin admin;
    EXPECT_EQ(admin.zqavahi_cmd_exec_onhost("node2-dp", "backup_peer_files"), 0);
    // write_file_command and execute_command build the exact command lines expected for a node;
    // the success line names both the request and the node.
    EXPECT_EQ(fakes.runner.commands(), (Strings{write_file_command("node2-dp"), execute_command("node2-dp")}));
    EXPECT_TRUE(logged(fakes, kOnHostTag, 0, "Successfully executed command [backup_peer_files] on node [node2-dp]"));
}

// First block: the write fails with 255, so the execute step never runs and 255 is returned.
// Second block: the execute step fails with 2; that status is returned, the failure is logged and
// the success line is not.
TEST(ExecOnHost, StopsAtTheFirstFailingStep) {
    {
        PoolFakes fakes;
        fakes.runner.on_exact(write_file_command("node2-dp"), ScriptedResponse{255, "", "unreachable"});
        glfs_admin admin;
        EXPECT_EQ(admin.zqavahi_cmd_exec_onhost("node2-dp", "backup_peer_files"), 255);
        EXPECT_EQ(fakes.runner.commands(), Strings{write_file_command("node2-dp")});
    }
    {
        PoolFakes fakes;
        fakes.runner.on_exact(write_file_command("node2-dp"), ScriptedResponse{});
        fakes.runner.on_exact(execute_command("node2-dp"), ScriptedResponse{2, "", "bad request\n"});
        glfs_admin admin;
        EXPECT_EQ(admin.zqavahi_cmd_exec_onhost("node2-dp", "backup_peer_files"), 2);
        EXPECT_TRUE(logged(fakes, kOnHostTag, -1,
                           "Failed to execute command [backup_peer_files] on node [node2-dp] error [bad request\n]"));
        EXPECT_FALSE(
            logged(fakes, kOnHostTag, 0, "Successfully executed command [backup_peer_files] on node [node2-dp]"));
    }
}

// The node name is 9 bytes with a NUL inside. It is refused with -1 before anything runs; with no
// runner rules set, any command that did run would show up in commands().
TEST(ExecOnHost, NodeWithANulByteRunsNothing) {
    PoolFakes fakes;
    glfs_admin admin;
    EXPECT_EQ(admin.zqavahi_cmd_exec_onhost(std::string("node2\0-dp", 9), "backup_peer_files"), -1);
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// Under PoolFakes the local host name is node1, so the local request is written to and executed on
// node1 with no name mapping.
TEST(ExecLocal, AddressesThisNodeByItsHostName) {
    PoolFakes fakes;
    fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
    glfs_admin admin;
    EXPECT_EQ(admin.zqavahi_cmd_exec_local("backup_peer_files"), 0);
    EXPECT_EQ(fakes.runner.commands(), (Strings{write_file_command("node1"), execute_command("node1")}));
}

// HostFakes without a local name: the call returns -1, logs that the name is unknown, and runs no
// command.
TEST(ExecLocal, UnknownHostNameIsItsOwnFailure) {
    zqhost::testing::HostFakes fakes;  // no local name
    glfs_admin admin;
    EXPECT_EQ(admin.zqavahi_cmd_exec_local("backup_peer_files"), -1);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(fakes.log.contains(-1, "Failed to get local hostname and IP address"));
}

// Every node is tried even after a failure. The return value is the status of the last node that
// failed, or 0 if none did.
TEST(ExecInCluster, GoesOnPastFailuresAndReturnsTheLast) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // of the script run on node1..node3
        int expected;
    };
    // Traced: {0,3,4} gives 4, the last failure; {5,0,0} gives 5, since later successes do not
    // clear an earlier failure.
    const std::vector<Case> cases = {
        {"all succeed", {0, 0, 0}, 0},
        {"second fails", {0, 3, 0}, 3},
        {"second and third fail", {0, 3, 4}, 4},
        {"first fails", {5, 0, 0}, 5},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        // sNodeNameMap maps pool names to management names. node1 and node3 are translated, and
        // node2-dp, already a management name, is sent as given.
        fakes.registry->set("Host", "sNodeNameMap", "node1=node1-dp,node2=node2-dp,node3=node3-dp");
        // Every write-file succeeds, so only the scripted execute statuses decide the result.
        fakes.runner.on_prefix("/usr/local/bin/arch write-file ", ScriptedResponse{});
        for (int i = 0; i < 3; ++i)
            fakes.runner.on_exact(execute_command("node" + std::to_string(i + 1) + "-dp"),
                                  ScriptedResponse{c.statuses[i], "", "failed\n"});
        glfs_admin admin;
        // Pool names and a management name: each is sent to its management name.
        EXPECT_EQ(admin.zqavahi_cmd_exec_in_cluster({"node1", "node2-dp", "node3"}, "backup_peer_files"), c.expected)
            << c.name;
        // Only the execute commands are kept; they must follow the order of the input list, each
        // on its management name.
        Strings runs;
        for (const auto& command : fakes.runner.commands())
            if (command.find(" execute ") != std::string::npos) runs.push_back(command);
        EXPECT_EQ(runs,
                  (Strings{execute_command("node1-dp"), execute_command("node2-dp"), execute_command("node3-dp")}))
            << c.name;
    }
}

TEST(PeerFileBackups, SendTheCopyRequest) {
    PoolFakes fakes;
    // Only node2 has a mapping, so the in-cluster request goes to node2-dp. The local request goes
    // to node1, whose exact execute rule answers status 1 while the prefix rule answers every
    // other command.
    fakes.registry->set("Host", "sNodeNameMap", "node2=node2-dp");
    fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
    fakes.runner.on_exact(execute_command("node1"), ScriptedResponse{1, "", "copy failed\n"});
    glfs_admin admin;

    // The return value of the in-cluster call is not checked; only its commands and log lines are.
    admin.backup_glusterd_peer_files_in_cluster({"node2"});
    // The local backup returns the execute status of node1, which is 1 here.
    EXPECT_EQ(admin.backup_glusterd_peer_files_local(), 1);

    // The cluster request runs completely before the local one, each as a write followed by an
    // execute.
    EXPECT_EQ(fakes.runner.commands(), (Strings{write_file_command("node2-dp"), execute_command("node2-dp"),
                                                write_file_command("node1"), execute_command("node1")}));
    EXPECT_TRUE(logged(fakes, kOnHostTag, 0, "Successfully executed command [backup_peer_files] on node [node2-dp]"));
    EXPECT_TRUE(logged(fakes, kOnHostTag, -1,
                       "Failed to execute command [backup_peer_files] on node [node1] error [copy failed\n]"));
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::backup_glusterd_peer_files_in_cluster", 0, "Backup glusterd peer files in cluster"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::backup_glusterd_peer_files_local", 0, "Backup glusterd peer files local"));
}

}  // namespace
