// Data access through the real libgfapi of GlusterFS 10 on node 1 of the
// local pool: connections, path and file operations, data seen through a
// second connection and a FUSE mount, record locks between connections, a
// missing volume, the manager's wait for live files, and a teardown that
// runs past its bound.
//
// glfs_fini takes about 10 s on this version, so the connections are made
// once and shared.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/backend.h"
#include "zqhost/shell_quote.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

const std::string kVolume = "zqgfapi";
const std::string kBrick = "node1:/ws/disk1/zqgfapi-brick";
const std::string kMount = "/mnt/zqgfapi";
const std::string kLibDir = "/tmp/zqgfapi-lib";

using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

// The volume, the FUSE mount and the shared connections.
class Pool : public ::testing::Environment {
public:
    void SetUp() override {
        // libgfapi from a private directory, so the node's (and host's)
        // /usr/lib is left as it is. Only the tables are replaced: the
        // commands below run for real.
        ::mkdir(kLibDir.c_str(), 0755);
        ::unlink((kLibDir + "/libgfapi.so").c_str());
        ASSERT_EQ(::symlink("/usr/lib/x86_64-linux-gnu/libgfapi.so.0", (kLibDir + "/libgfapi.so").c_str()), 0);
        tables_.library_directories = {kLibDir};
        zqhost::HostBackends b;
        b.tables = &tables_;
        tables_scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
        sLibGfApi = kLibDir + "/libgfapi.so";

        if (sh("gluster volume info " + kVolume).rc != 0) {
            const Shell created = sh("gluster volume create " + kVolume + " " + kBrick);
            ASSERT_EQ(created.rc, 0) << created.out << created.err;
            const Shell started = sh("gluster volume start " + kVolume);
            ASSERT_EQ(started.rc, 0) << started.out << started.err;
        }
        ::mkdir(kMount.c_str(), 0755);
        std::string mounts = pool_shell::file_text("/proc/self/mounts");
        if (mounts.find(" " + kMount + " ") == std::string::npos) {
            const Shell mounted = sh("mount -t glusterfs node1:/" + kVolume + " " + kMount);
            ASSERT_EQ(mounted.rc, 0) << mounted.out << mounted.err;
        }

        fs = std::make_unique<glfs_fs>(kVolume, "node1", "tcp", 24007);
        other = std::make_unique<glfs_fs>(kVolume, "node1", "tcp", 24007);
    }
    void TearDown() override {
        fs.reset();
        other.reset();
        sh("umount " + kMount);
        tables_scope_.reset();
        pool_volume::remove(kVolume);
    }

    static std::unique_ptr<glfs_fs> fs;
    static std::unique_ptr<glfs_fs> other;

private:
    zqhost::testing::FixedTables tables_;
    std::unique_ptr<zqhost::ScopedHostBackend> tables_scope_;
};

std::unique_ptr<glfs_fs> Pool::fs;
std::unique_ptr<glfs_fs> Pool::other;

const ::testing::Environment* const g_pool = ::testing::AddGlobalTestEnvironment(new Pool);

TEST(GfapiPool, ConnectionIsReadyAndKnowsItsVolume) {
    ASSERT_TRUE(Pool::fs->is_valid());
    const Shell info = sh("gluster volume info " + kVolume);
    ASSERT_EQ(info.rc, 0) << info.out << info.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.out, m, std::regex("Volume ID: ([0-9a-f-]+)")));
    std::string id = m[1];
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    EXPECT_EQ(Pool::fs->get_uuid(), id);
}

