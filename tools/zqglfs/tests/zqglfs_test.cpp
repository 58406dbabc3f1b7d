// The tool's command line through the strict scripted runner: usage errors
// run nothing, the JSON of the read commands from captured gluster output,
// and dry runs that record the changes in order and make none of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "admin/private_root.h"
#include "read_only.h"
#include "seam.h"
#include "support/gluster10.h"
#include "zqglfs.h"
#include "zqglfs_run.h"
#include "zqhost/shell_quote.h"
#include "zqhost/testing/fakes.h"

namespace {

using zqglfs::json;
using zqglfs_testing::join;
using zqglfs_testing::lines_of;
using zqglfs_testing::Outcome;
using zqglfs_testing::SchemaCheck;
using zqglfs_testing::zqglfs_run;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

// A module list on which the iptables modules are loaded.
void iptables_loaded(HostFakes& fakes) {
    // The module list is a file inside the fakes' own directory, so the tool reads these two
    // module lines instead of the host's list.
    fakes.tables.module_list = fakes.dir.file("modules");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before any command runs.
    std::ofstream(fakes.tables.module_list) << "iptable_filter 16384 1 - Live 0x0\nip_tables 28672 1 - Live 0x0\n";
    // on_exact answers only this exact line: firewall-cmd exits 252 and says it is not running.
    // Any other firewall query would be unscripted.
    fakes.runner.on_exact("firewall-cmd --state", ScriptedResponse{252, "not running\n", ""});
}

// Each bad command line must give status kUsage, nothing on stdout, exactly one "zqglfs: " line on
// stderr, and no command at all on the runner, not even a read.
TEST(ZqglfsUsage, BadCommandLinesExitTwoWithOneLineAndRunNothing) {
    // The empty argument list is a usage error here, while the same empty list with --help
    // succeeds in the next test. The three --dry-run rows are otherwise valid calls that are
    // refused only for the dry run.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--bogus", "status"},
        {"volume"},
        {"volume", "info"},
        {"volume", "info", "a", "b"},
        {"volume", "create", "v"},
        {"volume", "create", "v", "--bricks", "node1:/b", "--type", "raid"},
        {"volume", "set", "v", "key"},
        {"heal", "info", "v", "--brick", "node1:/b", "--count"},
        // --listing is a form of --count.
        {"heal", "info", "v", "--listing"},
        {"heal", "info", "v", "--brick", "node1:/b", "--listing"},
        {"heal", "check", "v"},
        {"peer", "probe"},
        {"node", "replace", "--volume", "v", "--archive", "/tmp/a.tar"},
        // The replacement swaps /var/lib/glusterd itself: no dry run.
        {"--dry-run", "node", "replace", "--volume", "v", "--brick", "node1:/b", "--archive", "/tmp/a.tar"},
        // The sizing takes the lock file on the volume, the check reads
        // through the mount: no dry run either.
        {"--dry-run", "heal", "size-threads", "v"},
        {"--dry-run", "heal", "check", "v", "/f"},
        {"firewall", "add", "node2"},
        {"firewall", "add", "node2", "--bricks", "two"},
        {"firewall", "add", "node2", "--bricks", "-1"},
    };
    for (const auto& args : cases) {
        // Fresh fakes for each case keep one case's recorded commands out of the next case's
        // check.
        HostFakes fakes;
        const Outcome outcome = zqglfs_run(args);
        EXPECT_EQ(outcome.status, zqglfs::kUsage) << join(args);
        EXPECT_EQ(outcome.out, "") << join(args);
        // regex_match must cover the whole of stderr, so "[^\n]+\n" allows one non-empty line and
        // no second one.
        EXPECT_TRUE(std::regex_match(outcome.err, std::regex("zqglfs: [^\n]+\n"))) << join(args) << ": " << outcome.err;
        // An empty command list shows the refusal came before any gluster or host command, read or
        // change.
        EXPECT_TRUE(fakes.runner.commands().empty()) << join(args);
    }
}

