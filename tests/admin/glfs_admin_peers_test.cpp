// glfs_admin peer membership: the list constructor, peer_probe,
// detach_peer, detach_peers, get_peers and create_host_list, with
// `gluster peer` output captured from GlusterFS 10.3 on the local pool.
#include <gtest/gtest.h>

#include <functional>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"
#include "support/zq_expect.h"

namespace {

using admin_test::logged;
using admin_test::PoolFakes;
using gluster10::capture;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;
using StringList = std::list<std::string>;

const char* const kStatus = "gluster peer status";
// The status key lives under the "Spoolward" section of the fake registry.
const char* const kStatusKey = "nGlusterdPeerFilesBackupStatus";

std::string status_value(PoolFakes& fakes) {
    std::string value = "<absent>";
    // The key is read straight from the fake registry. "<absent>" remains when the key was never
    // set.
    fakes.registry->get("Spoolward", kStatusKey, value);
    return value;
}

// The node tool answers every request; management names are the pool
// names with "-dp", as on the pool.
void script_node_tool(PoolFakes& fakes) {
    // node1 is mapped too, but the local save uses the plain host name, as backup_commands shows.
    fakes.registry->set("Host", "sNodeNameMap", "node1=node1-dp,node2=node2-dp,node3=node3-dp");
    fakes.runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
}

// The commands that save the peer files on `nodes` (management names) and
// then on this node (its host name).
Strings backup_commands(const Strings& nodes) {
    // For {"node2-dp"} this gives four commands: write-file and execute on node2-dp, then the same
    // pair on node1, which always comes last.
    Strings out;
    for (const std::string& node : nodes) {
        out.push_back("/usr/local/bin/arch write-file " + node + " /tmp/zqavahi_command");
        out.push_back("/usr/local/bin/arch manage tessellan execute " + node + " zqavahi.py /tmp/zqavahi_command");
    }
    out.push_back("/usr/local/bin/arch write-file node1 /tmp/zqavahi_command");
    out.push_back("/usr/local/bin/arch manage tessellan execute node1 zqavahi.py /tmp/zqavahi_command");
    return out;
}

// a is taken by value, so the caller's list is left untouched and the result is returned.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- get_peers ----------------------------------------------------------------

TEST(GetPeers, NamesOfCapturedPeerStatus) {
    struct Case {
        const char* capture;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"peer_status_0_peers", {}},
        {"peer_status_1_peer", {"node2"}},
        {"peer_status_2_peers", {"node2", "node3"}},
        {"peer_status_after_detach_script", {"node2"}},
    };
    // Every case runs against each captured release. SCOPED_TRACE adds the release name to any
    // failure.
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        for (const auto& c : cases) {
            PoolFakes fakes;
            fakes.runner.on_exact(kStatus, captures.capture(c.capture));
            glfs_admin admin;
            // The list starts with "kept" to prove get_peers appends. The comparison skips that
            // first element.
            StringList peers = {"kept"};  // appended to, not replaced
            EXPECT_EQ(admin.get_peers(peers), 0) << c.capture;
            EXPECT_EQ(Strings(std::next(peers.begin()), peers.end()), c.expected) << c.capture;
            EXPECT_EQ(fakes.runner.commands(), Strings{kStatus});
            EXPECT_TRUE(logged(fakes, "glfs_admin::get_peers", 0, "Successfully extracted peers"));
        }
    }
}

TEST(GetPeers, DaemonDownIsAFailureNotAnEmptyPool) {
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        PoolFakes fakes;
        // exit 1, message on stdout
        fakes.runner.on_exact(kStatus, captures.capture("glusterd_down_peer_status"));
        glfs_admin admin;
        StringList peers;
        EXPECT_EQ(admin.get_peers(peers), 1);
        EXPECT_TRUE(peers.empty());
        EXPECT_TRUE(logged(fakes, "glfs_admin::get_peers", -1, "Failed to determine peers for the current node"));
    }
}

TEST(GetPeers, PicksTheSecondFieldOfEveryHostnameLine) {
    PoolFakes fakes;
    // The name is the second whitespace-separated field of each "Hostname:" line, so tabs split
    // fields and "extra" is dropped. A bare "Hostname:" line gives an empty name. "Other names"
    // lines and addresses are ignored.
    fakes.runner.on_exact(kStatus, ScriptedResponse{0,
                                                    "Number of Peers: 3\n\nHostname: node2\nUuid: u2\n"
                                                    "State: Peer in Cluster (Connected)\nOther names:\n10.0.0.2\n\n"
                                                    "Hostname:\tnode3\textra\n\nHostname:\n",
                                                    ""});
    glfs_admin admin;
    StringList peers;
    EXPECT_EQ(admin.get_peers(peers), 0);
    EXPECT_EQ(peers, (StringList{"node2", "node3", ""}));
}

