// Teardown of libgfapi connections and heal-thread sizing on the local pool
// (run on pool node 1, as root: tools/pool/pool on 1 -- build/gfapi_teardown_bench MODE [N]).
// Every figure of a mode is measured in the same run, side by side:
//
//   teardown N  N connections that wrote a file, finished alternately the
//               old way (glfs_fini called inline, no bound) and by the
//               bounded teardown of a glfs_fs_mgr; median and max of each
//               and their ratio.
//   sizing N    N calls of set_heal_thread_count, the first few split into
//               listing, connection set-up, lock, option command and what
//               the caller still waits of the teardown; the whole call, the
//               call plus its teardown (what a caller waited before), and
//               threads and descriptors every 10 calls and at the end.
//   failed N    threads and descriptors after N connections to a volume that
//               does not exist: ten glfs_init attempts on one client (the
//               old way, through the raw table) and through glfs_fs (a
//               client per attempt).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_lock.h"
#include "glfs_teardown.h"
#include "glfs_volume.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace {

using clock_type = std::chrono::steady_clock;
const std::string kLibDir = "/tmp/zqtdbench-lib";
const std::string kVolume = "zqtdbench";

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int entries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
int threads() {
    return entries("/proc/self/task");
}
int descriptors() {
    return entries("/proc/self/fd");
}

int sh(const std::string& command) {
    std::string out, err;
    return zqhost::runner().run(command, out, err).ok() ? 0 : 1;
}
std::string sh_out(const std::string& command) {
    std::string out, err;
    zqhost::runner().run(command, out, err);
    return out;
}

bool wait_for(int seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 2; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return done();
}

// A replica 3 volume over the three nodes, peers probed first.
bool make_volume() {
    if (sh("gluster volume info " + kVolume) == 0) return true;
    sh("gluster peer probe node2");
    sh("gluster peer probe node3");
    const auto peers = [] {
        const std::string s = sh_out("gluster peer status");
        size_t n = 0;
        for (size_t p = s.find("(Connected)"); p != std::string::npos; p = s.find("(Connected)", p + 1)) ++n;
        return n;
    };
    if (!wait_for(60, [&] { return peers() == 2; })) return false;
    std::string create = "gluster volume create " + kVolume + " replica 3";
    for (int node = 1; node <= 3; ++node) create += " node" + std::to_string(node) + ":/ws/disk1/" + kVolume;
    return sh(create) == 0 && sh("gluster volume start " + kVolume) == 0 &&
           wait_for(60, [] { return sh("gluster volume heal " + kVolume + " info") == 0; });
}

struct stats {
    double median, max;
};
stats summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// A client made and initialised through the raw table, as the old code
// kept it; null when it did not start.
glfs_t* raw_client(const std::string& volume) {
    glfs_t* fs = lgf_fops.glfs_new(volume.c_str());
    if (!fs) return nullptr;
    lgf_fops.glfs_set_volfile_server(fs, "tcp", "node1", 24007);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (lgf_fops.glfs_init(fs) == 0) return fs;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fs;  // not started; still to be finished
}

void write_file(glfs_t* fs, const std::string& path) {
    glfs_fd_t* fd = lgf_fops.glfs_creat(fs, path.c_str(), O_RDWR | O_TRUNC, 0644);
    if (!fd) return;
    lgf_fops.glfs_write(fd, path.data(), path.size(), 0);
    lgf_fops.glfs_close(fd);
}

int teardown(int n) {
    std::vector<double> inline_fini, bounded;
    for (int i = 0; i < n; ++i) {
        {
            glfs_t* fs = raw_client(kVolume);
            write_file(fs, "/raw" + std::to_string(i));
            const auto start = clock_type::now();
            lgf_fops.glfs_fini(fs);
            inline_fini.push_back(seconds_since(start));
        }
        {
            auto mgr = std::make_unique<glfs_fs_mgr>(kVolume, "node1", "tcp", 24007);
            std::unique_ptr<glfs_file> file(mgr->alloc_glfs_fs()->allocf());
            std::string path = "/mgr" + std::to_string(i);
            file->open(path, O_CREAT | O_RDWR | O_TRUNC, 0644);
            file->write(path.data(), static_cast<unsigned int>(path.size()));
            file.reset();
            const auto start = clock_type::now();
            mgr.reset();
            bounded.push_back(seconds_since(start));
        }
        std::printf("connection %2d  inline glfs_fini %6.3f s  manager teardown %6.3f s  threads %d fds %d\n", i,
                    inline_fini.back(), bounded.back(), threads(), descriptors());
        std::fflush(stdout);
    }
    const stats a = summarise(inline_fini), b = summarise(bounded);
    std::printf("teardown over %d connections each:\n", n);
    std::printf("  inline glfs_fini (before)   median %6.3f s  max %6.3f s\n", a.median, a.max);
    std::printf("  manager, bounded (after)    median %6.3f s  max %6.3f s\n", b.median, b.max);
    std::printf("  after/before                median %6.3f    max %6.3f\n", b.median / a.median, b.max / a.max);
    return 0;
}