TEST(GfapiPool, DumpsTheClientVolumeFile) {
    std::string path;
    EXPECT_EQ(Pool::fs->get_vol_file_path(path), 0);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(path.size() - kVolume.size() - 1), "/" + kVolume);
    std::string text = pool_shell::file_text(path);
    EXPECT_NE(text.find("type protocol/client"), std::string::npos);
    EXPECT_NE(text.find("volume " + kVolume + "-client-0"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::unlink(path.c_str());
}

TEST(GfapiPool, PathOperations) {
    glfs_fs& fs = *Pool::fs;
    struct stat st;
    // Relative and absolute paths; the absolute walk examines "/", "//pa", ...
    ASSERT_EQ(fs.mkdir_r("pr/a/b", 0755), 0);
    ASSERT_EQ(fs.mkdir_r("/pa/x/y", 0750), 0);
    ASSERT_EQ(fs.stat("/pa/x/y", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(fs.mkdir_r("pr/a/b", 0755), 0);  // all there already

    ASSERT_EQ(fs.create("/pr/a/f", O_CREAT | O_RDWR, 0644), 0);
    EXPECT_EQ(fs.mkdir_r("pr/a/f/sub", 0755), -1);  // a file on the way
    EXPECT_EQ(fs.access("/pr/a/f", R_OK | W_OK), 0);
    ASSERT_EQ(fs.link("/pr/a/f", "/pr/a/g"), 0);
    ASSERT_EQ(fs.lstat("/pr/a/g", &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(fs.rename("/pr/a/g", "/pr/h"), 0);
    ASSERT_EQ(fs.chmod("/pr/h", 0600), 0);
    ASSERT_EQ(fs.stat("/pr/h", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(fs.mknod("/pr/node", S_IFREG | 0640, 0), 0);
    ASSERT_EQ(fs.stat("/pr/node", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    errno = 0;
    EXPECT_LT(fs.stat("/pr/missing", &st), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(fs.rmdir("/pr/a"), 0);  // not empty
    EXPECT_EQ(errno, ENOTEMPTY);

    for (const char* f : {"/pr/a/f", "/pr/h", "/pr/node"}) EXPECT_EQ(fs.unlink(f), 0) << f;
    for (const char* d : {"/pr/a/b", "/pr/a", "/pr", "/pa/x/y", "/pa/x", "/pa"}) EXPECT_EQ(fs.rmdir(d), 0) << d;
    EXPECT_LT(fs.access("/pr", F_OK), 0);
}

TEST(GfapiPool, FileOperationsAndDataSeenElsewhere) {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);

    std::unique_ptr<glfs_file> w(Pool::fs->allocf());
    ASSERT_EQ(w->open("/data.bin", O_CREAT | O_RDWR | O_TRUNC, 0644), 0);
    EXPECT_TRUE(w->is_valid_vol_handle());
    ASSERT_EQ(w->write(block.data(), block.size()), static_cast<int>(block.size()));
    EXPECT_EQ(w->seek(100, SEEK_SET), 100);
    char buf[16];
    ASSERT_EQ(w->read(buf, sizeof buf), 16);
    EXPECT_EQ(std::string(buf, 16), block.substr(100, 16));
    EXPECT_EQ(w->fsync(), 0);
    struct stat st;
    ASSERT_EQ(w->fstat(&st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(block.size()));
    ASSERT_EQ(w->close(), 0);

    // Byte-exact through a second connection (without O_CREAT) ...
    std::unique_ptr<glfs_file> r(Pool::other->allocf());
    ASSERT_EQ(r->open("/data.bin", O_RDONLY, 0), 0);
    std::string back(block.size(), '\0');
    size_t got = 0;
    while (got < back.size()) {
        int n = r->read(back.data() + got, back.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(r->read(buf, sizeof buf), 0);
    EXPECT_TRUE(back == block);
    ASSERT_EQ(r->close(), 0);
    // ... and through the FUSE mount.
    EXPECT_TRUE(pool_shell::file_text(kMount + "/data.bin") == block);

    // Truncate and zero-fill, checked through the mount.
    ASSERT_EQ(w->open("/data.bin", O_RDWR, 0), 0);
    ASSERT_EQ(w->ftruncate(4096), 0);
    ASSERT_EQ(w->zerofill(1024, 1024), 0);
    ASSERT_EQ(w->fsync(), 0);
    ASSERT_EQ(w->fstat(&st), 0);
    EXPECT_EQ(st.st_size, 4096);
    ASSERT_EQ(w->close(), 0);
    std::string expected = block.substr(0, 4096);
    std::fill(expected.begin() + 1024, expected.begin() + 2048, '\0');
    // Read back through the other connection: the FUSE client may still
    // cache the earlier megabyte.
    ASSERT_EQ(r->open("/data.bin", O_RDONLY, 0), 0);
    std::string small(8192, 'x');
    ASSERT_EQ(r->read(small.data(), small.size()), 4096);
    small.resize(4096);
    EXPECT_TRUE(small == expected);
    ASSERT_EQ(r->close(), 0);
    EXPECT_EQ(Pool::fs->unlink("/data.bin"), 0);

    // Opening a missing file without O_CREAT fails and is reported.
    errno = 0;
    EXPECT_EQ(w->open("/no-such-file", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(GfapiPool, StatfsMatchesTheFuseMount) {
    struct statfs ours, theirs;
    ASSERT_EQ(Pool::fs->statfs("/anything", &ours), 0);
    ASSERT_EQ(::statfs(kMount.c_str(), &theirs), 0);
    EXPECT_EQ(ours.f_type, theirs.f_type);
    EXPECT_EQ(ours.f_bsize, theirs.f_bsize);
    EXPECT_EQ(ours.f_blocks, theirs.f_blocks);
    EXPECT_EQ(ours.f_files, theirs.f_files);
}

TEST(GfapiPool, RecordLockContentionBetweenConnections) {
    ASSERT_EQ(Pool::fs->mkdir_r(".zqlt", 0755), 0);
    std::unique_ptr<glfs_file> a(Pool::fs->allocf());
    std::unique_ptr<glfs_file> b(Pool::other->allocf());
    ASSERT_EQ(a->open(".zqlt/global_lock_file", 66, 420), 0);
    ASSERT_EQ(b->open(".zqlt/global_lock_file", 66, 420), 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct flock unlock = lock;
    unlock.l_type = F_UNLCK;

    struct flock l = lock;
    ASSERT_EQ(a->posix_lock(F_SETLK, &l), 0);
    l = lock;
    EXPECT_NE(b->posix_lock(F_SETLK, &l), 0);  // refused while held, without waiting
    l = unlock;
    ASSERT_EQ(a->posix_lock(F_SETLK, &l), 0);
    l = lock;
    EXPECT_EQ(b->posix_lock(F_SETLK, &l), 0);  // granted after release
    l = unlock;
    EXPECT_EQ(b->posix_lock(F_SETLK, &l), 0);
}

int threads() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Each thread of this process as "tid:name", to tell which one stayed.
std::set<std::string> thread_names() {
    std::set<std::string> names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name = pool_shell::file_text(std::string("/proc/self/task/") + e->d_name + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            names.insert(std::string(e->d_name) + ":" + name);
        }
        ::closedir(d);
    }
    return names;
}

// Waits (at most 30 s) for the thread count to come back to `expected`:
// our teardown threads are joined, but a GlusterFS thread of a finished
// client can end some seconds after glfs_fini returned (one was still there
// after 10 s on a loaded machine). A thread that never goes still fails.
int threads_settled_at(int expected) {
    const auto start = std::chrono::steady_clock::now();
    wait_for([expected] { return threads() == expected; }, 30);
    std::printf("[threads] %d -> %d after %.1f s\n", expected, threads(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return threads();
}

// GlusterFS starts threads on every glfs_init and keeps them until the
// client is finished; a second glfs_init on a failed client starts more
// (ten attempts on one client held 34 threads more). A client per attempt,
// the failed one finished, holds no more than one client's threads while
// the connection lives and none after.
TEST(GfapiPool, MissingVolumeIsNotReadyAfterTenAttempts) {
    zqhost::testing::CapturingLogSink log;
    zqhost::testing::RecordingSleeper sleeper;
    zqhost::HostBackends b;
    b.log = &log;
    b.sleeper = &sleeper;
    zqhost::ScopedHostBackend scope(b);

    const int before = threads();
    const std::set<std::string> before_names = thread_names();
    auto fs = std::make_unique<glfs_fs>("zqnosuchvolume", "node1", "tcp", 24007);
    const int during = threads();
    EXPECT_FALSE(fs->is_valid());
    int failures = 0;
    for (const auto& l : log.lines_with_tag("glfs_fs::glfs_fs"))
        if (l.message.rfind("glfs_init failed for [zqnosuchvolume]", 0) == 0) ++failures;
    EXPECT_EQ(failures, 10);
    EXPECT_EQ(sleeper.sleeps(), std::vector<unsigned int>(10, 100));
    EXPECT_LE(during - before, 10) << "threads " << before << " -> " << during;
    EXPECT_THROW(fs->get(), ZqException);
    fs.reset();  // must come back: no hang, no crash
    EXPECT_EQ(log.lines_with_tag("glfs_fs::~glfs_fs").size(), 1u);
    EXPECT_EQ(threads_settled_at(before), before);
    for (const std::string& name : thread_names())
        if (before_names.count(name) == 0) std::printf("[threads] new since the client was made: %s\n", name.c_str());
}

// A teardown bound below what glfs_fini takes here (about 10 s): the
// destructor returns after the bound with one line, the process goes on
// using another connection, and the abandoned glfs_fini, which does end on
// this pool, leaves no thread behind once it has.
TEST(GfapiPool, TeardownPastItsBoundIsAbandonedAndTheProcessGoesOn) {
    zqhost::testing::CapturingLogSink log;
    zqhost::testing::TempDir dir;
    const std::unique_ptr<zqhost::RegistryStore> registry = zqhost::make_sqlite_registry(dir.file("registry.db"));
    ASSERT_TRUE(registry->set("Spoolward", "nGLFSFINITIMEOUT", "2"));
    zqhost::HostBackends b;
    b.log = &log;
    b.registry = registry.get();
    zqhost::ScopedHostBackend scope(b);

    const int before = threads();
    auto mgr = std::make_unique<glfs_fs_mgr>(kVolume, "node1", "tcp", 24007);
    ASSERT_TRUE(mgr->alloc_glfs_fs()->is_valid());
    {
        std::unique_ptr<glfs_file> file(mgr->alloc_glfs_fs()->allocf());
        ASSERT_EQ(file->open("/abandoned-file", O_CREAT | O_RDWR, 0644), 0);
        char text[] = "written before the teardown";
        ASSERT_EQ(file->write(text, sizeof text), static_cast<int>(sizeof text));
    }
    mgr.reset();
    std::vector<std::string> abandoned;
    for (const auto& l : log.lines_with_tag("glfs_fs::~glfs_fs"))
        if (l.level == -1 && l.message.rfind("glfs_fini for [" + kVolume + "] did not return within [", 0) == 0)
            abandoned.push_back(l.message);
    ASSERT_EQ(abandoned.size(), 1u);

    // The process goes on: the shared connection still works.
    std::unique_ptr<glfs_file> r(Pool::fs->allocf());
    ASSERT_EQ(r->open("/abandoned-file", O_RDONLY, 0), 0);
    char back[64] = {};
    EXPECT_GT(r->read(back, sizeof back), 0);
    EXPECT_STREQ(back, "written before the teardown");
    r.reset();
    EXPECT_EQ(Pool::fs->unlink("/abandoned-file"), 0);

    // The abandoned glfs_fini ends on its own here (about 10 s).
    wait_for([before] { return threads() == before; }, 30);
    EXPECT_EQ(threads(), before);
}

TEST(GfapiPool, ManagerWaitsForLiveFiles) {
    auto mgr = std::make_unique<glfs_fs_mgr>(kVolume, "node1", "tcp", 24007);
    ASSERT_NE(mgr->alloc_glfs_fs(), nullptr);
    ASSERT_TRUE(mgr->alloc_glfs_fs()->is_valid());
    glfs_file* file = mgr->alloc_glfs_fs()->allocf();
    ASSERT_EQ(file->open("/mgr-file", O_CREAT | O_RDWR, 0644), 0);

    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        mgr.reset();
        deleted = true;
    });
    // The manager's destructor polls every 10 ms; give it many rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(deleted.load());
    delete file;
    deleter.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(Pool::fs->unlink("/mgr-file"), 0);
}

}  // namespace
