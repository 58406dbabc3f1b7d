// A node cut off from the pool (run on node 1 of the local pool): every
// packet from or to node 3's address (127.1.1.3) is dropped by rules this
// test adds in front of the INPUT chain and always removes. The pool's
// nodes share this network namespace, so the rules cut node 3 off from
// every node.
//
// A probe of the cut-off node ends by its deadline (shortened through the
// registry) with the probe's failure; once the rules are gone the same
// probe succeeds and the node is a connected peer again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "glfs_admin.h"
#include "support/fault_pool.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "zqhost/zq_exception.h"

namespace {

// Starts from the pool's base: no volume anywhere, nodes 2 and 3 peers of node 1.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({2, 3});

using fault_pool::RegistryValues;
using fault_pool::seconds_of;
using fault_pool::Undo;
using pool_shell::require_full_pool;
using pool_shell::sh;
using pool_shell::wait_for;

constexpr int kShortDeadline = 10;
constexpr double kSlack = 10.0;
const char* const kRules[] = {"INPUT -s 127.1.1.3 -j DROP", "INPUT -d 127.1.1.3 -j DROP"};

void cut_node3_off() {
    for (const char* rule : kRules) ASSERT_EQ(sh(std::string("iptables -w 5 -I ") + rule).rc, 0) << rule;
}

void reconnect_node3() {
    for (const char* rule : kRules)
        while (sh(std::string("iptables -w 5 -D ") + rule).rc == 0) {
        }
}

bool is_peer(const std::string& host) {
    return sh("gluster peer status").out.find("Hostname: " + host + "\n") != std::string::npos;
}

TEST(CutOffNode, ProbeEndsByItsDeadlineAndSucceedsOnceTheNodeIsBack) {
    ASSERT_NO_FATAL_FAILURE(require_full_pool());
    Undo reconnect([] {
        reconnect_node3();
        sh("gluster peer probe node3");
    });
    ASSERT_EQ(sh("gluster --mode=script peer detach node3").rc, 0);
    ASSERT_FALSE(is_peer("node3"));
    {
        RegistryValues deadlines;
        deadlines.set("nGlusterCommandTimeout", std::to_string(kShortDeadline));
        ASSERT_NO_FATAL_FAILURE(cut_node3_off());
        glfs_admin admin;
        const double probe_s = seconds_of([&] { EXPECT_THROW(admin.peer_probe("node3"), ZqException); });
        EXPECT_LT(probe_s, kShortDeadline + kSlack);
        std::cout << "cut-off node: probe ended after " << probe_s << " s (deadline " << kShortDeadline << " s)\n";
    }
    reconnect_node3();
    // glusterd may still hold the probe it was sent; a probe now completes
    // it or starts over.
    glfs_admin admin;
    bool probed = false;
    for (int attempt = 0; attempt < 6 && !probed; ++attempt) {
        try {
            probed = admin.peer_probe("node3") == 0;
        } catch (const ZqException&) {
            sleep(5);
        }
    }
    EXPECT_TRUE(probed);
    EXPECT_TRUE(wait_for([] { return pool_shell::connected_peers() == 2; }, 120)) << sh("gluster peer status").out;
}

}  // namespace
