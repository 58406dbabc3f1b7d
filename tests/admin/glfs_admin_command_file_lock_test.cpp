// Requests through the fixed command files (/tmp/zqavahi_command,
// /tmp/zqltfirewall) hold the file's lock from the writing of the file until
// the script on the node has run it: requests of two threads never carry
// each other's text, and a lock another process holds fails the request,
// within its bound (as long as the commands run under the lock may take),
// with nothing sent. The locks live in a directory of root's under /run, so
// nothing another user puts in /tmp holds a request up; an entry at the
// command file's own path that is not root's refuses it at once.
//
// Everything runs in a private root (see private_root.h): the fixed paths
// are the test's own there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "glfs_admin.h"
#include "glfs_admin_command_file_lock.h"
#include "glfs_command.h"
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
    std::string command_file;
    std::function<int(glfs_admin&)> call;
    const char* tag;
    Strings commands_before;  // what runs before the lock is needed

    // Where its lock file is with the host backends in force.
    std::string lock_file() const { return glfs_command_file_lock::lock_path(command_file); }
};

std::vector<Request> requests() {
    return {
        {"request to a node",
         "/tmp/zqavahi_command",
         [](glfs_admin& a) { return a.zqavahi_cmd_exec_onhost("node2", "backup_peer_files"); },
         "glfs_admin::zqavahi_cmd_exec_onhost",
         {}},
        {"restore on this node",
         "/tmp/zqavahi_command",
         [](glfs_admin& a) { return a.restore_glusterd_peer_files(); },
         "glfs_admin::restore_glusterd_peer_files",
         {}},
        {"firewall of two nodes",
         "/tmp/zqltfirewall",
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
// the recorded sleeper here): the deadlines of the two node-tool commands a
// request runs under it, 300 s each by default. Then the request fails with
// nothing sent; once the lock is free the same request goes through.
TEST(CommandFileLock, LockHeldByAnotherProcessFailsTheRequestWithinItsBound) {
    for (const Request& r : requests()) {
        if (!ran_in_private_root({}, [&] {
                LockFakes fakes;
                glfs_admin admin;
                ASSERT_EQ(::mkdir(fakes.tables.lock_directory.c_str(), 0700), 0);
                {
                    HeldElsewhere held(r.lock_file());
                    EXPECT_EQ(r.call(admin), -1) << r.name;
                    EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name;
                    EXPECT_EQ(fakes.sleeper.total_ms(), 600000u) << r.name;
                    EXPECT_TRUE(admin_test::logged(
                        fakes, r.tag, -1,
                        "Another process holds lock file [" + r.lock_file() + "] for more than [600] s"))
                        << r.name;
                }
                fakes.runner.clear_commands();
                EXPECT_EQ(r.call(admin), 0) << r.name;
                EXPECT_GT(fakes.runner.commands().size(), r.commands_before.size()) << r.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

// Only root can write in the lock directory, but a symlink there is still
// never followed: the request fails at once.
TEST(CommandFileLock, SymlinkAtTheLockFileIsNotFollowed) {
    for (const Request& r : requests()) {
        if (!ran_in_private_root({}, [&] {
                LockFakes fakes;
                ASSERT_EQ(::mkdir(fakes.tables.lock_directory.c_str(), 0700), 0);
                std::ofstream("/tmp/target") << "kept";
                ASSERT_EQ(::symlink("/tmp/target", r.lock_file().c_str()), 0);
                glfs_admin admin;
                EXPECT_EQ(r.call(admin), -1) << r.name;
                EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name;
                EXPECT_TRUE(admin_test::logged(
                    fakes, r.tag, -1,
                    "Failed to lock file [" + r.lock_file() + "] error [" + std::to_string(ELOOP) + "]"))
                    << r.name;
                EXPECT_EQ(contents("/tmp/target"), "kept") << r.name;
                EXPECT_EQ(fakes.sleeper.total_ms(), 0u) << r.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

// ---- what another local user can put in /tmp --------------------------------------

const uid_t kOtherUser = 1000;

// Makes `path` (and what lies below it) belong to kOtherUser.
void give_away(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

struct StatOf {
    bool exists = false;
    struct stat st {};
    explicit StatOf(const std::string& path) { exists = ::lstat(path.c_str(), &st) == 0; }
};

// Whatever another user leaves in /tmp: the locks are elsewhere, so an old
// lock file name held or blocked there changes nothing, and an entry at the
// command file's path that is not root's refuses the request at once with
// one line naming it and its owner. No case waits.
TEST(CommandFileLock, EntriesOfAnotherUserInTmpNeitherHoldNorDelayARequest) {
    struct Case {
        const char* name;
        // Puts the entries in place for a request through `command_file`;
        // may return a holder that keeps a lock until the case ends.
        std::function<std::shared_ptr<void>(const std::string& command_file)> plant;
        const char* refusal;  // the owner's entry in the log line; null: the request goes through
    };
    const std::vector<Case> cases = {
        {"a lock file in /tmp of another user's, held",
         [](const std::string& file) {
             auto held = std::make_shared<HeldElsewhere>(file + ".lock");
             give_away(file + ".lock");
             return std::static_pointer_cast<void>(held);
         },
         nullptr},
        {"a directory at the /tmp lock path",
         [](const std::string& file) {
             EXPECT_EQ(::mkdir((file + ".lock").c_str(), 0755), 0);
             give_away(file + ".lock");
             return std::shared_ptr<void>();
         },
         nullptr},
        {"a non-empty directory at the command file's path",
         [](const std::string& file) {
             EXPECT_EQ(::mkdir(file.c_str(), 0755), 0);
             std::ofstream(file + "/inside") << "x";
             give_away(file);
             return std::shared_ptr<void>();
         },
         "a directory owned by uid [1000]"},
        {"a regular file of another user's at the command file's path",
         [](const std::string& file) {
             std::ofstream(file) << "restore_peer_files";
             give_away(file);
             return std::shared_ptr<void>();
         },
         "a regular file owned by uid [1000]"},
        {"a symlink of another user's at the command file's path",
         [](const std::string& file) {
             std::ofstream("/tmp/elsewhere") << "kept";
             EXPECT_EQ(::symlink("/tmp/elsewhere", file.c_str()), 0);
             give_away(file);
             return std::shared_ptr<void>();
         },
         "a symlink owned by uid [1000]"},
        {"root's own file of an earlier request at the command file's path",
         [](const std::string& file) {
             std::ofstream(file) << "an earlier request";
             return std::shared_ptr<void>();
         },
         nullptr},
    };
    for (const Request& r : requests()) {
        for (const Case& c : cases) {
            if (!ran_in_private_root({"/run"}, [&] {
                    LockFakes fakes;
                    fakes.tables.lock_directory.clear();  // the node's own, /run/zqglusterfs
                    const auto holder = c.plant(r.command_file);
                    const StatOf before(r.command_file);
                    glfs_admin admin;
                    const int result = r.call(admin);
                    EXPECT_EQ(fakes.sleeper.total_ms(), 0u) << r.name << ", " << c.name;
                    if (c.refusal == nullptr) {
                        EXPECT_EQ(result, 0) << r.name << ", " << c.name;
                        EXPECT_GT(fakes.runner.commands().size(), r.commands_before.size()) << r.name << ", " << c.name;
                        EXPECT_EQ(r.lock_file(), "/run/zqglusterfs/" + r.command_file.substr(5) + ".lock");
                        const StatOf dir("/run/zqglusterfs");
                        ASSERT_TRUE(dir.exists) << r.name << ", " << c.name;
                        EXPECT_TRUE(S_ISDIR(dir.st.st_mode));
                        EXPECT_EQ(dir.st.st_mode & 07777, 0700u);
                        EXPECT_EQ(dir.st.st_uid, 0u);
                        return;
                    }
                    EXPECT_EQ(result, -1) << r.name << ", " << c.name;
                    EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name << ", " << c.name;
                    EXPECT_TRUE(admin_test::logged(fakes, r.tag, -1,
                                                   "Command file [" + r.command_file + "] is " + c.refusal +
                                                       ", not a regular file owned by uid [0]; the request is refused"))
                        << r.name << ", " << c.name;
                    // Nothing of the other user's was touched.
                    const StatOf after(r.command_file);
                    EXPECT_EQ(after.st.st_ino, before.st.st_ino) << r.name << ", " << c.name;
                    EXPECT_EQ(after.st.st_uid, kOtherUser) << r.name << ", " << c.name;
                    if (std::string(c.refusal).find("symlink") != std::string::npos) {
                        EXPECT_EQ(contents("/tmp/elsewhere"), "kept") << r.name;
                    }
                }))
                GTEST_SKIP() << kNoPrivateRoot;
        }
    }
}

// The lock directory is root's alone: made 0700 when missing, refused at
// once (one line naming it, its kind, owner and mode) when it is anything
// else anyone could have made or can write to.
TEST(CommandFileLock, LockDirectoryNotRootsAloneRefusesTheRequestAtOnce) {
    const char* const dir = "/run/zqglusterfs";
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* refusal;  // the entry as the log line shows it; null: the request goes through
    };
    const std::vector<Case> cases = {
        {"missing", [] {}, nullptr},
        {"root's, readable by all",
         [&] {
             ASSERT_EQ(::mkdir(dir, 0700), 0);
             ASSERT_EQ(::chmod(dir, 0755), 0);
         },
         nullptr},
        {"another user's",
         [&] {
             ASSERT_EQ(::mkdir(dir, 0700), 0);
             give_away(dir);
         },
         "a directory owned by uid [1000] with mode [0700]"},
        {"root's, writable by all",
         [&] {
             ASSERT_EQ(::mkdir(dir, 0700), 0);
             ASSERT_EQ(::chmod(dir, 01777), 0);
         },
         "a directory owned by uid [0] with mode [1777]"},
        {"a symlink to a directory of root's",
         [&] {
             ASSERT_EQ(::mkdir("/tmp/elsewhere", 0700), 0);
             ASSERT_EQ(::symlink("/tmp/elsewhere", dir), 0);
         },
         "a symlink owned by uid [0] with mode [0777]"},
        {"a regular file", [&] { std::ofstream(dir) << ""; }, "a regular file owned by uid [0] with mode [0644]"},
    };
    for (const Request& r : requests()) {
        for (const Case& c : cases) {
            if (!ran_in_private_root({"/run"}, [&] {
                    LockFakes fakes;
                    fakes.tables.lock_directory.clear();
                    ::umask(022);
                    c.plant();
                    glfs_admin admin;
                    const int result = r.call(admin);
                    EXPECT_EQ(fakes.sleeper.total_ms(), 0u) << r.name << ", " << c.name;
                    if (c.refusal == nullptr) {
                        EXPECT_EQ(result, 0) << r.name << ", " << c.name;
                        const StatOf made(r.lock_file());
                        EXPECT_TRUE(made.exists && S_ISREG(made.st.st_mode)) << r.name << ", " << c.name;
                        return;
                    }
                    EXPECT_EQ(result, -1) << r.name << ", " << c.name;
                    EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name << ", " << c.name;
                    EXPECT_TRUE(admin_test::logged(fakes, r.tag, -1,
                                                   std::string("Lock directory [") + dir + "] is " + c.refusal +
                                                       ", not a directory of uid [0] that only its owner may write "
                                                       "to; the request is refused"))
                        << r.name << ", " << c.name;
                    EXPECT_EQ(contents(r.command_file), "<absent>") << r.name << ", " << c.name;
                    EXPECT_FALSE(StatOf("/tmp/elsewhere/" + r.command_file.substr(5) + ".lock").exists);
                }))
                GTEST_SKIP() << kNoPrivateRoot;
        }
    }
}

// ---- how long a waiter waits --------------------------------------------------------

// Answers through `inner` and notes each command that runs while someone
// holds the lock file of `command_file` (tried from a descriptor of its
// own), and the deadline it runs with, with the command file's inode at
// that moment: each request writes a new file, so the inode tells the
// requests of one call apart.
class LockWatchingRunner : public zqhost::ProcessRunner {
public:
    LockWatchingRunner(zqhost::ProcessRunner& inner, std::string command_file)
        : inner_(inner),
          command_file_(std::move(command_file)),
          lock_file_(glfs_command_file_lock::lock_path(command_file_)) {
        zqhost::HostBackends backends;
        backends.runner = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }

    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        note(command, std::chrono::milliseconds(0));
        return inner_.run(command, out, err);
    }
    zqhost::RunResult run_timed(const std::string& command, std::string& out, std::string& err,
                                std::chrono::milliseconds timeout) override {
        note(command, timeout);
        return inner_.run_timed(command, out, err, timeout);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        note(command, std::chrono::milliseconds(0));
        return inner_.open_pipe(command);
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe_timed(const std::string& command,
                                                        std::chrono::milliseconds timeout) override {
        note(command, timeout);
        return inner_.open_pipe_timed(command, timeout);
    }

    // The commands run under the lock, one list per request.
    std::vector<Strings> requests() const { return requests_; }
    // The deadlines they ran with, in seconds (0: none), likewise.
    std::vector<std::vector<unsigned int>> deadlines() const { return deadlines_; }

private:
    void note(const std::string& command, std::chrono::milliseconds timeout) {
        if (!held()) return;
        struct stat st {};
        ::stat(command_file_.c_str(), &st);
        if (requests_.empty() || st.st_ino != last_inode_) {
            requests_.emplace_back();
            deadlines_.emplace_back();
        }
        last_inode_ = st.st_ino;
        requests_.back().push_back(command);
        deadlines_.back().push_back(static_cast<unsigned int>(timeout.count() / 1000));
    }
    bool held() const {
        const int fd = ::open(lock_file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);  // releases the lock when this try had it
        return taken;
    }

    zqhost::ProcessRunner& inner_;
    std::string command_file_;
    std::string lock_file_;
    std::vector<Strings> requests_;
    std::vector<std::vector<unsigned int>> deadlines_;
    ino_t last_inode_ = 0;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// A waiter gives up no sooner than the request it waits for could end: its
// bound is the sum of the deadlines the commands of a request run with
// under the lock (the longest request of each call), with the table's
// defaults and with a deadline changed in the registry.
TEST(CommandFileLock, WaitBoundIsTheDeadlinesOfTheCommandsRunUnderTheLock) {
    for (const Request& r : requests()) {
        for (const char* node_tool_deadline : {"", "45"}) {
            if (!ran_in_private_root({}, [&] {
                    LockFakes fakes;
                    const bool changed = *node_tool_deadline != '\0';
                    if (changed) fakes.registry->set("Spoolward", "nGlusterNodeToolTimeout", node_tool_deadline);
                    glfs_admin admin;
                    unsigned int longest = 0;
                    {
                        LockWatchingRunner watch(fakes.runner, r.command_file);
                        ASSERT_EQ(r.call(admin), 0) << r.name;
                        ASSERT_FALSE(watch.requests().empty()) << r.name;
                        for (const Strings& request : watch.requests())
                            EXPECT_EQ(request.size(), 2u) << r.name;  // the copy, then the script
                        for (const std::vector<unsigned int>& request : watch.deadlines()) {
                            unsigned int seconds = 0;
                            for (const unsigned int deadline : request) seconds += deadline;
                            longest = std::max(longest, seconds);
                        }
                    }
                    EXPECT_EQ(longest, changed ? 90u : 600u) << r.name;
                    EXPECT_EQ(glfs_command_file_lock::wait_seconds(), longest) << r.name;

                    fakes.runner.clear_commands();
                    HeldElsewhere held(r.lock_file());
                    EXPECT_EQ(r.call(admin), -1) << r.name;
                    EXPECT_EQ(fakes.sleeper.total_ms(), longest * 1000ull) << r.name << " " << node_tool_deadline;
                    EXPECT_TRUE(admin_test::logged(fakes, r.tag, -1,
                                                   "Another process holds lock file [" + r.lock_file() +
                                                       "] for more than [" + std::to_string(longest) + "] s"))
                        << r.name;
                }))
                GTEST_SKIP() << kNoPrivateRoot;
        }
    }
}

// ---- a dry run ---------------------------------------------------------------------

class KeptFiles : public zqhost::FileRecorder {
public:
    void record(const std::string& path, const std::string& text) override { writes.push_back(path + " " + text); }
    Strings writes;
};

// With a file recorder installed (the tool's dry run) a request runs its
// commands but writes no command file and takes no lock: the recorder gets
// the file, nothing appears in /tmp or the lock directory, and a lock held
// elsewhere holds nothing up. An entry at the command file's path is still
// reported as it would be.
TEST(CommandFileLock, RecorderKeepsTheFileAndItsLockFromHappening) {
    for (const Request& r : requests()) {
        if (!ran_in_private_root({}, [&] {
                LockFakes fakes;
                ASSERT_EQ(::mkdir(fakes.tables.lock_directory.c_str(), 0700), 0);
                const HeldElsewhere held(r.lock_file());
                KeptFiles kept;
                zqhost::HostBackends seam;
                seam.file_recorder = &kept;
                const zqhost::ScopedHostBackend installed(seam);
                glfs_admin admin;
                EXPECT_EQ(r.call(admin), 0) << r.name;
                ASSERT_EQ(kept.writes.size(), r.command_file == "/tmp/zqltfirewall" ? 2u : 1u) << r.name;
                for (const std::string& write : kept.writes) EXPECT_EQ(write.rfind(r.command_file + " ", 0), 0u);
                EXPECT_EQ(contents(r.command_file), "<absent>") << r.name;
                EXPECT_EQ(fakes.sleeper.total_ms(), 0u) << r.name;
                EXPECT_GT(fakes.runner.commands().size(), r.commands_before.size()) << r.name;

                ASSERT_EQ(::mkdir(r.command_file.c_str(), 0755), 0);
                give_away(r.command_file);
                fakes.runner.clear_commands();
                EXPECT_EQ(r.call(admin), -1) << r.name;
                EXPECT_EQ(fakes.runner.commands(), r.commands_before) << r.name;
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

}  // namespace
