// The state every pool test program starts from, reached by the pool tool's
// `pool base` before the program's first test: every node running with its
// glusterd answering, no volume, mount or brick directory left on any node,
// no state of the node scripts (peer-file copies, firewall zone sources),
// node 1 in a pool with exactly the peers the program asks for (each
// connected), no fault rule left and no "Spoolward" registry value on any
// node. It fails the whole program, with the output of the step that could
// not reach the base, instead of letting a test start from what an earlier
// one left.
//
// A test program registers it first, before any environment of its own:
//
//   [[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});
//
// and a test that needs the base again (other peers, a clean pool) calls
// `ASSERT_NO_FATAL_FAILURE(pool_base::reach({2}))` first.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "zqhost/zq_process.h"

namespace pool_base {

// Node 1's peers by node number (2 for node2); none: node 1 alone.
using Peers = std::vector<int>;

// The pool tool's command line that reaches the base (run on any node).
inline std::string command(const Peers& peers) {
    const std::string here = __FILE__;  // <source>/tests/support/pool_base.h
    const std::string source = here.substr(0, here.rfind("/tests/support/"));
    const char* dir = std::getenv("ZQPOOL_DIR");
    std::string line = source + "/tools/pool/pool --dir " + (dir ? dir : "/var/tmp/zqpool");
#ifdef ZQ_POOL_ZQREG
    line += std::string(" --zqreg ") + ZQ_POOL_ZQREG;
#endif
    if (peers.empty()) return line + " base --alone";
    std::string list;
    for (const int k : peers) list += (list.empty() ? "" : ",") + std::to_string(k);
    return line + " base --peers " + list;
}

// Reaches the base now; a fatal failure with the tool's output when it cannot.
inline void reach(const Peers& peers) {
    std::string out, err;
    const int rc = ZqProcess::system(command(peers) + " 2>&1", out, err, 600, false);
    ASSERT_EQ(rc, 0) << command(peers) << "\n" << out << err;
    std::printf("%s", out.c_str());
}

// True on a pool node other than node 1: some tests run their own program
// there as a helper, in the middle of a test that needs the pool as it is.
inline bool helper_node() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    const std::string host = name;
    return host.rfind("node", 0) == 0 && host != "node1";
}

class Base : public ::testing::Environment {
public:
    explicit Base(Peers peers) : peers_(std::move(peers)) {}
    void SetUp() override {
        if (!helper_node()) reach(peers_);
    }

private:
    Peers peers_;
};

// Registers the base as the program's first environment.
inline ::testing::Environment* start_from(Peers peers) {
    return ::testing::AddGlobalTestEnvironment(new Base(std::move(peers)));
}

}  // namespace pool_base
