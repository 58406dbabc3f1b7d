// Whether the pool's nodes agree on its peers: each node's own `gluster
// peer status`, read from real listings (a pool half-way through its
// upgrade, where two nodes reject each other while node 1 sees nothing
// wrong), asked through the scripted runner, and the refusal of a
// preparation before it changes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_peer_agreement.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"
#include "support/zq_expect.h"

namespace {

using admin_test::PoolFakes;
using glfs_admin_peer_agreement::rejection;
using zqhost::testing::ScriptedResponse;
using Strings = std::vector<std::string>;

const gluster10::capture_set kMixed{"10.3 and 11.1 mixed", "upgrade"};

std::string ask_line(const std::string& host) {
    return "gluster --remote-host=" + host + " peer status";
}

// Node 1 and node 2 answer as in the mixed pool; node 3 with `node3`.
void answer_views(PoolFakes& fakes, const ScriptedResponse& node3) {
    fakes.runner.on_exact(ask_line("node1"), gluster10::capture("peer_status_2_peers"));
    fakes.runner.on_exact(ask_line("node2"), kMixed.capture("node2_peer_status"));
    fakes.runner.on_exact(ask_line("node3"), node3);
}

Strings seen(const std::vector<rejection>& rejections) {
    Strings text;
    for (const rejection& r : rejections) text.push_back(r.seen_by + ">" + r.peer + ">" + r.state);
    return text;
}

TEST(PeerAgreement, RejectionsInRealListings) {
    struct Case {
        const char* name;
        std::string listing;
        Strings rejections;
    };
    const Case cases[] = {
        {"10.3 node rejecting the 11.1 node",
         kMixed.capture("node2_peer_status").out,
         {"n>node3>Peer Rejected (Connected)"}},
        {"11.1 node rejecting a 10.3 node",
         kMixed.capture("node3_peer_status").out,
         {"n>node2>Peer Rejected (Connected)"}},
        {"10.3 pool in cluster", gluster10::kGluster10.capture("peer_status_2_peers").out, {}},
        {"11.1 pool in cluster", gluster10::kGluster11.capture("peer_status_2_peers").out, {}},
        {"no peers", gluster10::capture("peer_status_0_peers").out, {}},
        {"glusterd down", gluster10::capture("glusterd_down_peer_status").out, {}},
        // A state line with no name before it is no peer's.
        {"state without a name", "State: Peer Rejected (Connected)\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seen(glfs_admin_peer_agreement::parse("n", c.listing)), c.rejections) << c.name;
}

TEST(PeerAgreement, AsksEveryNodeAndSkipsOneThatDoesNotAnswer) {
    PoolFakes fakes;
    answer_views(fakes, kMixed.capture("node3_glusterd_down_peer_status"));
    glfs_debug log;
    const auto rejections = glfs_admin_peer_agreement::ask(log, "t", {"node1", "node2", "node3"});
    EXPECT_EQ(fakes.runner.commands(), (Strings{ask_line("node1"), ask_line("node2"), ask_line("node3")}));
    EXPECT_EQ(seen(rejections), Strings{"node2>node3>Peer Rejected (Connected)"});
    EXPECT_EQ(glfs_admin_peer_agreement::describe(rejections), "node2 rejects node3 (Peer Rejected (Connected))");
    EXPECT_TRUE(
        fakes.log.contains(0,
                           "Cannot ask [node3] for its peers: command [gluster --remote-host=node3 peer status] "
                           "status [1] output [Connection failed. Please check if gluster daemon is "
                           "operational.]"));

    // A name gluster would read as its own option is never asked.
    fakes.runner.clear_commands();
    EXPECT_TRUE(glfs_admin_peer_agreement::ask(log, "t", {"--mode=script"}).empty());
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// Node 1 sees every peer in the pool, nodes 2 and 3 reject each other: the
// preparation of the nodes (and so a creation or extension) refuses before
// any node is touched.
TEST(PeerAgreement, PreparationRefusedBeforeAnythingChanges) {
    PoolFakes fakes;
    answer_views(fakes, kMixed.capture("node3_peer_status"));
    glfs_admin admin;
    EXPECT_ZQ_THROW_FROM(admin.process_new_nodes("node1,node2,node3"), "glfs_admin::process_new_nodes",
                         "The pool's nodes disagree on its peers: node2 rejects node3 (Peer Rejected (Connected)); "
                         "node3 rejects node2 (Peer Rejected (Connected)); nothing was changed",
                         "glfs_admin", -1);
    EXPECT_EQ(fakes.runner.commands(), (Strings{ask_line("node1"), ask_line("node2"), ask_line("node3")}));
}

}  // namespace