TEST(ZqglfsUsage, HelpOnEveryCommandAndVersionSucceedWithoutRunningAnything) {
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"status"},
        {"volume"},
        {"volume", "list"},
        {"volume", "info"},
        {"volume", "map"},
        {"volume", "create"},
        {"volume", "extend"},
        {"volume", "set"},
        {"volume", "optimize"},
        {"heal"},
        {"heal", "info"},
        {"heal", "size-threads"},
        {"heal", "check"},
        {"peer"},
        {"peer", "list"},
        {"peer", "probe"},
        {"peer", "detach"},
        {"peerfiles", "check"},
        {"peerfiles", "save"},
        {"peerfiles", "restore"},
        {"node", "replace"},
        {"firewall", "add"},
        {"firewall", "delete"},
        {"firewall", "list"},
    };
    // args is taken by value, so appending --help changes this copy and not the table.
    for (auto args : commands) {
        HostFakes fakes;
        // --help goes last, after the other words. For example "volume create --help" succeeds,
        // although "volume create v" without bricks is a usage error above.
        args.push_back("--help");
        const Outcome outcome = zqglfs_run(args);
        EXPECT_EQ(outcome.status, zqglfs::kOk) << join(args);
        // Only the presence of "Usage: " is checked, not the rest of the help text.
        EXPECT_NE(outcome.out.find("Usage: "), std::string::npos) << join(args);
        EXPECT_TRUE(fakes.runner.commands().empty()) << join(args);
    }
    // These fakes are built only so the version run can be checked for commands as well.
    HostFakes fakes;
    const Outcome version = zqglfs_run({"--version"});
    EXPECT_EQ(version.status, zqglfs::kOk);
    // ZQGLFS_VERSION is joined to the literals at compile time, so it must expand to a string
    // literal. The expected output is exactly "zqglfs <version>" and a newline.
    EXPECT_EQ(version.out, "zqglfs " ZQGLFS_VERSION "\n");
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// A command whose work a dry run could not hold back says so in its help
// and refuses --dry-run with the same reason.
TEST(ZqglfsUsage, CommandsWithoutADryRunSayWhyInTheirHelpAndRefuseIt) {
    // Each row holds the command words, the arguments that make an otherwise valid call, and the
    // reason text that must appear word for word in both the help and the refusal.
    const struct {
        std::vector<std::string> command;
        std::vector<std::string> arguments;
        const char* why;
    } cases[] = {
        {{"node", "replace"},
         {"--volume", "v", "--brick", "node1:/b", "--archive", "/tmp/a.tar"},
         "it changes files directly, not through commands"},
        {{"heal", "size-threads"},
         {"v"},
         "it takes the lock file on the volume itself, making .zqlt/ there when missing"},
        {{"heal", "check"}, {"v", "/f"}, "it reads the file through the volume's mount"},
    };
    for (const auto& c : cases) {
        HostFakes fakes;
        std::vector<std::string> help = c.command;
        help.push_back("--help");
        const Outcome shown = zqglfs_run(help);
        EXPECT_EQ(shown.status, zqglfs::kOk) << join(help);
        // The help must carry the reason inside "(no --dry-run: ...)", with the closing
        // parenthesis right after it.
        EXPECT_NE(shown.out.find(std::string("(no --dry-run: ") + c.why + ")"), std::string::npos)
            << join(help) << ": " << shown.out;

        // --dry-run is placed before the command words, as a global option, and the full valid
        // arguments follow, so the refusal can come only from the dry run.
        std::vector<std::string> dry = {"--dry-run"};
        dry.insert(dry.end(), c.command.begin(), c.command.end());
        dry.insert(dry.end(), c.arguments.begin(), c.arguments.end());
        const Outcome refused = zqglfs_run(dry);
        EXPECT_EQ(refused.status, zqglfs::kUsage) << join(dry);
        // The refusal repeats the help's reason exactly, as a single stderr line.
        EXPECT_EQ(refused.err, std::string("zqglfs: this command has no --dry-run: ") + c.why + "\n") << join(dry);
        // The refused run must not reach the runner, so nothing was read before refusing.
        EXPECT_TRUE(fakes.runner.commands().empty()) << join(dry);
    }
}

TEST(ZqglfsRead, VolumeInfoJsonCarriesGlustersDescriptionAndEveryBricksState) {
    // The JSON is taken from each outcome through schema.take, labelled with the capture's name so
    // that a failure shows which case it was.
    SchemaCheck schema;
    // This node is node1; node2 and node3 are other nodes on loopback
    // addresses, as on the local pool. The bricks' states come from
    // gluster's listing, for the other nodes' bricks as for this node's.
    const struct {
        const char* status_capture;
        bool node3_online;
        // The port is a json so that the down case can expect null (from nullptr) where the up
        // case expects the number 53032.
        json node3_port;
    } cases[] = {
        {"volume_status_vdisp", true, 53032},
        {"volume_status_vdisp_brick_down", false, nullptr},
    };
    for (const auto& c : cases) {
        HostFakes fakes;
        fakes.resolver.set_local("node1", "127.1.1.1");
        for (int k = 1; k <= 3; ++k)
            fakes.resolver.add_host("node" + std::to_string(k), "127.1.1." + std::to_string(k));
        // Only the info capture and one of the two status captures are scripted, so these two
        // reads are the only ones that can succeed.
        fakes.runner.on_exact("gluster volume info vdisp", gluster10::capture("volume_info_vdisp"));
        fakes.runner.on_exact("gluster volume status vdisp", gluster10::capture(c.status_capture));
        const Outcome outcome = zqglfs_run({"--json", "volume", "info", "vdisp"});
        ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
        const json info = schema.take(outcome, c.status_capture);
        EXPECT_EQ(info["command"], "volume info");
        EXPECT_EQ(info["name"], "vdisp");
        EXPECT_EQ(info["id"], "30ef15ec-0b1c-4554-a1b8-20a185e32218");
        EXPECT_EQ(info["type"], "Disperse");
        EXPECT_EQ(info["status"], "Started");
        // brick_count passes gluster's text through unchanged, while dispersion and redundancy
        // come out as numbers: 3 bricks, of which 1 is redundancy.
        EXPECT_EQ(info["brick_count"], "1 x (2 + 1) = 3");
        EXPECT_EQ(info["dispersion"], 3);
        EXPECT_EQ(info["redundancy"], 1);
        EXPECT_TRUE(info["error"].is_null());
        ASSERT_EQ(info["bricks"].size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const json& brick = info["bricks"][i];
            EXPECT_EQ(brick["host"], "node" + std::to_string(i + 1));
            EXPECT_EQ(brick["path"], "/ws/disk1/vdisp");
            // local is true only for the first brick, the one on node1, which set_local made this
            // host.
            EXPECT_EQ(brick["local"], i == 0) << brick;
        }
        EXPECT_EQ(info["bricks"][0]["online"], true);
        EXPECT_EQ(info["bricks"][0]["port"], 50531);
        EXPECT_EQ(info["bricks"][1]["online"], true);
        EXPECT_EQ(info["bricks"][1]["port"], 53877);
        // Only node3's brick differs between the two captures. It is offline and has a null port
        // in the down capture, so the other two bricks' states must not depend on it.
        EXPECT_EQ(info["bricks"][2]["online"], c.node3_online) << c.status_capture;
        EXPECT_EQ(info["bricks"][2]["port"], c.node3_port) << c.status_capture;
        // unexpected_commands is empty when every command the tool ran was one of the two scripted
        // lines.
        EXPECT_TRUE(fakes.runner.unexpected_commands().empty());
    }
}

