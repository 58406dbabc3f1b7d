// Requests through the fixed command files (/tmp/zqavahi_command,
// /tmp/zqltfirewall) hold the file's lock from the writing of the file until
// the script on the node has run it: requests of two threads never carry
// each other's text, and a lock another process holds (or a symlink planted
// where the lock file goes) fails the request, within its bound, with
// nothing sent.
//
// Everything runs in a private root (see private_root.h): the fixed paths
// are the test's own there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "glfs_admin.h"
#include "private_root.h"
#include "support/admin_test_support.h"
#include "zqhost/backend.h"

namespace {

using admin_test::PoolFakes;
using private_root::kNoPrivateRoot;
using private_root::ran_in_private_root;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

const char* const kArch = "/usr/local/bin/arch";
const char* const kCommandFile = "/tmp/zqavahi_command";

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<absent>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers every command with success, and records, for each node-tool
// command naming the command file, the node and the file's bytes at that
// moment. Each command takes a little while, as a remote one does, so that
// requests of two threads overlap unless something keeps them apart.
class SlowWatchingRunner : public zqhost::ProcessRunner {
public:
    struct Seen {
        std::string command;
        std::string bytes;
    };

    SlowWatchingRunner() {
        zqhost::HostBackends backends;
        backends.runner = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }

    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        if (command.find(kCommandFile) != std::string::npos) {
            const std::string bytes = contents(kCommandFile);
            const std::lock_guard<std::mutex> hold(mutex_);
            seen_.push_back({command, bytes});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        out.clear();
        err.clear();
        zqhost::RunResult result;
        result.kind = zqhost::ExitKind::exited;
        result.code = 0;
        return result;
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string&) override { return nullptr; }

    std::vector<Seen> seen() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

TEST(CommandFileLock, RequestsOfTwoThreadsNeverCarryEachOthersText) {
    if (!ran_in_private_root({}, [] {
            PoolFakes fakes;
            SlowWatchingRunner runner;
            const int rounds = 20;
            // One thread asks nodeA for copies, the other asks nodeB for a
            // restore, at the same time.
            const auto requests = [&](const std::string& node, const std::string& text) {
                glfs_admin admin;
                for (int i = 0; i < rounds; ++i) EXPECT_EQ(admin.zqavahi_cmd_exec_onhost(node, text), 0);
            };
            std::thread a(requests, "nodeA", "backup_peer_files");
            std::thread b(requests, "nodeB", "restore_peer_files");
            a.join();
            b.join();

            const auto seen = runner.seen();
            ASSERT_EQ(seen.size(), 4u * rounds);
            for (const auto& s : seen) {
                const bool for_a = s.command.find(" nodeA ") != std::string::npos;
                EXPECT_EQ(s.bytes, for_a ? "backup_peer_files" : "restore_peer_files") << s.command;
            }
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// Holds flock on `path` through a descriptor of its own, as another process
// would.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0) << path;
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~HeldElsewhere() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    int fd_;
};

struct Request {
    const char* name;
    std::string lock_file;
    std::function<int(glfs_admin&)> call;
    const char* tag;
    Strings commands_before;  // what runs before the lock is needed
};

std::vector<Request> requests() {
    return {
        {"request to a node",
         "/tmp/zqavahi_command.lock",
         [](glfs_admin& a) { return a.zqavahi_cmd_exec_onhost("node2", "backup_peer_files"); },
         "glfs_admin::zqavahi_cmd_exec_onhost",
         {}},
        {"restore on this node",
         "/tmp/zqavahi_command.lock",
         [](glfs_admin& a) { return a.restore_glusterd_peer_files(); },
         "glfs_admin::restore_glusterd_peer_files",
         {}},
        {"firewall of two nodes",
         "/tmp/zqltfirewall.lock",
         [](glfs_admin& a) {
             return a.firewall_add_nodes({"node1", "node2"});
         },
         "glfs_admin::firewall_add_nodes",
         {std::string(kArch) + " name2ip node1 node2", std::string(kArch) + " name2ip node1 node2",
          std::string(kArch) + " name2ip node2 node1", std::string(kArch) + " name2ip node2 node1"}},
    };
}

// The host fakes with a packet filter in the module list and every node
// tool request answered with one address.
struct LockFakes : PoolFakes {
    LockFakes() {
        tables.module_list = dir.file("modules");
        std::ofstream(tables.module_list)
            << "iptable_filter 16384 1 - Live 0x0\nip_tables 32768 1 iptable_filter, Live 0x0\n";
        runner.on_prefix(std::string(kArch) + " ", ScriptedResponse{0, "10.0.0.7\n", ""});
    }
};

// A lock another process holds is waited for up to its bound (seconds of
// the recorded sleeper here), then the request fails with nothing sent; once
// it is free the same request goes through.
TEST(CommandFileLock, LockHeldByAnotherProcessFailsTheRequestWithinItsBound) {
    for (const Request& r : requests()) {
        if (!ran_in_private_root({}, [&] {
                LockFakes fakes;
                glfs_admin admin;
                {
                    HeldElsewhere held(r.lock_file);
                    EXPECT_EQ(r.call(admin), -1) << r.name;
                    EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name;
                    EXPECT_EQ(fakes.sleeper.total_ms(), 300000u) << r.name;
                    EXPECT_TRUE(admin_test::logged(
                        fakes, r.tag, -1,
                        "Another process holds lock file [" + r.lock_file + "] for more than [300] s"))
                        << r.name;
                }
                fakes.runner.clear_commands();
                EXPECT_EQ(r.call(admin), 0) << r.name;
                EXPECT_GT(fakes.runner.commands().size(), r.commands_before.size()) << r.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

// The lock file sits in a directory anyone may write to: a symlink there
// is never followed, and the request fails at once.
TEST(CommandFileLock, SymlinkAtTheLockFileIsNotFollowed) {
    for (const Request& r : requests()) {
        if (!ran_in_private_root({}, [&] {
                LockFakes fakes;
                std::ofstream("/tmp/target") << "kept";
                ASSERT_EQ(::symlink("/tmp/target", r.lock_file.c_str()), 0);
                glfs_admin admin;
                EXPECT_EQ(r.call(admin), -1) << r.name;
                EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name;
                EXPECT_TRUE(admin_test::logged(
                    fakes, r.tag, -1,
                    "Failed to lock file [" + r.lock_file + "] error [" + std::to_string(ELOOP) + "]"))
                    << r.name;
                EXPECT_EQ(contents("/tmp/target"), "kept") << r.name;
                EXPECT_EQ(fakes.sleeper.total_ms(), 0u) << r.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

}  // namespace
