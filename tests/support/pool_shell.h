// For the integration tests on node 1 of the local pool: a shell command on
// this node with what it left, a file's bytes, waiting for a condition, and nodes 2 and 3
// as connected peers of node 1 before a test that needs all three.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "support/wait_for.h"
#include "zqhost/zq_process.h"

namespace pool_shell {

struct Shell {
    int rc;
    std::string out;
    std::string err;
};

inline Shell sh(const std::string& command) {
    Shell r;
    r.rc = ZqProcess::system(command, r.out, r.err, 0, false);
    return r;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tests' one poll loop (support/wait_for.h), here for the pool tests.
using polling::wait_for;

// Peers of node 1 that `gluster peer status` reports connected.
inline std::size_t connected_peers() {
    const std::string out = sh("gluster peer status").out;
    std::size_t n = 0;
    for (std::size_t p = out.find("(Connected)"); p != std::string::npos; p = out.find("(Connected)", p + 1)) ++n;
    return n;
}

// Nodes 2 and 3 as connected peers of node 1 (a fresh pool has none yet):
// probed when fewer are connected, then given a minute to connect. A fatal
// failure when they do not.
inline void require_full_pool() {
    if (connected_peers() < 2) {
        sh("gluster peer probe node2");
        sh("gluster peer probe node3");
    }
    wait_for([] { return connected_peers() >= 2; }, 60);
    ASSERT_EQ(connected_peers(), 2u) << sh("gluster peer status").out;
}

}  // namespace pool_shell