// The count shown is the bricks' own (statistics heal-count) whenever they
// give one, and says so; the listing's only when they do not (a disperse
// volume on GlusterFS 10) or with --listing. A command no case scripts
// fails the strict runner, so each row also shows which reads ran.
TEST(ZqglfsRead, HealCountSumsTheBricksAndSkipsOneThatIsDown) {
    SchemaCheck schema;
    const struct {
        const char* volume;
        const char* statistics;  // nullptr: not to be run
        const char* listing;     // nullptr: not to be run
        bool listing_only;
        unsigned int count;
        // bricks_without_count is 1 in each brick-down row: the one brick that is down gives no
        // count and is skipped, not counted as 0.
        unsigned int bricks_without_count;
        const char* source;
    } cases[] = {
        {"vrep", "heal_count_vrep_brick_down", nullptr, false, 20, 1, "statistics heal-count"},
        {"vrep", "heal_count_vrep_healthy", nullptr, false, 0, 0, "statistics heal-count"},
        {"vdisp", "heal_count_vdisp_brick_down", "heal_info_vdisp_brick_down_mixed", false, 20, 1, "heal info"},
        {"vdisp", "heal_count_vdisp_healthy", "heal_info_vdisp_healthy", false, 0, 0, "heal info"},
        {"vrep", nullptr, "heal_info_vrep_brick_down", true, 20, 1, "heal info"},
    };
    for (const auto& c : cases) {
        // The label names the captures scripted in the row. For example, the third row gives
        // "vdisp statistics listing", and the last gives "vrep listing --listing".
        const std::string what = std::string(c.volume) + (c.statistics ? " statistics" : "") +
                                 (c.listing ? " listing" : "") + (c.listing_only ? " --listing" : "");
        SCOPED_TRACE(what);
        HostFakes fakes;
        // The statistics line ends in "2>&1", so its capture is the merged one (capture_merged),
        // with both streams as one output.
        const std::string statistics = std::string("gluster volume heal ") + c.volume + " statistics heal-count 2>&1";
        const std::string listing = std::string("gluster volume heal ") + c.volume + " info";
        std::vector<std::string> expected;
        // The expected reads are built in the order the tool must run them: statistics first, then
        // the listing.
        if (c.statistics) {
            fakes.runner.on_exact(statistics, gluster10::capture_merged(c.statistics));
            expected.push_back(statistics);
        }
        if (c.listing) {
            fakes.runner.on_exact(listing, gluster10::capture(c.listing));
            expected.push_back(listing);
        }
        std::vector<std::string> args = {"--json", "heal", "info", c.volume, "--count"};
        // With --listing the statistics read must not run, which is why the last row scripts none.
        if (c.listing_only) args.push_back("--listing");
        const Outcome outcome = zqglfs_run(args);
        ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
        const json result = schema.take(outcome, what);
        EXPECT_EQ(result["count"], c.count);
        // The count must be a JSON number, not the text of one.
        EXPECT_TRUE(result["count"].is_number());
        EXPECT_EQ(result["bricks_without_count"], c.bricks_without_count);
        EXPECT_EQ(result["count_source"], c.source);
        // count_upper_bound is true exactly when the count came from statistics heal-count. For
        // instance, the vdisp rows fall back to "heal info" and give false.
        EXPECT_EQ(result["count_upper_bound"], std::string(c.source) == "statistics heal-count");
        // An exact list comparison, so a missing read, an extra read, or the two reads in the
        // other order all fail.
        EXPECT_EQ(fakes.runner.commands(), expected);
    }
}