// ---- create_host_list -----------------------------------------------------------

TEST(CreateHostList, SortedDistinctHostsJoinedByComma) {
    struct Case {
        StringList bricks;
        std::string expected;
    };
    // The host is the part before ':', trimmed. Duplicates are dropped, and the rest are sorted
    // bytewise, so digits come before capitals and capitals before lowercase, and node10 sorts
    // before node2. An empty brick list gives "".
    const std::vector<Case> cases = {
        {{"nodeB:/ws/disk1/x", "nodeA:/ws/disk1/x", "nodeB:/ws/disk1/y"}, "nodeA,nodeB"},
        {{}, ""},
        {{"node2:/a"}, "node2"},
        {{"node2:/a", "node10:/a", "Node3:/a", "10.0.0.1:/a"}, "10.0.0.1,Node3,node10,node2"},
        {{" node1 : /a", "node1:/b"}, "node1"},  // the brick record trims its host
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        glfs_admin admin;
        StringList bricks = c.bricks;
        EXPECT_EQ(admin.create_host_list(bricks), c.expected);
    }
}

// ---- peer_probe --------------------------------------------------------------------

TEST(PeerProbe, ProbesMarksTheCopyStaleAndSavesPeerFilesEverywhere) {
    PoolFakes fakes;
    script_node_tool(fakes);
    fakes.runner.on_exact("gluster peer probe node3", capture("peer_probe_node3"));
    fakes.runner.on_exact(kStatus, capture("peer_status_2_peers"));
    // The status is "0" before the probe. The probe changes it to "1", marking the copy stale
    // until a new one is made.
    fakes.registry->set("Spoolward", kStatusKey, "0");
    glfs_admin admin;

    EXPECT_EQ(admin.peer_probe("node3"), 0);

    // After the probe, the peer listing gives node2 and node3. Their "-dp" names get the save
    // first, then node1.
    EXPECT_EQ(fakes.runner.commands(),
              concat({"gluster peer probe node3", kStatus}, backup_commands({"node2-dp", "node3-dp"})));
    EXPECT_EQ(status_value(fakes), "1");
    const Strings log = fakes.log.messages_with_tag("glfs_admin::peer_probe");
    EXPECT_EQ(log, (Strings{"Will probe the peer gluster host [node3]",
                            "Gluster peer [node3] will be probed using command [gluster peer probe node3]",
                            "Succesfully probed peer [node3]"}));
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::backup_glusterd_peer_files_in_cluster", 0, "Backup glusterd peer files in cluster"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::backup_glusterd_peer_files_local", 0, "Backup glusterd peer files local"));
}

TEST(PeerProbe, FailedProbeThrowsItsErrorAndChangesNothing) {
    PoolFakes fakes;
    fakes.runner.on_exact("gluster peer probe node9", capture("peer_probe_unknown_host"));
    glfs_admin admin;
    // A failed probe throws with gluster's stderr as the reason and code -1. It runs no peer
    // listing or save and leaves the registry key unset.
    EXPECT_ZQ_THROW_FROM(admin.peer_probe("node9"), "glfs_admin::peer_probe",
                         "peer probe: failed: Probe returned with Transport endpoint is not connected\n", "glfs_admin",
                         -1);
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster peer probe node9"});
    EXPECT_EQ(status_value(fakes), "<absent>");
    EXPECT_TRUE(logged(fakes, "glfs_admin::peer_probe", 0,
                       "Failed to probe peer [node9] error [peer probe: failed: Probe returned with Transport endpoint "
                       "is not connected\n]"));
}

TEST(PeerProbe, UnlistablePeersAndUnwritableRegistryAreOnlyLogged) {
    PoolFakes fakes;
    script_node_tool(fakes);
    fakes.runner.on_exact("gluster peer probe node2", capture("peer_probe_node2"));
    // Listing the peers fails and the registry is read-only. Both are logged at -1, yet the probe
    // still returns 0 and this node saves its own peer files.
    fakes.runner.on_exact(kStatus, capture("glusterd_down_peer_status"));
    admin_test::ReadOnlyRegistry read_only(*fakes.registry);
    glfs_admin admin;

    EXPECT_EQ(admin.peer_probe("node2"), 0);

    // No peer to save on; this node still saves its own.
    EXPECT_EQ(fakes.runner.commands(), concat({"gluster peer probe node2", kStatus}, backup_commands({})));
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::peer_probe", -1, "Failed to set registry key [nGlusterdPeerFilesBackupStatus]"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::peer_probe", -1, "Failed to extract peers for this node"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::peer_probe", 0, "Succesfully probed peer [node2]"));
}

