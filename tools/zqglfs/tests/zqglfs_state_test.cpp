// Peer and brick states as gluster reports them, read from captured
// output: the readers, and `status` and `peer list` over a pool whose
// parts answer differently (a peer not answering, a brick down, a volume
// not started, heal listings that fail), each part shown or with its error.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gluster_state.h"
#include "support/gluster10.h"
#include "zqglfs.h"
#include "zqglfs_run.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqglfs::BrickState;
using zqglfs::json;
using zqglfs::PeerState;
using zqglfs_testing::Outcome;
using zqglfs_testing::SchemaCheck;
using zqglfs_testing::zqglfs_run;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

// A capture with one line replaced: the states the local pool was not
// captured in (a peer whose glusterd is stopped) differ from a captured
// listing in that line only.
ScriptedResponse edited(const std::string& capture, const std::string& line, const std::string& replacement) {
    // The capture's own exit status and standard error are kept, so only the standard output text
    // differs from the recorded run.
    ScriptedResponse response = gluster10::capture(capture);
    // find returns the first occurrence only, so a line that appears twice in the capture is
    // replaced once; a missing line fails the test but the unedited capture is still returned, so
    // the scenario keeps running.
    const size_t at = response.out.find(line);
    EXPECT_NE(at, std::string::npos) << capture << " has no line " << line;
    if (at != std::string::npos) response.out.replace(at, line.size(), replacement);
    return response;
}

// node3's block of peer_status_2_peers, and the same peer not answering.
const char* const kNode3 =
    "Hostname: node3\nUuid: 3b66bea3-53d0-4387-9b90-bc1848f4f26c\nState: Peer in Cluster (Connected)\n";
// Differs from kNode3 only in the word in parentheses; passed to edited, it turns
// peer_status_2_peers into a listing where node3's glusterd does not answer.
const char* const kNode3Down =
    "Hostname: node3\nUuid: 3b66bea3-53d0-4387-9b90-bc1848f4f26c\nState: Peer in Cluster (Disconnected)\n";

// As the cases show, "Rejected" gives rejected whatever the connection, other disconnected states
// give disconnected, "Peer in Cluster (Connected)" gives connected, and the other connected
// states, like the empty string, give pending.
TEST(ZqglfsState, PeerStatesAreGlustersWordsMadeIntoOneOfFour) {
    const struct {
        const char* gluster_state;
        const char* state;
    } cases[] = {
        {"Peer in Cluster (Connected)", "connected"},
        {"Peer in Cluster (Disconnected)", "disconnected"},
        {"Peer Rejected (Connected)", "rejected"},
        {"Peer Rejected (Disconnected)", "rejected"},
        {"Accepted peer request (Connected)", "pending"},
        {"Sent and Received peer request (Connected)", "pending"},
        {"Probe Sent to Peer (Disconnected)", "disconnected"},
        {"", "pending"},
    };
    // Streaming the gluster text names the failing case; the empty case shows as a blank name.
    for (const auto& c : cases) EXPECT_EQ(zqglfs::peer_state_word(c.gluster_state), c.state) << c.gluster_state;
}

TEST(ZqglfsState, PeerStatusListingsAreReadPeerByPeer) {
    // Peers come back in the listing's order, so index 0 is node2 and index 1 is node3.
    const std::vector<PeerState> two = zqglfs::read_peer_status(gluster10::capture("peer_status_2_peers").out);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].host, "node2");
    EXPECT_EQ(two[0].uuid, "ff5610f3-12c7-4846-b10e-0facb43b5f40");
    EXPECT_EQ(two[0].gluster_state, "Peer in Cluster (Connected)");
    EXPECT_EQ(two[0].state, "connected");
    EXPECT_EQ(two[1].host, "node3");
    EXPECT_EQ(two[1].uuid, "3b66bea3-53d0-4387-9b90-bc1848f4f26c");
    // No peers and glusterd being down both read as an empty list; the reader itself reports
    // neither as an error.
    EXPECT_TRUE(zqglfs::read_peer_status(gluster10::capture("peer_status_0_peers").out).empty());
    EXPECT_TRUE(zqglfs::read_peer_status(gluster10::capture("glusterd_down_peer_status").out).empty());
}