// In text the count says which it is, and that the bricks' count is an
// upper bound.
TEST(ZqglfsRead, HealCountTextSaysWhichCountItIs) {
    const struct {
        std::vector<std::string> args;
        const char* source;
        const char* upper_bound;
    } cases[] = {
        {{"heal", "info", "vrep", "--count"}, "statistics heal-count", "yes"},
        {{"heal", "info", "vrep", "--count", "--listing"}, "heal info", "no"},
    };
    for (const auto& c : cases) {
        HostFakes fakes;
        // Both reads are scripted in both cases, so the same fakes serve the default run
        // (statistics) and the --listing run (the listing).
        fakes.runner.on_exact("gluster volume heal vrep statistics heal-count 2>&1",
                              gluster10::capture_merged("heal_count_vrep_brick_down"));
        fakes.runner.on_exact("gluster volume heal vrep info", gluster10::capture("heal_info_vrep_brick_down"));
        const Outcome outcome = zqglfs_run(c.args);
        ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
        // Both sources give 20 for the vrep brick-down captures. The count line may be the first
        // line, unlike the two lines checked after it.
        EXPECT_TRUE(std::regex_search(outcome.out, std::regex("(^|\\n)count: +20\\n"))) << outcome.out;
        // count_source and count_upper_bound must each start on a new line, with the value padded
        // after the colon, like the count.
        EXPECT_TRUE(std::regex_search(outcome.out, std::regex(std::string("\\ncount_source: +") + c.source + "\\n")))
            << outcome.out;
        EXPECT_TRUE(
            std::regex_search(outcome.out, std::regex(std::string("\\ncount_upper_bound: +") + c.upper_bound + "\\n")))
            << outcome.out;
    }
}

// A volume that is not started gives no listing at all: no count either,
// with gluster's reason (a count of 0 would read as healthy).
TEST(ZqglfsRead, HealCountOfAVolumeNotStartedIsRefusedWithGlustersWords) {
    SchemaCheck schema;
    HostFakes fakes;
    fakes.runner.on_exact("gluster volume heal vdist statistics heal-count 2>&1",
                          gluster10::capture_merged("heal_count_vdist_not_started"));
    fakes.runner.on_exact("gluster volume heal vdist info", gluster10::capture("volume_heal_vdist_info_not_started"));
    const Outcome outcome = zqglfs_run({"--json", "heal", "info", "vdist", "--count"});
    // The run fails, yet stdout still carries the JSON result that schema.take parses below.
    EXPECT_EQ(outcome.status, zqglfs::kFailed);
    const json result = schema.take(outcome, "not started");
    EXPECT_TRUE(result["count"].is_null()) << result;
    EXPECT_TRUE(result["count_source"].is_null()) << result;
    EXPECT_EQ(result["error"]["kind"], "refused");
    // The error names the listing command, not the statistics one: the refusal and gluster's words
    // are taken from heal info.
    EXPECT_EQ(result["error"]["command"], "gluster volume heal vdist info");
    // Gluster's message only has to contain this text; its other words are not fixed.
    EXPECT_NE(result["error"]["message"].get<std::string>().find("vdist: Not able to fetch volfile from glusterd"),
              std::string::npos)
        << result;
}

TEST(ZqglfsRead, StatusWithGlusterdDownFailsWithGlustersReasonAndTheLog) {
    HostFakes fakes;
    fakes.runner.on_exact("gluster peer status", gluster10::capture("glusterd_down_peer_status"));
    // Both reads get the glusterd-down captures, so the peers part and the volumes part both fail.
    fakes.runner.on_exact("gluster volume list", gluster10::capture("glusterd_down_volume_list"));
    const Outcome outcome = zqglfs_run({"status"});
    EXPECT_EQ(outcome.status, zqglfs::kFailed);
    // The whole of stderr is one line. It names both failed parts, gives the first failing
    // command's reason, and ends with a log path whose last part is ZQGlusterFS.log.
    EXPECT_TRUE(std::regex_match(
        outcome.err,
        std::regex("zqglfs: status incomplete \\(peers, volumes\\): gluster peer status: Connection failed\\. Please "
                   "check if gluster daemon is operational\\. \\(log: /[^\n]*/ZQGlusterFS\\.log\\)\n")))
        << outcome.err;
}