TEST(PeerProbe, HostIsQuotedAndNothingFollowsIt) {
    PoolFakes fakes;
    script_node_tool(fakes);
    // A host with a space and a semicolon is single-quoted into one argument, and the probe
    // command ends right after it.
    fakes.runner.on_exact("gluster peer probe 'n 2;reboot'", ScriptedResponse{});
    fakes.runner.on_exact(kStatus, capture("peer_status_0_peers"));
    glfs_admin admin;
    EXPECT_EQ(admin.peer_probe("n 2;reboot"), 0);
    EXPECT_EQ(fakes.runner.commands().front(), "gluster peer probe 'n 2;reboot'");
}

TEST(PeerProbe, RefusedHostIsAProbeFailure) {
    PoolFakes fakes;
    glfs_admin admin;
    const std::string reason = "Refusing command piece [--help]: gluster would take it for an option of its own";
    // A host starting with "--" is refused before anything runs. The refusal is thrown like a
    // gluster failure.
    EXPECT_ZQ_THROW_FROM(admin.peer_probe("--help"), "glfs_admin::peer_probe", reason, "glfs_admin", -1);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(status_value(fakes), "<absent>");
    EXPECT_TRUE(logged(fakes, "glfs_admin::peer_probe", 0, "Failed to probe peer [--help] error [" + reason + "]"));
}

// ---- the list constructor -------------------------------------------------------

TEST(ListConstructor, ProbesEachResolvableHostOnceAndSurvivesFailures) {
    PoolFakes fakes;
    script_node_tool(fakes);
    // ghost is never added to the resolver, so it is skipped without a probe. --node5 resolves but
    // is refused, so it is not probed either.
    fakes.resolver.add_host("node4", "10.1.1.4");
    fakes.runner.on_exact("gluster peer probe node2", capture("peer_probe_node2"));
    fakes.runner.on_exact("gluster peer probe node4", ScriptedResponse{1, "", "peer probe: failed: node4 refused\n"});
    fakes.runner.on_exact("gluster peer probe node3", capture("peer_probe_node3"));
    fakes.runner.on_exact(kStatus, capture("peer_status_2_peers"));
    fakes.resolver.add_host("--node5", "10.1.1.5");  // resolves, but gluster would take it for an option
    // The second node2 is skipped as an existing peer because the first probe of it succeeded.
    StringList hosts = {"node2", "ghost", "node4", "node2", "--node5", "node3"};

    glfs_admin admin(hosts);

    Strings probes;
    for (const auto& command : fakes.runner.commands())
        if (command.starts_with("gluster peer probe")) probes.push_back(command);
    // node4 is still probed and fails with status 1. The constructor then carries on to node3.
    EXPECT_EQ(probes, (Strings{"gluster peer probe node2", "gluster peer probe node4", "gluster peer probe node3"}));
    // probed_peers holds only the successful probes, as a set.
    EXPECT_EQ(admin.probed_peers, (std::set<std::string>{"node2", "node3"}));
    EXPECT_TRUE(admin.volumes.empty());
    EXPECT_TRUE(admin.xlators.empty());
    EXPECT_EQ(status_value(fakes), "1");

    const char* const tag = "glfs_admin::glfs_admin";
    // The messages follow the host list's order. The constructor logs the node4 failure at -1,
    // while peer_probe logs it with gluster's error text.
    EXPECT_EQ(fakes.log.messages_with_tag(tag),
              (Strings{"Created new glusterfs admin", "Will probe the supplied peers for this glusterfs instance",
                       "Skipping probing of non resolvable [ghost]", "Failed to probe peer [node4]",
                       "Skipping probing an existing peer [node2]", "Failed to probe peer [--node5]"}));
    EXPECT_TRUE(logged(fakes, tag, -1, "Failed to probe peer [node4]"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::peer_probe", 0,
                       "Failed to probe peer [node4] error [peer probe: failed: node4 refused\n]"));
}

