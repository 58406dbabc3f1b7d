// Removing a volume a pool test made (run on node 1): stopped, deleted and
// its brick directories gone on every node, or a test failure that says why
// not. A delete glusterd refuses for a while (another transaction still
// holds the volume's lock, a peer still reconnecting after a restart) is
// tried again within a bound; a volume left behind would fail a later test
// that needs the pool without it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/pool_node.h"
#include "support/pool_shell.h"

namespace pool_volume {

// True while `gluster volume info` on this node knows the volume.
inline bool listed(const std::string& volume) {
    return pool_shell::sh("gluster --mode=script volume info " + volume).rc == 0;
}

// Stops (force) and deletes `volume`, retrying for up to 60 s, then removes
// /ws/disk1/<volume>, /ws/disk1/<volume>-* and /ws/disk1/<dir> for each of
// `other_dirs` on nodes 1..3. A volume never created is no failure; one
// still listed afterwards is a (non-fatal) failure with gluster's answer.
inline void remove(const std::string& volume, const std::vector<std::string>& other_dirs = {}) {
    pool_shell::Shell last{0, "", ""};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listed(volume)) {
        pool_shell::sh("gluster --mode=script volume stop " + volume + " force");
        last = pool_shell::sh("gluster --mode=script volume delete " + volume);
        if (last.rc == 0 || std::chrono::steady_clock::now() >= deadline) break;
        // Shown in the test's output: a refusal that passes is still worth seeing.
        std::printf("[pool_volume] delete of %s refused, trying again: %s%s", volume.c_str(), last.out.c_str(),
                    last.err.c_str());
        sleep(1);
    }
    EXPECT_FALSE(listed(volume)) << "volume " << volume << " is still there: " << last.out << last.err;
    std::string dirs = " /ws/disk1/" + volume + " /ws/disk1/" + volume + "-*";
    for (const std::string& dir : other_dirs) dirs += " /ws/disk1/" + dir;
    for (int k = 1; k <= 3; ++k) {
        const pool_node::Result r = pool_node::sh(k, "rm -rf --" + dirs);
        EXPECT_EQ(r.rc, 0) << "node " << k << ": " << r.err;
    }
}

// Removes its volumes when the scope ends, however the test ends.
class Guard {
public:
    explicit Guard(std::vector<std::string> volumes) : volumes_(std::move(volumes)) {}
    explicit Guard(const std::string& volume) : volumes_{volume} {}
    ~Guard() {
        for (const std::string& volume : volumes_) remove(volume);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::vector<std::string> volumes_;
};

}  // namespace pool_volume