int sizing(int n) {
    glfs_volume volume(kVolume, "", GLFS_VOL_REPLICATE);
    // The call's steps one by one, as set_heal_thread_count takes them.
    constexpr int kSplit = 5;
    std::vector<double> listing, setup, lock, option, handover, whole, whole_with_teardown;
    for (int i = 0; i < kSplit; ++i) {
        auto t = clock_type::now();
        const int count = static_cast<int>(volume.get_heal_info_count());
        listing.push_back(seconds_since(t));
        t = clock_type::now();
        auto connection = std::make_unique<glfs_fs>(kVolume, "/var/run/glusterd.socket", "unix", 0);
        setup.push_back(seconds_since(t));
        t = clock_type::now();
        std::unique_ptr<glfs_file> file(connection->allocf());
        struct stat st {};
        if (connection->stat(".zqlt", &st) < 0) connection->mkdir(".zqlt", 0644);
        auto held = std::make_unique<glfs_lock>(".zqlt/global_lock_file", file.get());
        lock.push_back(seconds_since(t));
        t = clock_type::now();
        volume.set_heal_threads(count);
        option.push_back(seconds_since(t));
        held.reset();
        file.reset();
        t = clock_type::now();
        glfs_gfapi::delete_in_background(std::move(connection));
        handover.push_back(seconds_since(t));
        glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(120));
    }
    // The whole call, and the call with its teardown waited for (what the
    // caller paid before), alternately.
    for (int i = 0; i < kSplit; ++i) {
        auto t = clock_type::now();
        volume.set_heal_thread_count();
        whole.push_back(seconds_since(t));
        glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(120));
        t = clock_type::now();
        volume.set_heal_thread_count();
        glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(120));
        whole_with_teardown.push_back(seconds_since(t));
    }
    const auto show = [](const char* what, const std::vector<double>& v) {
        const stats s = summarise(v);
        std::printf("  %-34s median %6.3f s  max %6.3f s\n", what, s.median, s.max);
        return s;
    };
    std::printf("set_heal_thread_count, %d runs each:\n", kSplit);
    const stats l = show("listing", listing);
    show("connection set-up", setup);
    show("lock (file, .zqlt, lock)", lock);
    const stats o = show("option command", option);
    show("teardown the caller waits (after)", handover);
    const stats w = show("whole call (after)", whole);
    const stats wt = show("call + teardown (before)", whole_with_teardown);
    std::printf("  whole call - (listing + option)  median %6.3f s (target <= 1 s)\n", w.median - l.median - o.median);
    std::printf("  after/before                     median %6.3f\n", w.median / wt.median);

    // n calls in a row, without waiting for the teardowns.
    const int t0 = threads(), f0 = descriptors();
    std::printf("%d calls in a row: threads %d fds %d before\n", n, t0, f0);
    const auto start = clock_type::now();
    int failures = 0;
    for (int i = 1; i <= n; ++i) {
        if (volume.set_heal_thread_count() != 0) ++failures;
        if (i % 10 == 0)
            std::printf("  after %3d calls (%6.1f s): threads %d fds %d teardowns running %d\n", i,
                        seconds_since(start), threads(), descriptors(), glfs_gfapi::background_deletions());
        std::fflush(stdout);
    }
    const bool drained = glfs_gfapi::wait_for_background_deletions(std::chrono::seconds(120));
    wait_for(10, [&] { return threads() == t0; });
    std::printf("  teardowns drained %s after %.1f s; threads %d fds %d; failed calls %d\n", drained ? "yes" : "NO",
                seconds_since(start), threads(), descriptors(), failures);
    return 0;
}

int failed(int n) {
    const char* missing = "zqnosuchvolume";
    const int t0 = threads(), f0 = descriptors();
    auto t = clock_type::now();
    for (int i = 0; i < n; ++i) {
        glfs_t* fs = raw_client(missing);
        if (fs) lgf_fops.glfs_fini(fs);
    }
    const int t1 = threads(), f1 = descriptors();
    std::printf("%d failed connections, ten glfs_init on one client (before): threads %d -> %d, fds %d -> %d, %.1f s\n",
                n, t0, t1, f0, f1, seconds_since(t));
    t = clock_type::now();
    for (int i = 0; i < n; ++i) glfs_fs fs(missing, "node1", "tcp", 24007);
    const int t2 = threads(), f2 = descriptors();
    std::printf("%d failed connections, a client per attempt (after):       threads %d -> %d, fds %d -> %d, %.1f s\n",
                n, t1, t2, f1, f2, seconds_since(t));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int n = argc > 2 ? std::atoi(argv[2]) : 20;
    ::mkdir(kLibDir.c_str(), 0755);
    ::unlink((kLibDir + "/libgfapi.so").c_str());
    ::symlink("/usr/lib/x86_64-linux-gnu/libgfapi.so.0", (kLibDir + "/libgfapi.so").c_str());
    zqhost::testing::FixedTables tables;
    tables.library_directories = {kLibDir};
    zqhost::HostBackends b;
    b.tables = &tables;
    zqhost::ScopedHostBackend scope(b);
    sLibGfApi = kLibDir + "/libgfapi.so";
    if (mode != "failed" && !make_volume()) {
        std::fprintf(stderr, "volume %s could not be made\n", kVolume.c_str());
        return 1;
    }
    {
        // Fills the table, and starts what libgfapi starts once per process.
        glfs_fs first(mode == "failed" ? "zqnosuchvolume" : kVolume, "node1", "tcp", 24007);
    }
    if (mode == "failed") return failed(n);
    if (mode == "teardown") return teardown(n);
    if (mode == "sizing") return sizing(n);
    std::fprintf(stderr, "usage: %s teardown|sizing|failed [N]\n", argv[0]);
    return 2;
}