TEST(ZqglfsState, VolumeStatusListingsGiveEachBricksStateAndPort) {
    using States = std::map<std::string, BrickState>;
    // The port is optional because gluster prints no port for an offline brick; such a brick must
    // read as nullopt, not 0.
    const auto brick = [](bool online, std::optional<unsigned int> port) { return BrickState{online, port}; };
    // Longer than gluster's brick column, so the volume_status_vlong capture splits it over two
    // lines.
    const std::string wrapped = "/ws/disk1/a-brick-directory-with-a-name-long-enough-to-wrap";
    const struct {
        const char* capture;
        States states;
    } cases[] = {
        {"volume_status_vdisp",
         {{"node1:/ws/disk1/vdisp", brick(true, 50531)},
          {"node2:/ws/disk1/vdisp", brick(true, 53877)},
          {"node3:/ws/disk1/vdisp", brick(true, 53032)}}},
        {"volume_status_vdisp_brick_down",
         {{"node1:/ws/disk1/vdisp", brick(true, 50531)},
          {"node2:/ws/disk1/vdisp", brick(true, 53877)},
          {"node3:/ws/disk1/vdisp", brick(false, std::nullopt)}}},
        // Names cut at the column's end and continued on the next line.
        {"volume_status_vlong_brick_down",
         {{"node1:" + wrapped, brick(true, 59955)},
          {"node2:" + wrapped, brick(false, std::nullopt)},
          {"node3:" + wrapped, brick(true, 52658)}}},
        {"volume_status_vdist_not_started", {}},
        {"glusterd_down_volume_status_vrep", {}},
    };
    for (const auto& c : cases) {
        const States read = zqglfs::read_volume_status(gluster10::capture(c.capture).out);
        // Comparing sizes first catches bricks read beyond the expected ones; ASSERT ends the test
        // at the first capture that is wrong.
        ASSERT_EQ(read.size(), c.states.size()) << c.capture;
        for (const auto& [name, state] : c.states) {
            const auto found = read.find(name);
            ASSERT_NE(found, read.end()) << c.capture << ": " << name;
            EXPECT_EQ(found->second.online, state.online) << c.capture << ": " << name;
            EXPECT_EQ(found->second.port, state.port) << c.capture << ": " << name;
        }
    }
    // Only the count is checked for the six-brick volume.
    EXPECT_EQ(zqglfs::read_volume_status(gluster10::capture("volume_status_vdistdisp").out).size(), 6u);
}

TEST(ZqglfsState, PeerListShowsEachPeersState) {
    SchemaCheck schema;
    HostFakes fakes;
    // on_exact matches the full command string, so the runner answers only this exact command.
    fakes.runner.on_exact("gluster peer status", edited("peer_status_2_peers", kNode3, kNode3Down));
    const Outcome outcome = zqglfs_run({"--json", "peer", "list"});
    ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
    // take fails the test unless the output is one JSON document, and queues it for the schema
    // checker that runs when schema is destroyed at the end of the test.
    const json peers = schema.take(outcome, "peer list")["peers"];
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0]["state"], "connected");
    EXPECT_EQ(peers[1]["host"], "node3");
    EXPECT_EQ(peers[1]["state"], "disconnected");
    EXPECT_EQ(peers[1]["gluster_state"], "Peer in Cluster (Disconnected)");

    const Outcome text = zqglfs_run({"peer", "list"});
    ASSERT_EQ(text.status, zqglfs::kOk) << text.err;
    // The text table is host, UUID, state word, then gluster's own words, separated by runs of
    // blanks.
    EXPECT_TRUE(std::regex_search(text.out, std::regex("node3 +3b66bea3-\\S+ +disconnected +Peer in Cluster")))
        << text.out;
}