TEST(ZqglfsRead, StatusJsonOfAPoolWithoutVolumes) {
    SchemaCheck schema;
    HostFakes fakes;
    fakes.runner.on_exact("gluster peer status", gluster10::capture("peer_status_2_peers"));
    fakes.runner.on_exact("gluster volume list", gluster10::capture("volume_list_none"));
    // The record joins host:bricks pairs with "@". Here it reads as node2 with 2 bricks and node3
    // with 0, as the expected firewall hosts below show.
    const std::string record = "node2:2@node3:0";
    fakes.registry->set("Spoolward", "sZIVEFirewallConfig", record);
    const Outcome outcome = zqglfs_run({"--json", "status"});
    ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
    const json status = schema.take(outcome, "status");
    ASSERT_EQ(status["peers"].size(), 2u) << status;
    // The first peer is compared as a whole object, so any extra or missing field fails. The
    // second peer is checked only by host.
    EXPECT_EQ(status["peers"][0], json::parse(R"j({"host": "node2", "uuid": "ff5610f3-12c7-4846-b10e-0facb43b5f40",
                                                   "state": "connected", "gluster_state": "Peer in Cluster (Connected)"})j"));
    EXPECT_EQ(status["peers"][1]["host"], "node3");
    EXPECT_EQ(status["volumes"], json::array());
    EXPECT_EQ(status["peer_files"]["state"], "no-copy");
    EXPECT_EQ(status["peer_files"]["code"], -1);
    // No firewall query is scripted, so the kind is "none", yet the hosts still come from the
    // saved record.
    EXPECT_EQ(status["firewall"]["kind"], "none");
    EXPECT_EQ(status["firewall"]["hosts"],
              json::parse(R"([{"host": "node2", "bricks": 2}, {"host": "node3", "bricks": 0}])"));
    EXPECT_EQ(status["errors"], json::array());
    EXPECT_TRUE(status["error"].is_null());
    // Reading the record re-applied nothing: no firewall command ran.
    for (const std::string& command : fakes.runner.commands()) {
        EXPECT_EQ(command.find("iptables"), std::string::npos) << command;
    }
    // Only the two scripted gluster reads may have run.
    EXPECT_TRUE(fakes.runner.unexpected_commands().empty());
}

TEST(ZqglfsDryRun, FirewallAddPrintsTheLibrarysRulesAndRunsNone) {
    HostFakes fakes;
    // The iptables modules are listed and firewalld answers as not running.
    iptables_loaded(fakes);
    const Outcome outcome = zqglfs_run({"--dry-run", "firewall", "add", "node2", "--bricks", "2"});
    ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
    const std::vector<std::string> lines = lines_of(outcome.out);
    // Checked first, because lines.back() below needs at least one line.
    ASSERT_FALSE(lines.empty());
    // Every rule is deleted, then inserted: the host rules, then one rule
    // for glusterd's brick-port range (its defaults here).
    std::vector<std::string> ports;
    // Every line but the last must be an iptables rule; i + 1 < size stops before the final
    // registry line.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, std::regex("^iptables -w -([DI]) .* -s node2 --dport (\\S+) ")))
            << lines[i];
        // Gives, for example, "D24007" for a delete on port 24007, so the order of deletes and
        // inserts is checked along with the ports.
        ports.push_back(std::string(match[1]) + match[2].str());
    }
    // Each delete is followed right away by the matching insert. Port 111 has two such pairs, and
    // the brick range 49152:60999 comes last.
    EXPECT_EQ(ports, (std::vector<std::string>{"D24007", "I24007", "D24008", "I24008", "D111", "I111", "D111", "I111",
                                               "D2049", "I2049", "D49152:60999", "I49152:60999"}));
    // The registry write is only printed, as a comment line, in the same host:bricks form the
    // status record uses.
    EXPECT_EQ(lines.back(), "# registry set Spoolward/sZIVEFirewallConfig node2:2");
    // The only command allowed to run is the firewalld query from iptables_loaded. The loop also
    // passes if nothing ran.
    for (const std::string& command : fakes.runner.commands()) EXPECT_EQ(command, "firewall-cmd --state");
    std::string saved;
    // get returns false because the dry run did not write the record.
    EXPECT_FALSE(fakes.registry->get("Spoolward", "sZIVEFirewallConfig", saved)) << saved;
}

TEST(ZqglfsDryRun, RefusedHostRecordsNothing) {
    SchemaCheck schema;
    // Hosts with a separator, a space, a network range, a command substitution, and the empty
    // string are all refused.
    for (const char* host : {"node2;reboot", "node2 node3", "0.0.0.0/0", "$(reboot)", ""}) {
        HostFakes fakes;
        iptables_loaded(fakes);
        const Outcome outcome = zqglfs_run({"--json", "--dry-run", "firewall", "add", host, "--bricks", "2"});
        EXPECT_EQ(outcome.status, zqglfs::kFailed) << host;
        const json result = schema.take(outcome, host);
        // A refused host leaves both dry-run lists empty: no rule and no registry write was
        // recorded before the refusal.
        EXPECT_EQ(result["dry_run"]["commands"], json::array()) << host;
        EXPECT_EQ(result["dry_run"]["registry"], json::array()) << host;
        // library_status is -1 and outcome is "refused".
        EXPECT_EQ(result["library_status"], -1) << host;
        EXPECT_EQ(result["outcome"], "refused") << host;
        EXPECT_EQ(result["error"]["kind"], "refused") << host;
    }
}