TEST(ListConstructor, EmptyListProbesNothing) {
    PoolFakes fakes;
    StringList hosts;
    glfs_admin admin(hosts);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(admin.probed_peers.empty());
}

// ---- detach_peer and detach_peers -----------------------------------------------

TEST(DetachPeer, MarksTheCopyStaleDetachesAndSavesPeerFilesAgain) {
    // Without --mode=script gluster asks y/n, reads end of input, detaches
    // nothing and still exits 0: peer_detach_node3_noscript and
    // peer_status_after_detach_noscript show node3 still in the pool.
    PoolFakes fakes;
    script_node_tool(fakes);
    fakes.registry->set("Spoolward", kStatusKey, "0");
    fakes.runner.on_exact("gluster peer detach node3 --mode=script", capture("peer_detach_node3_script"));
    fakes.runner.on_exact(kStatus, capture("peer_status_after_detach_script"));
    glfs_admin admin;
    // Detach runs with --mode=script. The status is marked "1", the peer list is read again, and
    // only node2-dp, the remaining peer, plus node1 save their files.
    EXPECT_EQ(admin.detach_peer("node3"), 0);
    // The remaining peer and this node save their changed peer files.
    EXPECT_EQ(fakes.runner.commands(),
              concat({"gluster peer detach node3 --mode=script", kStatus}, backup_commands({"node2-dp"})));
    EXPECT_TRUE(logged(fakes, "glfs_admin::detach_peer", 0, "Successfully detached peer [node3]"));
    EXPECT_EQ(status_value(fakes), "1");
}

TEST(DetachPeer, FailureIsOne) {
    PoolFakes fakes;
    fakes.registry->set("Spoolward", kStatusKey, "0");
    // The quoted host keeps "no de" as one argument. A failing detach returns 1, with no peer
    // listing and no save afterwards.
    fakes.runner.on_exact("gluster peer detach 'no de' --mode=script",
                          ScriptedResponse{1, "", "peer detach: failed: no de is not part of cluster\n"});
    glfs_admin admin;
    EXPECT_EQ(admin.detach_peer("no de"), 1);
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster peer detach 'no de' --mode=script"});
    EXPECT_TRUE(logged(fakes, "glfs_admin::detach_peer", 0,
                       "Failed to detach peer [no de] error [peer detach: failed: no de is not part of cluster\n]"));
    // Marked before the detach was tried: stale is the safe side.
    EXPECT_EQ(status_value(fakes), "1");
}

// A copy still marked good after a detach would be trusted by a restore and
// bring the detached peer back: without the mark nothing is detached.
TEST(Detach, CopyThatCannotBeMarkedStaleDetachesNothing) {
    struct Case {
        const char* name;
        // std::function lets both entry points share the table. detach_peers lists the peers
        // before it marks the copy, so its only command is the status query, while detach_peer
        // runs nothing.
        std::function<int(glfs_admin&)> call;
        Strings commands;
        const char* tag;
    };
    const std::vector<Case> cases = {
        {"one peer", [](glfs_admin& a) { return a.detach_peer("node3"); }, {}, "glfs_admin::detach_peer"},
        {"every peer", [](glfs_admin& a) { return a.detach_peers(); }, {kStatus}, "glfs_admin::detach_peers"},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        script_node_tool(fakes);
        fakes.registry->set("Spoolward", kStatusKey, "0");
        fakes.runner.on_exact(kStatus, capture("peer_status_2_peers"));
        admin_test::ReadOnlyRegistry read_only(*fakes.registry);
        glfs_admin admin;
        EXPECT_EQ(c.call(admin), 1) << c.name;
        EXPECT_EQ(fakes.runner.commands(), c.commands) << c.name;
        EXPECT_TRUE(logged(fakes, c.tag, -1, "Failed to set registry key [nGlusterdPeerFilesBackupStatus]")) << c.name;
        EXPECT_EQ(status_value(fakes), "0") << c.name;
    }
}

TEST(DetachPeer, RefusedHostIsADetachFailure) {
    PoolFakes fakes;
    glfs_admin admin;
    // Unlike peer_probe, a refused host here returns 1 instead of throwing. The refusal text is
    // still logged as the error.
    EXPECT_EQ(admin.detach_peer("--mode=script"), 1);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(logged(fakes, "glfs_admin::detach_peer", 0,
                       "Failed to detach peer [--mode=script] error [Refusing command piece [--mode=script]: gluster "
                       "would take it for an option of its own]"));
}

