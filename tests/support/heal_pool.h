// Helpers of the heal integration tests, which run on node 1 of the local
// pool: scratch volumes over the three nodes whose node-1 brick can be
// killed and restarted, the heal listing read independently of the library,
// and libgfapi bound from a private directory so the node's library
// directories stay as they are. Commands on other nodes go through
// support/pool_node.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

namespace heal_pool {

using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

inline std::string unique_name(const std::string& suffix) {
    static const std::string prefix =
        "zqh" + std::to_string(getpid()) + "t" + std::to_string(static_cast<long>(time(nullptr)) % 100000);
    return prefix + suffix;
}

inline long long now_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "Number of entries" of every brick of the listing added up, read here
// without the library; -1 when the command failed.
inline long listing_sum(const std::string& volume) {
    const Shell r = sh("gluster volume heal " + volume + " info");
    if (r.rc != 0) return -1;
    long sum = 0;
    const std::regex count(R"(^Number of entries: ([0-9]+)\s*$)");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, count)) sum += std::stol(m[1].str());
    }
    return sum;
}

inline std::string volume_option(const std::string& volume, const std::string& option) {
    std::istringstream lines(sh("gluster volume get " + volume + " " + option).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if (key == option) return value;
    }
    return "<absent>";
}

// A volume over node1..node3:/ws/disk1/<name>, started, stopped and deleted
// with the object.
class PoolVolume {
public:
    // `layout`: "disperse 3 redundancy 1" or "replica 3".
    PoolVolume(const std::string& suffix, const std::string& layout) : name_(unique_name(suffix)) {
        std::string command = "gluster volume create " + name_ + " " + layout;
        for (int node = 1; node <= 3; ++node) command += " node" + std::to_string(node) + ":/ws/disk1/" + name_;
        const Shell created = sh(command);
        EXPECT_EQ(created.rc, 0) << created.out << created.err;
        const Shell started = sh("gluster volume start " + name_);
        EXPECT_EQ(started.rc, 0) << started.out << started.err;
        EXPECT_TRUE(wait_for([&] { return online_bricks() == 3; }, 60)) << name_ << " bricks not online";
    }
    ~PoolVolume() {
        sh("umount /ws/glus 2>/dev/null");
        pool_volume::remove(name_);
    }
    PoolVolume(const PoolVolume&) = delete;
    PoolVolume& operator=(const PoolVolume&) = delete;

    const std::string& name() const { return name_; }

    // Bricks that `volume status` shows online, and node 1's brick PID.
    int online_bricks() const { return static_cast<int>(bricks().size()); }
    int node1_brick_pid() const {
        const auto b = bricks();
        const auto it = b.find("node1");
        return it == b.end() ? 0 : it->second;
    }

    // kill -9 of node 1's brick process; waits until gluster sees it down.
    void kill_node1_brick() {
        const int pid = node1_brick_pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(sh("kill -9 " + std::to_string(pid)).rc, 0);
        ASSERT_TRUE(wait_for([&] { return online_bricks() == 2; }, 60)) << name_;
    }

    // Restarts the killed brick and launches a heal (refused for a while
    // right after the restart).
    void restart_bricks() {
        ASSERT_EQ(sh("gluster volume start " + name_ + " force").rc, 0);
        ASSERT_TRUE(wait_for([&] { return online_bricks() == 3; }, 60)) << name_;
        EXPECT_TRUE(wait_for([&] { return sh("gluster volume heal " + name_).rc == 0; }, 90)) << name_;
    }

    // The FUSE mount at /ws/glus on this node.
    void mount_at_ws_glus() {
        sh("mkdir -p /ws/glus");
        const Shell r = sh("mount -t glusterfs node1:/" + name_ + " /ws/glus");
        ASSERT_EQ(r.rc, 0) << r.out << r.err;
    }

private:
    // host -> PID of the online bricks.
    std::map<std::string, int> bricks() const {
        std::map<std::string, int> online;
        const std::string xml = sh("gluster volume status " + name_ + " --xml").out;
        const std::regex node(
            R"(<node>\s*<hostname>([^<]*)</hostname>\s*<path>([^<]*)</path>[\s\S]*?<status>([0-9]+)</status>[\s\S]*?<pid>(-?[0-9]+)</pid>)");
        for (std::sregex_iterator it(xml.begin(), xml.end(), node), end; it != end; ++it)
            if ((*it)[2].str() == "/ws/disk1/" + name_ && (*it)[3].str() == "1")
                online[(*it)[1].str()] = std::stoi((*it)[4].str());
        return online;
    }

    std::string name_;
};

// libgfapi found through a private directory holding "libgfapi.so", so
// finding it creates no link in the node's library directories. Replaces
// only the host's tables; commands run for real.
class PrivateLibgfapi {
public:
    PrivateLibgfapi() : dir_("/tmp/zqheal-lib") {
        ::mkdir(dir_.c_str(), 0755);
        ::unlink((dir_ + "/libgfapi.so").c_str());
        EXPECT_EQ(::symlink("/usr/lib/x86_64-linux-gnu/libgfapi.so.0", (dir_ + "/libgfapi.so").c_str()), 0);
        tables_.library_directories = {dir_};
        zqhost::HostBackends b;
        b.tables = &tables_;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
        sLibGfApi = dir_ + "/libgfapi.so";
    }

private:
    std::string dir_;
    zqhost::testing::FixedTables tables_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// Writes `data` to `path` on the volume through libgfapi. True on success.
inline bool write_through_libgfapi(glfs_fs& fs, const std::string& path, const std::string& data) {
    std::unique_ptr<glfs_file> file(fs.allocf());
    if (!file || file->open(path, O_CREAT | O_RDWR | O_TRUNC, 0644) != 0) return false;
    std::string copy = data;
    return file->write(copy.data(), static_cast<unsigned int>(copy.size())) == static_cast<int>(copy.size());
}

// The whole of `path` on the volume read through libgfapi; a text naming
// the path when it cannot be opened (never equal to written bytes).
inline std::string read_through_libgfapi(glfs_fs& fs, const std::string& path) {
    std::unique_ptr<glfs_file> file(fs.allocf());
    if (!file || file->open(path, O_RDONLY, 0) != 0) return "<cannot open " + path + ">";
    std::string bytes;
    char buffer[65536];
    for (int n; (n = file->read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// `size` bytes of a pattern of its own for each `seed`: files that read back
// from the wrong place or offset do not compare equal.
inline std::string patterned_bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<char>((k * 13 + static_cast<std::size_t>(seed) * 41) & 0xff);
    return bytes;
}

}  // namespace heal_pool
