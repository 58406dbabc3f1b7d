// The registry held by another process (run on node 1 of the local pool):
// a child process opens the node's registry and keeps a write transaction
// (BEGIN EXCLUSIVE) open until the test lets it go.
//
// Reads go on (the registry keeps a write-ahead log); a write waits a
// bounded time and then fails the operation that depends on it, with a log
// line; once the registry is free the same operations succeed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <list>
#include <string>

#include "glfs_admin.h"
#include "support/fault_pool.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using fault_pool::CapturedLog;
using fault_pool::seconds_of;
using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::wait_for;

// The bound of one registry write: the store's busy waits and retries.
constexpr double kWriteBound = 60.0;

std::string registry_path() {
    const char* path = std::getenv("ZQHOST_REGISTRY_PATH");
    return path && *path ? path : "/var/lib/zqhost/registry.db";
}

// A child process holding an exclusive write transaction on the registry
// from construction until release() (or destruction).
class HeldRegistry {
public:
    HeldRegistry() {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            char held = 'n';
            if (sqlite3_open_v2(registry_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE registry SET value = value;", nullptr, nullptr, nullptr) ==
                    SQLITE_OK)
                held = 'y';
            (void)!::write(ready[1], &held, 1);
            char byte;
            (void)!::read(release[0], &byte, 1);  // EOF when the test lets go or ends
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_fd_ = release[1];
        char held = 'n';
        if (pid_ > 0 && ::read(ready[0], &held, 1) == 1) held_ = held == 'y';
        ::close(ready[0]);
    }
    ~HeldRegistry() { release(); }
    HeldRegistry(const HeldRegistry&) = delete;
    HeldRegistry& operator=(const HeldRegistry&) = delete;

    bool held() const { return held_; }
    void release() {
        if (release_fd_ >= 0) ::close(release_fd_);
        release_fd_ = -1;
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);  // the child ends as soon as its pipe closes
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool held_ = false;
};

bool is_peer(const std::string& host) {
    return sh("gluster peer status").out.find("Hostname: " + host + "\n") != std::string::npos;
}

TEST(HeldRegistry, ReadsGoOnWritesFailWithinTheirBoundAndWorkAfterwards) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    const std::list<std::string> local_brick = {"node1:/ws/disk1/zqfault-filter"};
    {
        CapturedLog log;
        HeldRegistry holder;
        ASSERT_TRUE(holder.held());

        glfs_admin admin;
        EXPECT_EQ(admin.scan_volumes(false), 0);

        int filter = 0;
        const double filter_s = seconds_of([&] { filter = admin.create_filter_list(local_brick); });
        EXPECT_EQ(filter, -1);
        EXPECT_LT(filter_s, kWriteBound);
        EXPECT_TRUE(log.has("Failed to set the registry to create filter list")) << log.all();

        // The peer-file copy must be marked stale before the membership
        // changes: when that cannot be written the peer stays.
        int detached = 0;
        const double detach_s = seconds_of([&] { detached = admin.detach_peer("node3"); });
        EXPECT_NE(detached, 0);
        EXPECT_LT(detach_s, kWriteBound);
        EXPECT_TRUE(is_peer("node3")) << sh("gluster peer status").out;
        std::cout << "held registry: filter list write " << filter_s << " s, detach " << detach_s << " s\n";
    }
    glfs_admin admin;
    EXPECT_EQ(admin.create_filter_list(local_brick), 0);
    EXPECT_EQ(admin.detach_peer("node3"), 0);
    EXPECT_FALSE(is_peer("node3"));
    EXPECT_EQ(admin.peer_probe("node3"), 0);
    EXPECT_TRUE(wait_for([] { return pool_shell::connected_peers() == 2; }, 120)) << sh("gluster peer status").out;
}

}  // namespace