TEST(DetachPeers, DetachesEveryPeerThenSavesPeerFiles) {
    PoolFakes fakes;
    script_node_tool(fakes);
    fakes.runner.on_exact(kStatus, capture("peer_status_2_peers"));
    // The prefix rule answers every detach with the same capture. Peers are detached in the order
    // the status listed them.
    fakes.runner.on_prefix("gluster peer detach ", capture("peer_detach_node3_script"));
    glfs_admin admin;

    EXPECT_EQ(admin.detach_peers(), 0);

    // The save goes to node2-dp and node3-dp, the peers from the single listing taken before the
    // detaches. It does not use a fresh listing.
    EXPECT_EQ(fakes.runner.commands(),
              concat({kStatus, "gluster peer detach node2 --mode=script", "gluster peer detach node3 --mode=script"},
                     backup_commands({"node2-dp", "node3-dp"})));
    EXPECT_EQ(status_value(fakes), "1");
    EXPECT_TRUE(logged(fakes, "glfs_admin::detach_peers", 0, "Successfully detached all the peers"));
}

TEST(DetachPeers, NoPeersStillMarksStaleAndSavesLocally) {
    PoolFakes fakes;
    script_node_tool(fakes);
    fakes.runner.on_exact(kStatus, capture("peer_status_0_peers"));
    glfs_admin admin;
    EXPECT_EQ(admin.detach_peers(), 0);
    EXPECT_EQ(fakes.runner.commands(), concat({kStatus}, backup_commands({})));
    EXPECT_EQ(status_value(fakes), "1");
    // With no peers, the cluster request still runs and logs, so the copy is marked stale and this
    // node saves its own files.
    EXPECT_TRUE(logged(fakes, "glfs_admin::zqavahi_cmd_exec_in_cluster", 0, "Execute zqavahi command in cluster"));
}

// The first failing detach stops the detaches. The copy was marked stale
// before the first one; once a peer has gone the copy is made again.
TEST(DetachPeers, FirstFailureStopsTheDetachesAndTheCopyIsMadeAgain) {
    struct Case {
        const char* name;
        const char* failing;
        Strings detaches;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"second of three fails", "b", {"a", "b"}, true},
        {"first fails", "a", {"a"}, false},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        script_node_tool(fakes);
        fakes.registry->set("Spoolward", kStatusKey, "0");
        // The peers a, b and c have no node map entry, so their names are used unchanged when the
        // files are saved.
        fakes.runner.on_exact(
            kStatus, ScriptedResponse{0, "Number of Peers: 3\n\nHostname: a\n\nHostname: b\n\nHostname: c\n", ""});
        fakes.runner.on_prefix("gluster peer detach ", ScriptedResponse{});
        // The exact rule for the failing peer takes precedence over the prefix rule, which lets
        // every other detach succeed.
        fakes.runner.on_exact(std::string("gluster peer detach ") + c.failing + " --mode=script",
                              ScriptedResponse{1, "", "busy\n"});
        glfs_admin admin;
        // Both cases return 1. When b fails, a is gone, so all three listed peers and node1 save
        // again, c included. When a fails first, nothing is saved.
        EXPECT_EQ(admin.detach_peers(), 1) << c.name;
        Strings expected = {kStatus};
        for (const auto& peer : c.detaches) expected.push_back("gluster peer detach " + peer + " --mode=script");
        if (c.saved) expected = concat(expected, backup_commands({"a", "b", "c"}));
        EXPECT_EQ(fakes.runner.commands(), expected) << c.name;
        EXPECT_EQ(status_value(fakes), "1") << c.name;
        EXPECT_FALSE(logged(fakes, "glfs_admin::detach_peers", 0, "Successfully detached all the peers")) << c.name;
    }
}

TEST(DetachPeers, UnlistablePeersAreMinusOne) {
    PoolFakes fakes;
    fakes.runner.on_exact(kStatus, capture("glusterd_down_peer_status"));
    glfs_admin admin;
    // If the peers cannot be listed, the result is -1 and no detach runs. The registry key stays
    // unset, because the stale mark only comes after a successful listing.
    EXPECT_EQ(admin.detach_peers(), -1);
    EXPECT_EQ(fakes.runner.commands(), Strings{kStatus});
    EXPECT_TRUE(logged(fakes, "glfs_admin::detach_peers", -1, "Failed to extract peers for this node"));
    EXPECT_EQ(status_value(fakes), "<absent>");
}

}  // namespace
