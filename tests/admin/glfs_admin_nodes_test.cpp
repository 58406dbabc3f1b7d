// glfs_admin and new nodes: pool names made resolvable on every node, the
// nodes probing each other, name and address lookups through the node
// tool, the whole preparation of new nodes, and each node's firewall opened
// to the others through the firewall command file.
//
// The nodes are node1..node3 (this node is node1) with management names
// nodeK-dp; the node tool answers from the scripted runner. Requests that
// write a fixed command file run in a private root (see private_root.h),
// where the file's bytes are read as each copy to a node starts.
#include <gtest/gtest.h>

#include <fstream>

#include "command_file_watch.h"
#include "glfs_admin.h"
#include "private_root.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"
#include "support/zq_expect.h"
#include "zqhost/zqpx_utils.h"

namespace {

using admin_test::PoolFakes;
using private_root::kNoPrivateRoot;
using private_root::ran_in_private_root;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// The node tool's path; every expected line below starts with it, and the runner's catch-all
// answers are keyed on it followed by one space, so commands from other tools, such as "gluster
// peer status", are never caught by them.
const char* const kArch = "/usr/local/bin/arch";

// node1..node3 with their management names mapped.
struct NodeFakes : PoolFakes {
    NodeFakes() {
        // This map lets a pool name and its management name stand for the same node: "node2" is
        // sent to "node2-dp", and "node2-dp" is asked as "node2". A name missing from it, such as
        // "node4", shows under both names unchanged, as in "[node4:node4]".
        registry->set("Host", "sNodeNameMap", "node1=node1-dp,node2=node2-dp,node3=node3-dp");
        // Each node's own view of the pool, asked before a preparation: in agreement.
        runner.on_regex("^gluster --remote-host=\\S+ peer status$", ScriptedResponse{0, "Number of Peers: 0\n", ""});
    }
};

// The question each node is asked first: which peers it rejects.
std::string ask(const std::string& node) {
    // This must match the regex that NodeFakes answers, byte for byte. A preparation of N nodes
    // begins with N of these lines, one per node, before any name2ip, as ProcessNewNodes expects.
    return "gluster --remote-host=" + node + " peer status";
}

// The node named first runs the lookup and the second name is the one it resolves. For example,
// name2ip("node2-dp", "node3") asks node2 for node3's address.
std::string name2ip(const std::string& node, const std::string& name) {
    return std::string(kArch) + " name2ip " + node + " " + name;
}
std::string resolve(const std::string& node, const std::string& name, const std::string& address) {
    return std::string(kArch) + " manage tessellan resolve " + node + " " + name + " " + address;
}
std::string probe(const std::string& node, const std::string& peer) {
    return std::string(kArch) + "  probe " + node + " " + peer;
}

// Answers every name2ip with "10.0.0.K\n" for a name ending in K, as a
// node's resolver would.
void answer_name2ip(NodeFakes& fakes) {
    for (const char* k : {"1", "2", "3"}) {
        fakes.runner.on_regex("^/usr/local/bin/arch name2ip \\S+ node" + std::string(k) + "$",
                              ScriptedResponse{0, std::string("10.0.0.") + k + "\n", ""});
        fakes.runner.on_regex("^/usr/local/bin/arch name2ip \\S+ node" + std::string(k) + "-dp$",
                              ScriptedResponse{0, std::string("10.9.0.") + k + "\n", ""});
    }
}

// ---- pool names made resolvable -----------------------------------------------------

TEST(MakeResolvable, EveryNodeLearnsEveryOtherNodesPoolAddress) {
    // One call of make_sp_network_resolvable. `commands` is the runner's whole record in order, so
    // it also shows what did not run after a failure.
    struct Case {
        const char* name;
        Strings nodes;
        Strings failing;  // commands that exit 1
        int expected;
        Strings commands;
    };
    // In "three nodes", every node first resolves its own pool name. Each address then goes to
    // every other node, grouped by the name being added: node1's address goes to node2 and node3,
    // then node2's goes to node1 and node3, and so on. That makes 3 lookups and 6 entries.
    const std::vector<Case> cases = {
        {"single node", {"node1"}, {}, 0, {name2ip("node1-dp", "node1")}},
        // Every node is asked first; the entries follow in the same order
        // as the nodes.
        {"three nodes",
         {"node1", "node2", "node3"},
         {},
         0,
         {name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2"), name2ip("node3-dp", "node3"),
          resolve("node2-dp", "node1", "10.0.0.1"), resolve("node3-dp", "node1", "10.0.0.1"),
          resolve("node1-dp", "node2", "10.0.0.2"), resolve("node3-dp", "node2", "10.0.0.2"),
          resolve("node1-dp", "node3", "10.0.0.3"), resolve("node2-dp", "node3", "10.0.0.3")}},
        {"management names given",
         {"node1-dp", "node2-dp"},
         {},
         0,
         {name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2"), resolve("node2-dp", "node1", "10.0.0.1"),
          resolve("node1-dp", "node2", "10.0.0.2")}},
        // A duplicate is no partner of itself, but is handled twice.
        {"duplicate node",
         {"node1", "node2", "node1"},
         {},
         0,
         {name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2"), name2ip("node1-dp", "node1"),
          resolve("node2-dp", "node1", "10.0.0.1"), resolve("node1-dp", "node2", "10.0.0.2"),
          resolve("node1-dp", "node2", "10.0.0.2"), resolve("node2-dp", "node1", "10.0.0.1")}},
        // A node that cannot answer leaves every node as it was.
        {"second of three nodes cannot resolve its name",
         {"node1", "node2", "node3"},
         {name2ip("node2-dp", "node2")},
         1,
         {name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2")}},
        {"an entry cannot be added",
         {"node1", "node2", "node3"},
         {resolve("node2-dp", "node1", "10.0.0.1")},
         1,
         {name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2"), name2ip("node3-dp", "node3"),
          resolve("node2-dp", "node1", "10.0.0.1")}},
    };
    // Each case gets fresh fakes. In "duplicate node", entry 0 (node1) skips its twin and reaches
    // node2 once. Entry 1 (node2) reaches both node1 entries. Entry 2 reaches node2 again, which
    // gives the four resolve lines listed.
    for (const auto& c : cases) {
        NodeFakes fakes;
        answer_name2ip(fakes);
        fakes.runner.on_prefix(std::string(kArch) + " manage tessellan resolve ", ScriptedResponse{});
        // These exact answers are added after the resolve prefix. "an entry cannot be added"
        // expects 1, so the exact answer must win over the catch-all for the same line.
        for (const auto& command : c.failing) fakes.runner.on_exact(command, ScriptedResponse{1, "", "arch: failed\n"});
        glfs_admin admin;
        // The expected values 1 and 3 in the next test are the failing command's own exit codes.
        // The call returns the first nonzero exit code it meets and stops there.
        EXPECT_EQ(admin.make_sp_network_resolvable({c.nodes.begin(), c.nodes.end()}), c.expected) << c.name;
        EXPECT_EQ(fakes.runner.commands(), c.commands) << c.name;
    }
}

// A successful pair logs four level-0 lines: the two lookups in node order, then the two entries.
TEST(MakeResolvable, LogsEachStep) {
    NodeFakes fakes;
    answer_name2ip(fakes);
    fakes.runner.on_exact(resolve("node2-dp", "node1", "10.0.0.1"), ScriptedResponse{});
    fakes.runner.on_exact(resolve("node1-dp", "node2", "10.0.0.2"), ScriptedResponse{});
    glfs_admin ok;
    EXPECT_EQ(ok.make_sp_network_resolvable({"node1", "node2"}), 0);
    const auto lines = fakes.log.lines_with_tag("glfs_admin::make_sp_network_resolvable");
    // The count is exact: any extra line under this tag, at any level, fails the test.
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(line.level, 0);
    EXPECT_EQ(lines[0].message, "hostname [node1] resolves to [10.0.0.1] on remote node [node1-dp]");
    EXPECT_EQ(lines[1].message, "hostname [node2] resolves to [10.0.0.2] on remote node [node2-dp]");
    EXPECT_EQ(lines[2].message, "Successfully updated <node1,10.0.0.1> entry on [node2-dp]");
    EXPECT_EQ(lines[3].message, "Successfully updated <node2,10.0.0.2> entry on [node1-dp]");

    NodeFakes unresolved;
    answer_name2ip(unresolved);
    // The tool's error text is logged as it came, trailing newline included, inside the brackets.
    unresolved.runner.on_exact(name2ip("node2-dp", "node2"), ScriptedResponse{1, "", "arch: cannot resolve node2\n"});
    glfs_admin admin;
    EXPECT_EQ(admin.make_sp_network_resolvable({"node1", "node2"}), 1);
    EXPECT_EQ(unresolved.log.messages_with_tag("glfs_admin::make_sp_network_resolvable"),
              (Strings{"hostname [node1] resolves to [10.0.0.1] on remote node [node1-dp]",
                       "Failed to perform name2ip conversion for [node2] on [node2-dp] error [arch: cannot resolve "
                       "node2\n]"}));

    NodeFakes failing;
    answer_name2ip(failing);
    // Exit code 3 from the first entry becomes the call's result. This shows the result is the
    // command's code, not a fixed 1.
    failing.runner.on_exact(resolve("node2-dp", "node1", "10.0.0.1"), ScriptedResponse{3, "", "read-only\n"});
    glfs_admin other;
    EXPECT_EQ(other.make_sp_network_resolvable({"node1", "node2"}), 3);
    EXPECT_TRUE(failing.log.contains(-1, "Failed to update <node1,10.0.0.1> entry on [node2-dp] error [read-only\n]"));
}

// The node tool's answer goes on as one argument of other nodes' commands:
// anything but one IPv4 address fails the call before any node is told.
TEST(MakeResolvable, AnswerThatIsNotOneAddressSendsNothing) {
    // Unlike a failing command, a malformed answer gives -2. The lookups stop at node2, so node3
    // is never asked and no entry is sent.
    struct Case {
        const char* name;
        std::string answer;
        const char* shown;  // as the failure line shows it
    };
    const std::vector<Case> cases = {
        {"empty", "\n", ""},
        {"two lines", "10.0.0.2\n10.0.0.9\n", "10.0.0.2\\x0a10.0.0.9"},
        {"a name", "node2\n", "node2"},
        {"two addresses on a line", "10.0.0.2 10.0.0.9\n", "10.0.0.2 10.0.0.9"},
        {"out of range", "10.0.0.256\n", "10.0.0.256"},
        {"an option", "-x\n", "-x"},
    };
    for (const auto& c : cases) {
        NodeFakes fakes;
        answer_name2ip(fakes);
        fakes.runner.on_exact(name2ip("node2-dp", "node2"), ScriptedResponse{0, c.answer, ""});
        glfs_admin admin;
        EXPECT_EQ(admin.make_sp_network_resolvable({"node1", "node2", "node3"}), -2) << c.name;
        EXPECT_EQ(fakes.runner.commands(), (Strings{name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2")}))
            << c.name;
        EXPECT_TRUE(fakes.log.contains(-1, std::string("Failed to perform name2ip conversion for [node2] on "
                                                       "[node2-dp] error [answer [") +
                                               c.shown + "] is not one IPv4 address]"))
            << c.name;
    }
}

// ---- peers probing each other -------------------------------------------------------

// Members of this node's pool probe: this node itself (which `gluster peer
// status` never lists) and its peers, under either of their names. A node
// the probes leave outside the pool fails the call.
TEST(MakePeers, ProbesEveryOrderedPairFromMembersOnly) {
    // Members are the nodes listed in this node's peer status plus node1 itself. A probe runs only
    // from a member. When the status lists no peers, no probe is skipped. Even then, the nodes
    // probed only by non-members are reported as left out.
    struct Case {
        const char* name;
        std::string peer_status;  // this node's `gluster peer status`
        Strings nodes;
        Strings failing;
        int expected;
        Strings probes;
        Strings skipped;   // level -1 skip messages, in order
        Strings left_out;  // the nodes reported outside the pool
    };
    // Here the peer is listed under its management name. "member listed by its management name"
    // shows it still counts as node2.
    const std::string one_peer_by_mgmt_name =
        "Number of Peers: 1\n\nHostname: node2-dp\nUuid: "
        "ff5610f3-12c7-4846-b10e-0facb43b5f40\nState: Peer in Cluster "
        "(Connected)\n";
    const std::string one_peer = gluster10::capture("peer_status_1_peer").out;  // node2
    const std::string no_peer = gluster10::capture("peer_status_0_peers").out;
    // Trace of "this node and its peer probe": node2 is listed, so node1 and node2 probe every
    // other node (4 lines). node3 probes no one, and its two skipped probes, to node1 and node2,
    // each log one skip line.
    const std::vector<Case> cases = {
        {"not in a pool yet: every ordered pair",
         no_peer,
         {"node1", "node2", "node3"},
         {},
         0,
         {probe("node1-dp", "node2"), probe("node1-dp", "node3"), probe("node2-dp", "node1"),
          probe("node2-dp", "node3"), probe("node3-dp", "node1"), probe("node3-dp", "node2")},
         {},
         {}},
        {"single node", no_peer, {"node1"}, {}, 0, {}, {}, {}},
        // node1 has node2 as its peer: node1 and node2 probe, node3 is new.
        {"this node and its peer probe, a new node does not",
         one_peer,
         {"node1", "node2", "node3"},
         {},
         0,
         {probe("node1-dp", "node2"), probe("node1-dp", "node3"), probe("node2-dp", "node1"),
          probe("node2-dp", "node3")},
         {"Skipping peer probe from non cluster node [node3-dp:node3]",
          "Skipping peer probe from non cluster node [node3-dp:node3]"},
         {}},
        {"this node and a new node",
         one_peer,
         {"node1", "node3"},
         {},
         0,
         {probe("node1-dp", "node3")},
         {"Skipping peer probe from non cluster node [node3-dp:node3]"},
         {}},
        {"a member and a new node",
         one_peer,
         {"node2", "node3"},
         {},
         0,
         {probe("node2-dp", "node3")},
         {"Skipping peer probe from non cluster node [node3-dp:node3]"},
         {}},
        {"member given by its management name",
         one_peer,
         {"node2-dp", "node3-dp"},
         {},
         0,
         {probe("node2-dp", "node3")},
         {"Skipping peer probe from non cluster node [node3-dp:node3-dp]"},
         {}},
        {"member listed by its management name",
         one_peer_by_mgmt_name,
         {"node2", "node3"},
         {},
         0,
         {probe("node2-dp", "node3")},
         {"Skipping peer probe from non cluster node [node3-dp:node3]"},
         {}},
        {"only new nodes while this node has a peer",
         one_peer,
         {"node3", "node4"},
         {},
         -1,
         {},
         {"Skipping peer probe from non cluster node [node3-dp:node3]",
          "Skipping peer probe from non cluster node [node4:node4]"},
         {"node3", "node4"}},
        {"only other nodes while this node has no peer",
         no_peer,
         {"node2", "node3"},
         {},
         -1,
         {probe("node2-dp", "node3"), probe("node3-dp", "node2")},
         {},
         {"node2", "node3"}},
        {"second probe fails",
         no_peer,
         {"node1", "node2", "node3"},
         {probe("node1-dp", "node3")},
         1,
         {probe("node1-dp", "node2"), probe("node1-dp", "node3")},
         {},
         {}},
    };
    // Each case starts from new fakes, and the probe prefix answers every probe with a default
    // response. Only the commands in `failing` exit 1.
    for (const auto& c : cases) {
        NodeFakes fakes;
        fakes.runner.on_exact("gluster peer status", ScriptedResponse{0, c.peer_status, ""});
        fakes.runner.on_prefix(std::string(kArch) + "  probe ", ScriptedResponse{});
        for (const auto& command : c.failing) fakes.runner.on_exact(command, ScriptedResponse{1, "", "refused\n"});
        glfs_admin admin;
        EXPECT_EQ(admin.make_peers({c.nodes.begin(), c.nodes.end()}), c.expected) << c.name;
        // Every call reads the peer status exactly once, before any probe. The expected list is
        // that line followed by the case's probes.
        Strings expected_commands = {"gluster peer status"};
        expected_commands.insert(expected_commands.end(), c.probes.begin(), c.probes.end());
        EXPECT_EQ(fakes.runner.commands(), expected_commands) << c.name;
        Strings skipped;
        Strings left_out;
        // Skip lines and left-out lines are picked from the log by their opening words. Both must
        // be logged at level -1.
        for (const auto& line : fakes.log.lines_with_tag("glfs_admin::make_peers")) {
            if (line.message.starts_with("Skipping")) {
                EXPECT_EQ(line.level, -1);
                skipped.push_back(line.message);
            }
            if (line.message.starts_with("Node [")) {
                EXPECT_EQ(line.level, -1);
                left_out.push_back(line.message);
            }
        }
        EXPECT_EQ(skipped, c.skipped) << c.name;
        Strings expected_left_out;
        for (const auto& node : c.left_out)
            expected_left_out.push_back("Node [" + node +
                                        "] is not in the pool of this node [node1]: no member probed it");
        EXPECT_EQ(left_out, expected_left_out) << c.name;
    }
}

TEST(MakePeers, ReportsEachProbeAndAPoolItCannotList) {
    NodeFakes fakes;
    fakes.runner.on_exact("gluster peer status", gluster10::capture("peer_status_0_peers"));
    fakes.runner.on_exact(probe("node1-dp", "node2"), ScriptedResponse{});
    fakes.runner.on_exact(probe("node2-dp", "node1"), ScriptedResponse{1, "", "refused\n"});
    glfs_admin admin;
    // node2's refusal exits 1, so the result is 1. node1's success is still logged under the same
    // level.
    EXPECT_EQ(admin.make_peers({"node1", "node2"}), 1);
    EXPECT_TRUE(fakes.log.contains(-1, "Successfully probed peer [node2] on remote node [node1-dp]"));
    EXPECT_TRUE(fakes.log.contains(-1, "Failed to probe [node1] on remote node [node2-dp]"));

    NodeFakes down;
    down.runner.on_exact("gluster peer status", gluster10::capture("glusterd_down_peer_status"));
    glfs_admin other;
    // When the status cannot be read, the result is -1, and no probe runs, as the record of one
    // command shows.
    EXPECT_EQ(other.make_peers({"node1", "node2"}), -1);
    EXPECT_EQ(down.runner.commands(), Strings{"gluster peer status"});
    EXPECT_TRUE(down.log.contains(-1, "Failed to extract peers for this node"));
}

// ---- lookups -----------------------------------------------------------------------------

TEST(Lookups, TrimTheToolsAnswerAndFailEmpty) {
    NodeFakes fakes;
    fakes.runner.on_exact(name2ip("node2-dp", "node3"), ScriptedResponse{0, "  10.0.0.3\n", ""});
    fakes.runner.on_exact(name2ip("node2-dp", "nosuch"), ScriptedResponse{1, "", "arch: cannot resolve nosuch\n"});
    // The line is registered with "'a b'". A name with a space is sent in single quotes as one
    // argument, and that answer's failure gives "".
    fakes.runner.on_exact(name2ip("node2-dp", "'a b'"), ScriptedResponse{1, "", "arch: cannot resolve\n"});
    fakes.runner.on_exact(std::string(kArch) + " gethostname 10.0.0.3", ScriptedResponse{0, "node3\n", ""});
    fakes.runner.on_exact(std::string(kArch) + " gethostname 10.0.0.9",
                          ScriptedResponse{1, "", "arch: no host name for 10.0.0.9\n"});
    glfs_admin admin;
    EXPECT_EQ(admin.hname_to_ip("node2-dp", "node3"), "10.0.0.3");
    EXPECT_EQ(admin.hname_to_ip("node2-dp", "nosuch"), "");
    EXPECT_EQ(admin.hname_to_ip("node2-dp", "a b"), "");  // quoted, one argument
    EXPECT_EQ(admin.ip_to_hname("10.0.0.3"), "node3");
    EXPECT_EQ(admin.ip_to_hname("10.0.0.9"), "");
    EXPECT_TRUE(fakes.log.contains(
        -1, "Failed to perform name2ip conversion for [nosuch] on [node2-dp] error [arch: cannot resolve nosuch\n]"));
    // ip_to_hname runs on this node with no remote node named, so its failure line says "[this
    // node]".
    EXPECT_TRUE(fakes.log.contains(
        -1,
        "Failed to perform ip2nme conversion for [10.0.0.9] on [this node] error [arch: no host name for 10.0.0.9\n]"));
}

// ---- new nodes ---------------------------------------------------------------------------

std::string write_file(const std::string& node, const std::string& path) {
    return std::string(kArch) + " write-file " + node + " " + path;
}
std::string run_script(const std::string& node) {
    return std::string(kArch) + " manage tessellan execute " + node + " zqavahi.py /tmp/zqavahi_command";
}
const char* const kVolsize = "/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize";

// The list "node1,,node2-dp," loses its empty items. "node2-dp" is asked and probed as node2.
// After probing, each node is sent the command file and then the script: first both management
// names, then this node by its pool name. The volume-size script runs last.
TEST(ProcessNewNodes, ResolvesProbesMarksStaleAndSavesPeerFilesEverywhere) {
    const ScriptedResponse no_peers = gluster10::capture("peer_status_0_peers");
    if (!ran_in_private_root({}, [&] {
            NodeFakes fakes;
            fakes.runner.on_prefix(std::string(kArch) + " ", ScriptedResponse{});
            answer_name2ip(fakes);
            fakes.runner.on_exact("gluster peer status", no_peers);
            fakes.runner.on_exact(kVolsize, ScriptedResponse{});
            // The status starts at "0" so that the "1" read afterwards can only come from this
            // call marking the copy stale.
            zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "0");
            command_file_watch::WatchingRunner watch(fakes.runner, "/tmp/zqavahi_command");
            glfs_admin admin;

            EXPECT_EQ(admin.process_new_nodes("node1,,node2-dp,"), 0);

            EXPECT_EQ(fakes.runner.commands(),
                      (Strings{ask("node1"), ask("node2"), name2ip("node1-dp", "node1"), name2ip("node2-dp", "node2"),
                               resolve("node2-dp", "node1", "10.0.0.1"), resolve("node1-dp", "node2", "10.0.0.2"),
                               "gluster peer status", probe("node1-dp", "node2"), probe("node2-dp", "node1"),
                               write_file("node1-dp", "/tmp/zqavahi_command"), run_script("node1-dp"),
                               write_file("node2-dp", "/tmp/zqavahi_command"), run_script("node2-dp"),
                               write_file("node1", "/tmp/zqavahi_command"), run_script("node1"), kVolsize}));
            std::string status;
            EXPECT_EQ(zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, status), 0);
            EXPECT_EQ(status, "1");
            // Each copy of the command file, read as the copy began, held exactly
            // "backup_peer_files" with no line end.
            for (const std::string& bytes : watch.seen()) EXPECT_EQ(bytes, "backup_peer_files");
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

TEST(ProcessNewNodes, FailuresToResolveOrProbeThrowBeforeAnythingIsSaved) {
    {
        NodeFakes fakes;
        // The first lookup fails, so nothing after it runs. The record ends at node1's name2ip,
        // with no peer status and no probe.
        fakes.runner.on_exact(name2ip("node1-dp", "node1"), ScriptedResponse{1, "", "arch: failed\n"});
        glfs_admin admin;
        EXPECT_ZQ_THROW_FROM(admin.process_new_nodes("node1,node2"), "glfs_admin::process_new_nodes",
                             "Failed to make storagepool network hostnames resolvable", "glfs_admin", -1);
        EXPECT_TRUE(fakes.log.contains(0, "Failed to make storagepool network hostnames resolvable"));
        EXPECT_EQ(fakes.runner.commands(), (Strings{ask("node1"), ask("node2"), name2ip("node1-dp", "node1")}));
    }
    {
        NodeFakes fakes;
        answer_name2ip(fakes);
        fakes.runner.on_prefix(std::string(kArch) + " manage tessellan resolve ", ScriptedResponse{});
        fakes.runner.on_exact("gluster peer status", gluster10::capture("peer_status_0_peers"));
        fakes.runner.on_exact(probe("node1-dp", "node2"), ScriptedResponse{1, "", "refused\n"});
        // The status is still "0" after the failed probe. The stale mark is not written until the
        // probes have succeeded.
        zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "0");
        glfs_admin admin;
        EXPECT_ZQ_THROW_FROM(admin.process_new_nodes("node1,node2"), "glfs_admin::process_new_nodes",
                             "Failed to probe remote peers. check connectivity between new nodes and existing nodes "
                             "in the cluster",
                             "glfs_admin", -1);
        EXPECT_TRUE(fakes.log.contains(0, "Failed to probe remote peers"));
        EXPECT_EQ(fakes.runner.commands().back(), probe("node1-dp", "node2"));
        std::string status;
        zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, status);
        EXPECT_EQ(status, "0");
    }
}

// A registry that refuses writes only costs a level -1 line. The call still returns 0, and the
// volume-size script still runs last.
TEST(ProcessNewNodes, UnwritableStatusIsLoggedAndTheRestGoesOn) {
    NodeFakes fakes;
    fakes.runner.on_prefix(std::string(kArch) + " ", ScriptedResponse{});
    answer_name2ip(fakes);
    fakes.runner.on_exact("gluster peer status", gluster10::capture("peer_status_0_peers"));
    // Its exit code 1 does not change the result, which stays 0.
    fakes.runner.on_exact(kVolsize, ScriptedResponse{1, "", ""});  // not examined
    admin_test::ReadOnlyRegistry read_only(*fakes.registry);
    glfs_admin admin;
    EXPECT_EQ(admin.process_new_nodes("node1"), 0);
    EXPECT_TRUE(fakes.log.contains(-1, "Failed to set registry key [nGlusterdPeerFilesBackupStatus]"));
    EXPECT_EQ(fakes.runner.commands().back(), kVolsize);
}

// ---- firewall ----------------------------------------------------------------------------

const char* const kFirewallFile = "/tmp/zqltfirewall";

std::string run_firewall(const std::string& node) {
    return std::string(kArch) + " manage tessellan execute " + node + " zqfirewalld.py tessellan_execute";
}

// The fakes with a packet filter present (its modules loaded).
struct FirewallFakes : NodeFakes {
    // A module list naming iptable_filter and ip_tables counts as an active packet filter. The
    // other list names only an unrelated module, and NothingToDo shows that this skips the
    // firewall.
    explicit FirewallFakes(bool enabled = true) {
        tables.module_list = dir.file("modules");
        std::ofstream(tables.module_list) << (enabled ? "iptable_filter 16384 1 - Live 0x0\nip_tables 32768 1 "
                                                        "iptable_filter, Live 0x0\n"
                                                      : "xfs 1 0 - Live 0x0\n");
        // Every name2ip is answered, so each node can resolve both names of the others unless a
        // test overrides one pair.
        answer_name2ip(*this);
    }
};

// Three ways to return 0 with no command run: an empty list (logged), no packet filter (logged),
// and a list whose only node is itself.
TEST(FirewallAddNodes, NothingToDo) {
    {
        FirewallFakes fakes;
        glfs_admin admin;
        EXPECT_EQ(admin.firewall_add_nodes({}), 0);
        EXPECT_TRUE(fakes.log.contains(0, "Peer list is empty"));
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
    {
        FirewallFakes fakes(false);
        glfs_admin admin;
        EXPECT_EQ(admin.firewall_add_nodes({"node1-dp", "node2-dp"}), 0);
        EXPECT_TRUE(fakes.log.contains(0, "Firewall service is not active, skipping firewall configuration"));
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
    {
        FirewallFakes fakes;
        glfs_admin admin;
        // The same name twice leaves no other node, so no lookup runs either.
        EXPECT_EQ(admin.firewall_add_nodes({"node1-dp", "node1-dp"}), 0);  // no other node
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

// Each node resolves each other node's management name and then its pool name. All 12 lookups come
// before any file is written. Each node's list holds the other nodes in node order, with the
// management address before the pool address.
TEST(FirewallAddNodes, EachNodeGetsBothAddressesOfTheOthersAsItResolvesThem) {
    if (!ran_in_private_root({}, [] {
            FirewallFakes fakes;
            fakes.runner.on_prefix(std::string(kArch) + " write-file ", ScriptedResponse{});
            fakes.runner.on_prefix(std::string(kArch) + " manage tessellan execute ", ScriptedResponse{});
            command_file_watch::WatchingRunner watch(fakes.runner, kFirewallFile);
            glfs_admin admin;

            EXPECT_EQ(admin.firewall_add_nodes({"node1-dp", "node2-dp", "node3-dp"}), 0);

            // Every address first, then each node's request.
            Strings expected;
            // The string is built from each literal in the loop. It is compared by value below,
            // where `m == n` skips the node itself.
            for (const std::string n : {"1", "2", "3"}) {
                const std::string node = "node" + n + "-dp";
                for (const std::string m : {"1", "2", "3"}) {
                    if (m == n) continue;
                    expected.push_back(name2ip(node, "node" + m + "-dp"));
                    expected.push_back(name2ip(node, "node" + m));
                }
            }
            for (const std::string n : {"1", "2", "3"}) {
                expected.push_back(write_file("node" + n + "-dp", kFirewallFile));
                expected.push_back(run_firewall("node" + n + "-dp"));
            }
            EXPECT_EQ(fakes.runner.commands(), expected);
            // As copied to node1, node2 and node3: no line end, no empty item.
            EXPECT_EQ(watch.seen(), (Strings{"add_node internal 10.9.0.2,10.0.0.2,10.9.0.3,10.0.0.3",
                                             "add_node internal 10.9.0.1,10.0.0.1,10.9.0.3,10.0.0.3",
                                             "add_node internal 10.9.0.1,10.0.0.1,10.9.0.2,10.0.0.2"}));
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// A zone left without a node shuts that node out: a name that gives no
// single address on a node fails the call before any node is sent a
// request.
TEST(FirewallAddNodes, ANameWithoutOneAddressSendsNothing) {
    struct Case {
        const char* name;
        std::string node;  // where the lookup goes wrong
        std::string peer;
        ScriptedResponse answer;
        Strings lookups;  // the name2ip commands run
    };
    const std::vector<Case> cases = {
        {"the tool fails",
         "node1-dp",
         "node3",
         ScriptedResponse{1, "", "arch: cannot resolve\n"},
         {name2ip("node1-dp", "node2-dp"), name2ip("node1-dp", "node2"), name2ip("node1-dp", "node3-dp"),
          name2ip("node1-dp", "node3")}},
        {"an empty answer",
         "node2-dp",
         "node1-dp",
         ScriptedResponse{0, "\n", ""},
         {name2ip("node1-dp", "node2-dp"), name2ip("node1-dp", "node2"), name2ip("node1-dp", "node3-dp"),
          name2ip("node1-dp", "node3"), name2ip("node2-dp", "node1-dp")}},
        {"two lines",
         "node3-dp",
         "node2",
         ScriptedResponse{0, "10.0.0.2\n10.0.0.7\n", ""},
         {name2ip("node1-dp", "node2-dp"), name2ip("node1-dp", "node2"), name2ip("node1-dp", "node3-dp"),
          name2ip("node1-dp", "node3"), name2ip("node2-dp", "node1-dp"), name2ip("node2-dp", "node1"),
          name2ip("node2-dp", "node3-dp"), name2ip("node2-dp", "node3"), name2ip("node3-dp", "node1-dp"),
          name2ip("node3-dp", "node1"), name2ip("node3-dp", "node2-dp"), name2ip("node3-dp", "node2")}},
    };
    for (const auto& c : cases) {
        FirewallFakes fakes;
        // This exact answer replaces the regex answer for one node and name only. Every other
        // lookup still succeeds.
        fakes.runner.on_exact(name2ip(c.node, c.peer), c.answer);
        glfs_admin admin;

        EXPECT_EQ(admin.firewall_add_nodes({"node1-dp", "node2-dp", "node3-dp"}), -1) << c.name;

        EXPECT_EQ(fakes.runner.commands(), c.lookups) << c.name;
        // The node and name in the message are the ones whose lookup failed, as each case gives
        // them.
        EXPECT_TRUE(fakes.log.contains(-1, "Cannot open the firewall zone of node [" + c.node + "] to [" + c.peer +
                                               "]: it does not resolve there"))
            << c.name;
    }
}

TEST(FirewallAddNodes, AFileThatCannotBeWrittenIsNeverCopied) {
    // node1's request goes out; node2's file cannot replace the one in
    // place, so node2 must not be sent node1's request.
    if (!ran_in_private_root({}, [] {
            FirewallFakes fakes;
            fakes.runner.on_exact(write_file("node1-dp", kFirewallFile), ScriptedResponse{});
            fakes.runner.on_exact(run_firewall("node1-dp"), ScriptedResponse{});
            command_file_watch::WatchingRunner watch(fakes.runner, kFirewallFile);
            glfs_admin admin;
            // Wraps the watching runner. After node1's script has run, it bind-mounts a file over
            // the command file, so node2's file cannot be put in place. The mount stays inside the
            // private root.
            struct BlockAfterFirstRequest : zqhost::ProcessRunner {
                zqhost::ProcessRunner& inner;
                explicit BlockAfterFirstRequest(zqhost::ProcessRunner& r) : inner(r) {}
                // Commands run first and the mount follows. node1's copy and script therefore see
                // the file as usual.
                zqhost::RunResult run(const std::string& c, std::string& o, std::string& e) override {
                    const zqhost::RunResult r = inner.run(c, o, e);
                    // The file in place becomes a mount point: still a
                    // regular file of root's, but nothing can be renamed
                    // over it. (A directory there would refuse the request
                    // before the file is written.)
                    if (c == run_firewall("node1-dp")) {
                        std::ofstream("/tmp/other") << "x";
                        EXPECT_EQ(::mount("/tmp/other", kFirewallFile, nullptr, MS_BIND, nullptr), 0);
                    }
                    return r;
                }
                std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& c) override {
                    return inner.open_pipe(c);
                }
            } blocker(watch);
            // Installed before the call, so every command the call runs passes through the
            // blocker, then the watch, then the fakes' runner.
            zqhost::HostBackends backends;
            backends.runner = &blocker;
            zqhost::ScopedHostBackend scope(backends);

            EXPECT_EQ(admin.firewall_add_nodes({"node1-dp", "node2-dp"}), -1);

            // The record ends at node1's script. node2 gets neither a copy nor a script, so it is
            // never sent node1's request.
            EXPECT_EQ(fakes.runner.commands(),
                      (Strings{name2ip("node1-dp", "node2-dp"), name2ip("node1-dp", "node2"),
                               name2ip("node2-dp", "node1-dp"), name2ip("node2-dp", "node1"),
                               write_file("node1-dp", kFirewallFile), run_firewall("node1-dp")}));
            EXPECT_TRUE(fakes.log.contains(-1,
                                           "Failed to write firewall command file [/tmp/zqltfirewall] for node "
                                           "[node2-dp]"));
        }))
        GTEST_SKIP() << kNoPrivateRoot;
}

// A failed copy and a failed script both end the call at node1. The result is the failing
// command's exit code: 255 or 2.
TEST(FirewallAddNodes, StopsAtTheFirstFailingCopyOrScript) {
    struct Case {
        const char* name;
        int copy;
        int script;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"copy fails", 255, 0, "Failed to copy firewall command file to [node1-dp]"},
        {"script fails", 0, 2, "Failed to add firewall nodes to zone of node [node1-dp]"},
    };
    for (const auto& c : cases) {
        if (!ran_in_private_root({}, [&] {
                FirewallFakes fakes;
                fakes.runner.on_exact(write_file("node1-dp", kFirewallFile), ScriptedResponse{c.copy, "", "no\n"});
                fakes.runner.on_exact(run_firewall("node1-dp"), ScriptedResponse{c.script, "", "no\n"});
                glfs_admin admin;
                // The result is the copy's code when the copy fails; otherwise it is the script's
                // code.
                EXPECT_EQ(admin.firewall_add_nodes({"node1-dp", "node2-dp"}), c.copy ? c.copy : c.script) << c.name;
                EXPECT_TRUE(fakes.log.contains(-1, c.message)) << c.name;
                // The list has two nodes and node1 fails, so no line may reach node2, whether a
                // copy or a script.
                for (const auto& command : fakes.runner.commands()) {
                    EXPECT_NE(command, write_file("node2-dp", kFirewallFile)) << c.name;
                    EXPECT_NE(command, run_firewall("node2-dp")) << c.name;
                }
            }))
            GTEST_SKIP() << kNoPrivateRoot;
    }
}

}  // namespace