// The local pool's five volumes as captured, on a node whose peer node3
// does not answer: vdisp with node3's brick down (its bricks give no count
// of their own: a disperse volume), vdist not started, vrep with node3's
// brick left out of gluster's listing, and both heal counts of vdistdisp
// (glusterd gone) and vdistrep (their deadlines) failing.
void captured_pool(HostFakes& fakes) {
    // node1 is made this node, so its bricks count as local.
    fakes.resolver.set_local("node1", "127.1.1.1");
    fakes.tables.module_list = fakes.dir.file("modules");
    // An empty module list: no iptables modules loaded, which the test at the end expects to show
    // as firewall kind "none".
    std::ofstream(fakes.tables.module_list) << "";
    fakes.runner.on_exact("gluster peer status", edited("peer_status_2_peers", kNode3, kNode3Down));
    fakes.runner.on_exact("gluster volume list", gluster10::capture("volume_list"));
    for (const char* name : {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"}) {
        fakes.runner.on_exact(std::string("gluster volume info ") + name,
                              gluster10::capture(std::string("volume_info_") + name));
    }
    fakes.runner.on_exact("gluster volume status vdisp", gluster10::capture("volume_status_vdisp_brick_down"));
    fakes.runner.on_exact("gluster volume status vdistdisp", gluster10::capture("volume_status_vdistdisp"));
    fakes.runner.on_exact("gluster volume status vdistrep", gluster10::capture("volume_status_vdistrep"));
    // The replaced line must match the capture exactly, including its column spacing, trailing
    // blanks and newline; removing it leaves vrep's status without node3's brick.
    fakes.runner.on_exact(
        "gluster volume status vrep",
        edited("volume_status_vrep", "Brick node3:/ws/disk1/vrep                  50268     0          Y       165  \n",
               ""));
    // The "2>&1" belongs to the scripted command string, since on_exact compares the whole command
    // text.
    const auto statistics = [](const std::string& name) {
        return "gluster volume heal " + name + " statistics heal-count 2>&1";
    };
    fakes.runner.on_exact(statistics("vdisp"), gluster10::capture_merged("heal_count_vdisp_brick_down"));
    fakes.runner.on_exact(statistics("vrep"), gluster10::capture_merged("heal_count_vrep_healthy"));
    // vdistdisp is answered with vrep's glusterd-down captures; only the failure in them matters
    // here.
    fakes.runner.on_exact(statistics("vdistdisp"), gluster10::capture_merged("glusterd_down_heal_count_vrep"));
    // Exit status 0 with no output, but the kind is timed_out, so the run counts as a timeout, not
    // a result.
    fakes.runner.on_exact(statistics("vdistrep"), ScriptedResponse{0, "", "", zqhost::ExitKind::timed_out});
    // vdisp's listing supplies its heal count of 20, because a disperse volume's bricks give no
    // count of their own.
    fakes.runner.on_exact("gluster volume heal vdisp info", gluster10::capture("heal_info_vdisp_brick_down_mixed"));
    fakes.runner.on_exact("gluster volume heal vrep info", gluster10::capture("heal_info_vrep_healthy"));
    fakes.runner.on_exact("gluster volume heal vdistdisp info",
                          gluster10::capture("glusterd_down_volume_heal_vrep_info"));
    fakes.runner.on_exact("gluster volume heal vdistrep info",
                          ScriptedResponse{0, "", "", zqhost::ExitKind::timed_out});
}

// The exit status is kFailed because two heal counts could not be read, yet the rest of the status
// is still printed.
TEST(ZqglfsState, StatusShowsWhatWasReadAndAnErrorForEachPartThatFailed) {
    SchemaCheck schema;
    HostFakes fakes;
    captured_pool(fakes);
    const Outcome outcome = zqglfs_run({"--json", "status"});
    EXPECT_EQ(outcome.status, zqglfs::kFailed);
    const json status = schema.take(outcome, "status");
    // Every command the tool ran had a script; any other command is recorded as unexpected.
    EXPECT_TRUE(fakes.runner.unexpected_commands().empty());

    ASSERT_EQ(status["peers"].size(), 2u) << status;
    EXPECT_EQ(status["peers"][0]["state"], "connected");
    EXPECT_EQ(status["peers"][1]["state"], "disconnected");

    ASSERT_EQ(status["volumes"].size(), 5u) << status;
    std::map<std::string, json> volumes;
    // Indexing by name keeps the checks independent of the order the volumes are printed in.
    for (const json& volume : status["volumes"]) volumes[volume["name"].get<std::string>()] = volume;
    // Every brick's state, this node's and the others'.
    const json& vdisp = volumes["vdisp"];
    // The listing's count, said to be so.
    EXPECT_EQ(vdisp["heal_count"], 20);
    EXPECT_EQ(vdisp["heal_count_source"], "heal info");
    // A count taken from the heal listing is exact, so it is not marked as an upper bound.
    EXPECT_EQ(vdisp["heal_count_upper_bound"], false);
    EXPECT_EQ(vdisp["bricks"][1]["online"], true);
    EXPECT_EQ(vdisp["bricks"][1]["port"], 53877);
    EXPECT_EQ(vdisp["bricks"][2]["online"], false);
    EXPECT_TRUE(vdisp["bricks"][2]["port"].is_null());
    // Not started: every brick offline, no heal information, no error.
    for (const json& brick : volumes["vdist"]["bricks"]) EXPECT_EQ(brick["online"], false) << brick;
    EXPECT_TRUE(volumes["vdist"]["heal_count"].is_null());
    // A brick gluster does not list is not known, not offline.
    EXPECT_EQ(volumes["vrep"]["heal_count"], 0);
    EXPECT_EQ(volumes["vrep"]["heal_count_source"], "statistics heal-count");
    // A count from statistics heal-count is marked as an upper bound, unlike one from the listing.
    EXPECT_EQ(volumes["vrep"]["heal_count_upper_bound"], true);
    EXPECT_EQ(volumes["vrep"]["bricks"][0]["port"], 54554);
    // node3's brick, removed from vrep's status, reads as null rather than false.
    EXPECT_TRUE(volumes["vrep"]["bricks"][2]["online"].is_null());
    EXPECT_EQ(volumes["vdistrep"]["bricks"].size(), 6u);
    EXPECT_EQ(volumes["vdistrep"]["bricks"][5]["port"], 55001);
    // The failed listings: unknown, never 0.
    EXPECT_TRUE(volumes["vdistdisp"]["heal_count"].is_null());
    EXPECT_TRUE(volumes["vdistrep"]["heal_count"].is_null());
    EXPECT_TRUE(volumes["vdistrep"]["heal_count_source"].is_null());
    EXPECT_TRUE(volumes["vdist"]["heal_count_source"].is_null());

    // Errors come in volume order: vdistdisp, then vdistrep.
    ASSERT_EQ(status["errors"].size(), 2u) << status["errors"];
    EXPECT_EQ(status["errors"][0]["part"], "volumes/vdistdisp/heal_count");
    EXPECT_EQ(status["errors"][0]["kind"], "unreachable");
    // The error names the heal info command, not the statistics command that ran first for
    // vdistdisp.
    EXPECT_EQ(status["errors"][0]["command"], "gluster volume heal vdistdisp info");
    EXPECT_EQ(status["errors"][1]["part"], "volumes/vdistrep/heal_count");
    EXPECT_EQ(status["errors"][1]["kind"], "timeout");
    // The timeout message must mention nGlusterHealListingTimeout.
    EXPECT_NE(status["errors"][1]["message"].get<std::string>().find("nGlusterHealListingTimeout"), std::string::npos)
        << status["errors"][1];
    // The top-level error has the same kind as the first of the errors.
    EXPECT_EQ(status["error"]["kind"], "unreachable");
    // With no peer files on this node, the peer files part reads no-copy.
    EXPECT_EQ(status["peer_files"]["state"], "no-copy");
    EXPECT_EQ(status["firewall"]["kind"], "none");
}

// With --listing every count is the listing's: no statistics read runs
// (the strict runner would fail on one nobody scripted).
TEST(ZqglfsState, StatusWithListingCountsTheListingsOnly) {
    SchemaCheck schema;
    HostFakes fakes;
    captured_pool(fakes);
    const Outcome outcome = zqglfs_run({"--json", "status", "--listing"});
    const json status = schema.take(outcome, "status --listing");
    // commands() lists every command run, so any statistics read would fail this check.
    for (const std::string& command : fakes.runner.commands())
        EXPECT_EQ(command.find("statistics"), std::string::npos) << command;
    std::map<std::string, json> volumes;
    for (const json& volume : status["volumes"]) volumes[volume["name"].get<std::string>()] = volume;
    EXPECT_EQ(volumes["vrep"]["heal_count"], 0);
    // With --listing, vrep's 0 comes from heal info and is exact, not the upper bound statistics
    // gives.
    EXPECT_EQ(volumes["vrep"]["heal_count_source"], "heal info");
    EXPECT_EQ(volumes["vrep"]["heal_count_upper_bound"], false);
    EXPECT_EQ(volumes["vdisp"]["heal_count_source"], "heal info");
    // The same two failures, from the listings.
    ASSERT_EQ(status["errors"].size(), 2u) << status["errors"];
    // The first error still names vdistdisp's heal info command.
    EXPECT_EQ(status["errors"][0]["command"], "gluster volume heal vdistdisp info");
}

TEST(ZqglfsState, StatusTextShowsUnknownCountsAsUnknown) {
    HostFakes fakes;
    captured_pool(fakes);
    const Outcome outcome = zqglfs_run({"status"});
    EXPECT_EQ(outcome.status, zqglfs::kFailed);
    // The volume table: NAME ... HEAL COUNT as the last column.
    std::map<std::string, std::string> counts;
    std::smatch match;
    // Each match is a table row: a newline, two blanks, a name starting with v, and the last field
    // before the next newline. The lookahead leaves that newline unconsumed, so the next row's
    // leading "\n  " can still match in match.suffix().
    for (std::string text = outcome.out; std::regex_search(text, match, std::regex("\\n  (v\\w+) .* (\\S+)(?=\\n)"));
         text = match.suffix()) {
        counts[match[1]] = match[2];
    }
    EXPECT_EQ(counts["vdisp"], "20") << outcome.out;
    EXPECT_EQ(counts["vrep"], "0") << outcome.out;
    // A count that failed to be read prints as unknown, never as 0.
    EXPECT_EQ(counts["vdistdisp"], "unknown") << outcome.out;
    EXPECT_EQ(counts["vdistrep"], "unknown") << outcome.out;
    // A volume that is not started has no heal count and prints "-", which differs from unknown.
    EXPECT_EQ(counts["vdist"], "-") << outcome.out;
    EXPECT_NE(outcome.out.find("disconnected"), std::string::npos) << outcome.out;
    // regex_match takes the whole of standard error: one line naming the failed parts in order,
    // the first failure's command and message, then the log path.
    EXPECT_TRUE(
        std::regex_match(outcome.err, std::regex("zqglfs: status incomplete \\(volumes/vdistdisp/heal_count, "
                                                 "volumes/vdistrep/heal_count\\): gluster volume heal vdistdisp info: "
                                                 "Connection failed\\. .* \\(log: .*\\)\\n")))
        << outcome.err;
}

}  // namespace