TEST(ZqglfsDryRun, VolumeSetShowsTheQuotedLineAndRunsNothing) {
    HostFakes fakes;
    // The value holds a single quote, a command substitution and a "#".
    const std::string value = "x'; $(reboot) #";
    const Outcome outcome = zqglfs_run({"--dry-run", "volume", "set", "vrep", "auth.allow", value});
    ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
    // The printed line is the command with the value passed through quote_arg. Nothing more is
    // printed, and the line is not run.
    EXPECT_EQ(outcome.out, "gluster volume set vrep auth.allow " + zqhost::quote_arg(value) + "\n");
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// Requests to the node-management script go through a command file the
// library writes itself. A dry run shows the file with the commands that
// copy and run it, and writes nothing: no command file in /tmp, no lock
// directory under /run, no lock file. Run in a private root, where /tmp and
// /run are the test's own.
TEST(ZqglfsDryRun, CommandFileRequestsShowTheFileAndWriteNothing) {
    // The trailing space lets the subcommands be appended directly.
    const std::string arch = "/usr/local/bin/arch ";
    const std::string file = "/tmp/zqavahi_command";
    // Each request to a node is two commands: one that writes the command file to the node, then
    // one that runs zqavahi.py with that file.
    const auto request = [&](const std::string& node) {
        return std::vector<std::string>{arch + "write-file " + node + " " + file,
                                        arch + "manage tessellan execute " + node + " zqavahi.py " + file};
    };
    // a is taken by value, so plus returns a new list and leaves its arguments unchanged.
    const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The probe row expects the probe, then a request to node2, node3 and node1 in that order,
    // each with its own backup_peer_files file text.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> commands;
        std::vector<std::string> texts;  // of the command file, one per request
    } cases[] = {
        {{"peerfiles", "save"}, request("node1"), {"backup_peer_files"}},
        {{"peerfiles", "restore"}, request("node1"), {"restore_peer_files"}},
        {{"peer", "probe", "node3"},
         plus(plus(plus({"gluster peer probe node3"}, request("node2")), request("node3")), request("node1")),
         {"backup_peer_files", "backup_peer_files", "backup_peer_files"}},
    };
    // Read here: the private root holds no test data.
    const ScriptedResponse peer_status = gluster10::capture("peer_status_2_peers");
    // Each case runs in its own private root, where /run is the test's own, so a leftover lock
    // directory or file can be seen afterwards.
    for (const auto& c : cases) {
        // ran_in_private_root returns false when no private root could be made. The test is then
        // skipped, not failed.
        if (!private_root::ran_in_private_root({"/run"}, [&] {
                HostFakes fakes;
                // node1 is this host, so the peerfiles requests go to node1.
                fakes.resolver.set_local("node1", "10.1.1.1");
                // Only the probe case reads the peer list, which names the other nodes the probe
                // sends requests to.
                fakes.runner.on_exact("gluster peer status", peer_status);
                std::vector<std::string> args = {"--json", "--dry-run"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                const Outcome outcome = zqglfs_run(args);
                // The dry run's file recorder must be gone once zqglfs_run returns, so later file
                // writes are real again.
                EXPECT_EQ(zqhost::file_recorder(), nullptr) << "the recorder outlived the dry run";
                ASSERT_EQ(outcome.status, zqglfs::kOk) << join(args) << ": " << outcome.err;
                // (No schema check here: the private root runs no program.)
                const json plan = json::parse(outcome.out)["dry_run"];
                EXPECT_EQ(plan["commands"], json(c.commands)) << join(args);
                json files = json::array();
                // Every request writes the same path, so the probe case expects three entries that
                // differ only if their texts differ.
                for (const std::string& text : c.texts) files.push_back(json{{"path", file}, {"text", text}});
                EXPECT_EQ(plan["files"], files) << join(args);
                // Only the probe case may run a command, its read of gluster peer status. The
                // peerfiles cases run none.
                EXPECT_EQ(fakes.runner.commands(), c.args[0] == "peer" ? std::vector<std::string>{"gluster peer status"}
                                                                       : std::vector<std::string>{})
                    << join(args);
                // lstat fails for a path that does not exist, and a symlink left at one of these
                // paths would also count as made.
                struct stat st;
                for (const std::string& path : {file, std::string("/run/zqglusterfs"), fakes.tables.lock_dir()})
                    EXPECT_NE(::lstat(path.c_str(), &st), 0) << join(args) << ": " << path << " was made";
            }))
            GTEST_SKIP() << private_root::kNoPrivateRoot;
    }
    // The text output lists the file after the commands.
    if (!private_root::ran_in_private_root({"/run"}, [] {
            // No peer status is scripted, since peerfiles save reads none.
            HostFakes fakes;
            fakes.resolver.set_local("node1", "10.1.1.1");
            const Outcome outcome = zqglfs_run({"--dry-run", "peerfiles", "save"});
            ASSERT_EQ(outcome.status, zqglfs::kOk) << outcome.err;
            // In text the command file is the last line, as "# file <path>: <text>".
            EXPECT_EQ(lines_of(outcome.out).back(), "# file /tmp/zqavahi_command: backup_peer_files");
        }))
        GTEST_SKIP() << private_root::kNoPrivateRoot;
}

// "Reads only" is decided from the words the shell would pass, never from
// how the line begins or ends.
TEST(ZqglfsSeam, QueriesPassAndChangesAreRecorded) {
    const struct {
        const char* command;
        bool query;
    } cases[] = {
        {"gluster volume list", true},
        {"gluster volume info", true},
        {"gluster volume info vrep", true},
        {"gluster volume heal vrep info", true},
        {"gluster volume heal 'v; x' info", true},
        // A heal of the volume named info, not a listing.
        {"gluster volume heal info", false},
        {"gluster volume heal 'info'", false},
        {"gluster volume heal vrep", false},
        {"gluster volume heal vrep full", false},
        {"gluster volume heal vrep info split-brain", false},
        {"gluster volume heal vrep info; gluster volume stop vrep", false},
        {"gluster volume heal vrep info && reboot", false},
        {"gluster volume heal vrep info\nreboot", false},
        {"gluster volume heal $(reboot) info", false},
        {"gluster volume set vrep info x", false},
        {"gluster volume infoset", false},
        {"gluster volume info vrep | sh", false},
        {"gluster volume info vrep > /etc/passwd", false},
        {"gluster volume status", true},
        {"gluster volume status vrep", true},
        {"gluster volume status vrep detail extra", false},
        {"gluster peer status", true},
        {"gluster pool list", true},
        {"gluster peer probe node2", false},
        {"gluster volume create v node1:/b", false},
        {"firewall-cmd --state", true},
        {"firewall-cmd --state --permanent --add-port=1/tcp", false},
        {"firewall-cmd --zone=public --add-rich-rule=x", false},
        {"iptables -w -I INPUT 1 -p tcp -j ACCEPT", false},
        {"ps -ww -C glusterfsd -o uid=,pid=,args=", true},
        {"/usr/local/bin/arch name2ip node2 node2", true},
        {"/usr/local/bin/arch name2ip node2 -x", false},
        {"/usr/local/bin/arch probe node2 node3", false},
        {"service glusterd status", true},
        {"service glusterd stop", false},
    };
    // is_query decides from the words shell_words gives. For instance, the quoted volume 'v; x'
    // stays one word and passes as a query, while a trailing "; gluster volume stop" gives no
    // words and counts as a change.
    for (const auto& c : cases) EXPECT_EQ(zqglfs::is_query(c.command), c.query) << c.command;

    // The wrapped runner has only the status read scripted.
    zqhost::testing::ScriptedRunner real;
    real.on_exact("gluster peer status", ScriptedResponse{0, "Number of Peers: 0\n", ""});
    zqglfs::RecordingRunner recorder(real);
    std::string out, err;
    // The probe is a change. It is recorded, not passed on, and still reports success.
    EXPECT_TRUE(recorder.run("gluster peer probe node2", out, err).ok());
    // The status read is a query, so it runs on the wrapped runner and its output reaches the
    // caller.
    EXPECT_TRUE(recorder.run("gluster peer status", out, err).ok());
    EXPECT_EQ(out, "Number of Peers: 0\n");
    // A change run through a pipe is recorded too. The pipe gives no output (gets returns nullptr)
    // and closes with 0.
    auto pipe = recorder.open_pipe("gluster volume start v");
    ASSERT_TRUE(pipe);
    char buffer[16];
    EXPECT_EQ(pipe->gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(pipe->close(), 0);
    // Only the query reached the wrapped runner.
    EXPECT_EQ(real.commands(), std::vector<std::string>{"gluster peer status"});
    // The recorder keeps the changes in call order, whether they were run directly or through a
    // pipe.
    EXPECT_EQ(recorder.commands(), (std::vector<std::string>{"gluster peer probe node2", "gluster volume start v"}));
}

TEST(ZqglfsSeam, ShellWordsAreTheWordsTheShellWouldPass) {
    using Words = std::vector<std::string>;
    const struct {
        const char* line;
        // nullopt marks a line that is not one simple command of plain words. An empty line still
        // gives an empty list of words.
        std::optional<Words> words;
    } cases[] = {
        {"gluster volume heal vrep info", Words{"gluster", "volume", "heal", "vrep", "info"}},
        {"  gluster\tpeer   status ", Words{"gluster", "peer", "status"}},
        {"gluster volume heal 'a\nb' info", Words{"gluster", "volume", "heal", "a\nb", "info"}},
        {"gluster volume heal 'v; x' info", Words{"gluster", "volume", "heal", "v; x", "info"}},
        {"gluster volume heal 'it'\\''s' info", Words{"gluster", "volume", "heal", "it's", "info"}},
        {"gluster volume heal \"a b\" info", Words{"gluster", "volume", "heal", "a b", "info"}},
        {"gluster volume heal a\\ b info", Words{"gluster", "volume", "heal", "a b", "info"}},
        {"gluster volume heal '' info", Words{"gluster", "volume", "heal", "", "info"}},
        {"", Words{}},
        // More than one simple command, an expansion, a comment, a quote left
        // open: not words.
        {"a; b", std::nullopt},
        {"a\nb", std::nullopt},
        {"a | b", std::nullopt},
        {"a & b", std::nullopt},
        {"a > b", std::nullopt},
        {"a $(b)", std::nullopt},
        {"a `b`", std::nullopt},
        {"a \"$b\"", std::nullopt},
        {"a b*", std::nullopt},
        {"a ~/b", std::nullopt},
        {"a #b", std::nullopt},
        {"a 'b", std::nullopt},
        {"a \"b", std::nullopt},
        {"a b\\", std::nullopt},
    };
    // For example, 'it'\''s' gives the single word it's, '' gives an empty word, and a trailing
    // backslash or an open quote gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(zqglfs::shell_words(c.line), c.words) << c.line;
}

TEST(ZqglfsSeam, OverlayRegistryKeepsWritesFromTheRealOne) {
    HostFakes fakes;
    // The fakes' registry stands for the real one; the overlay must never write to it.
    zqhost::RegistryStore& real = *fakes.registry;
    real.set("S", "kept", "1");
    real.set("S", "changed", "old");
    real.set("S", "removed", "x");
    // The overlay reads through to the real registry and keeps its own writes and removals apart.
    zqglfs::OverlayRegistry overlay(real);
    EXPECT_TRUE(overlay.set("S", "changed", "new"));
    EXPECT_TRUE(overlay.set("S", "added", "a"));
    // Removing a key that exists only in the real registry succeeds and hides it. Removing a key
    // that exists nowhere returns false and records no change.
    EXPECT_TRUE(overlay.remove("S", "removed"));
    EXPECT_FALSE(overlay.remove("S", "never"));

    std::string value;
    EXPECT_TRUE(overlay.get("S", "changed", value));
    EXPECT_EQ(value, "new");
    // The removed key is hidden, although the real registry still holds it.
    EXPECT_FALSE(overlay.get("S", "removed", value));
    std::vector<std::string> listed;
    for (const auto& entry : overlay.list("S")) listed.push_back(entry.name + "=" + entry.value);
    // The list merges the real and overlaid keys, leaves the removed one out, and comes out here
    // in name order.
    EXPECT_EQ(listed, (std::vector<std::string>{"added=a", "changed=new", "kept=1"}));
    // Changes are recorded in call order, as "set S/name value" or "delete S/name". The failed
    // remove is not among them.
    EXPECT_EQ(overlay.changes(), (std::vector<std::string>{"set S/changed new", "set S/added a", "delete S/removed"}));

    // The real registry still has its old value and the removed key, and it never received the
    // added one.
    EXPECT_TRUE(real.get("S", "changed", value));
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(real.get("S", "removed", value));
    EXPECT_FALSE(real.get("S", "added", value));
}

TEST(ZqglfsSeam, ProgressShowsStepsAndFailuresWithTheirTimes) {
    // The next sink gets every record, whatever is shown.
    zqhost::testing::CapturingLogSink next;
    // A temporary file stands in for the progress output so it can be read back.
    std::FILE* shown = std::tmpfile();
    ASSERT_NE(shown, nullptr);
    zqglfs::ProgressSink progress(next, shown);
    const auto write = [&progress](int level, const char* tag, const char* message) {
        zqhost::LogRecord record;
        record.level = level;
        record.tag = tag;
        record.message = message;
        progress.write(record);
    };
    write(0, "glfs_admin::create_volume", "Creating volume [v]");
    // A level-1 record is not shown, but it still reaches the next sink.
    write(1, "glfs_admin::create_volume", "detail that stays in the log");
    // A level -1 record is shown with "FAILED" before its tag.
    write(-1, "glfs_volume::start_volume", "Failed to start");
    // A record with a null tag is shown as its message alone.
    write(0, nullptr, "untagged");
    // The stream is rewound to the start before it is read back.
    std::rewind(shown);
    std::string text;
    for (char buffer[256]; std::fgets(buffer, sizeof buffer, shown);) text += buffer;
    std::fclose(shown);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    // Each shown line starts with two times in brackets, each padded with two decimals, like "[
    // 1.25s +  0.03s] ".
    const std::string time = "\\[ *[0-9]+\\.[0-9]{2}s \\+ *[0-9]+\\.[0-9]{2}s\\] ";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(time + "glfs_admin::create_volume: Creating volume \\[v\\]")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(time + "FAILED glfs_volume::start_volume: Failed to start")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(time + "untagged"))) << lines[2];
    // All four records were passed on, the hidden one included.
    EXPECT_EQ(next.lines().size(), 4u);
}

}  // namespace
