// glfs_fw_mgr takes one host name or one address per peer and brick counts
// up to 16384; anything else is refused before any command runs. Also: the
// brick port range comes from glusterd's configuration, a rule that fails
// (the xtables lock) is reported, IPv6 peers get ip6tables and ipv6 rich
// rules, and what save_fw_config writes reads back as the same hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "firewall/support/fw_test_support.h"
#include "glfs_fw.h"
#include "zqhost/testing/fakes.h"

using fwtest::delete_cmd;
using fwtest::insert_cmd;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

namespace {

using HostMap = std::map<std::string, uint32_t>;

// Built once and shared by several tests: 24 sources covering an empty host, networks and lists,
// option-like text, a NUL byte, spaces and shell text, a 64-character name and IPv6 with a prefix
// or brackets.
const std::vector<std::string>& hostile_hosts() {
    static const std::vector<std::string> hosts = {"",  // no -s at all: every source
                                                   "0/0", "0.0.0.0/0", "10.0.0.1,0.0.0.0/0", "!", "-s", "x@0/0:9",
                                                   "h:1",
                                                   // The pieces of the gluster table, as hosts.
                                                   "--version", "--remote-host=10.9.9.9", "--glusterd-sock=/tmp/e:/x",
                                                   "--log-file=/tmp/p", std::string("a\0b", 3), "-n",
                                                   // Names iptables would still read as a network or an address nobody
                                                   // meant, and shell text.
                                                   "10.0.0.0/8", "10.1", "0", "node2 node3", "x`reboot`", "a..b",
                                                   ".node2", std::string(64, 'a'), "fe80::1/64", "[fe80::1]"};
    return hosts;
}

// A host-taking operation of the manager, with the failure it must report.
struct HostOperation {
    // Used only in SCOPED_TRACE to name the failing operation.
    const char* name;
    // Runs the operation on the given manager and host and returns its result.
    std::function<int(glfs_fw_mgr&, const std::string& host)> call;
};

// Six operations; update_iptables and reset_iptables appear with and without an explicit port
// (49152).
std::vector<HostOperation> host_operations() {
    return {
        {"add_host", [](glfs_fw_mgr& m, const std::string& h) { return m.add_host(h, 2); }},
        {"delete_host", [](glfs_fw_mgr& m, const std::string& h) { return m.delete_host(h, 2); }},
        {"update_iptables", [](glfs_fw_mgr& m, const std::string& h) { return m.update_iptables(h); }},
        {"update_iptables port", [](glfs_fw_mgr& m, const std::string& h) { return m.update_iptables(h, 49152); }},
        {"reset_iptables", [](glfs_fw_mgr& m, const std::string& h) { return m.reset_iptables(h); }},
        {"reset_iptables port", [](glfs_fw_mgr& m, const std::string& h) { return m.reset_iptables(h, 49152); }},
    };
}

// 3 firewall types × 6 operations × 24 hosts gives 432 cases, each with fresh fakes and a fresh
// manager.
TEST(FwHostileInput, HostsThatAreNotOneHostAreRefusedBeforeAnyCommand) {
    for (const int fw_type : {1, 2, 127}) {
        for (const HostOperation& op : host_operations()) {
            for (const std::string& host : hostile_hosts()) {
                SCOPED_TRACE(std::string(op.name) + " host [" + host + "] firewall " + std::to_string(fw_type));
                // New fakes per case, so the command list and log start empty and the checks below
                // see only this call.
                HostFakes fakes;  // strict: any command run fails the test
                glfs_fw_mgr mgr;
                mgr.fw_type = fw_type;
                mgr.active_zones = {"public"};
                // Every refusal returns -1, runs no command, leaves hosts empty and ends the log
                // with a level -1 line.
                EXPECT_EQ(op.call(mgr, host), -1);
                EXPECT_TRUE(fakes.runner.commands().empty());
                EXPECT_TRUE(mgr.hosts.empty());
                ASSERT_FALSE(fakes.log.lines().empty());
                EXPECT_EQ(fakes.log.lines().back().level, -1);
            }
        }
    }
}

TEST(FwHostileInput, BrickCountsPastTheLimitAreRefusedBeforeAnyCommand) {
    // 4294967295 is the largest uint32_t and 16385 is one past the 16384 limit.
    for (const uint32_t bricks : {4294967295u, 16385u}) {
        SCOPED_TRACE(bricks);
        HostFakes fakes;
        glfs_fw_mgr mgr;
        mgr.fw_type = 1;
        EXPECT_EQ(mgr.add_host("node2", bricks), -1);
        EXPECT_EQ(mgr.delete_host("node2", bricks), -1);
        EXPECT_TRUE(fakes.runner.commands().empty());
        EXPECT_TRUE(mgr.hosts.empty());
        EXPECT_TRUE(fakes.log.contains(
            -1, "Refusing brick count [" + std::to_string(bricks) + "] for host [node2]: more than [16384]"));
    }
    // The limit itself is a count like any other.
    HostFakes fakes;
    // Makes every rule command succeed, so the 16384-brick host is applied like any other.
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    EXPECT_EQ(mgr.add_host("node2", 16384), 0);
    // Twelve commands: six rules (five fixed plus the range), each a delete followed by an insert.
    EXPECT_EQ(fakes.runner.commands().size(), 12u);
    EXPECT_EQ(mgr.hosts, (HostMap{{"node2", 16384}}));
}

TEST(FwHostileInput, PortsOutsideTheRangeAreRefused) {
    // 0 and 65536 lie just outside 1 to 65535; 4294967295 is the uint32_t maximum.
    for (const uint32_t port : {0u, 65536u, 4294967295u}) {
        SCOPED_TRACE(port);
        HostFakes fakes;
        glfs_fw_mgr mgr;
        mgr.fw_type = 1;
        EXPECT_EQ(mgr.update_iptables("node2", port), -1);
        EXPECT_EQ(mgr.reset_iptables("node2", port), -1);
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

// The rule-level members take a glfs_fw_port from the caller: a source that
// is not one host, or a protocol that is not a name, never reaches iptables.
TEST(FwHostileInput, RulesWithHostileSourceOrProtocolRunNothing) {
    // host and protocol feed the glfs_fw_port; reason is the text the log line must end with.
    struct Case {
        std::string host;
        std::string protocol;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"0/0", "tcp", "Refusing host [0/0]: not a host name or a single IPv4 or IPv6 address"},
        {"10.0.0.1,0.0.0.0/0", "tcp",
         "Refusing host [10.0.0.1,0.0.0.0/0]: not a host name or a single IPv4 or IPv6 address"},
        {"-s", "tcp", "Refusing host [-s]: not a host name or a single IPv4 or IPv6 address"},
        {"node2", "-x", "Refusing protocol [-x]: not a protocol name"},
        {"node2", "tcp$(id)", "Refusing protocol [tcp$(id)]: not a protocol name"},
        {"node2", "", "Refusing protocol []: not a protocol name"},
        {std::string("no\0de2", 6), "tcp", "Refusing command piece [no\\0de2]: it holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        HostFakes fakes;
        glfs_fw_mgr mgr;
        mgr.fw_type = 1;
        const glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, c.host, -1, "", 24007, c.protocol);
        EXPECT_EQ(mgr.add_fw_rule(port), -1);
        // Its result is not checked; only that it runs no command.
        mgr.delete_fw_rule(port);
        EXPECT_EQ(mgr.process_fw_rule(port), -1);
        EXPECT_TRUE(fakes.runner.commands().empty());
        // add_fw_rule logs its refusal under its own tag, and the line ends with the reason.
        const auto added = fakes.log.lines_with_tag("glfs_fw_mgr::add_fw_rule");
        ASSERT_FALSE(added.empty());
        EXPECT_THAT(added.back().message, ::testing::EndsWith("] error [" + c.reason + "]"));
    }
}

TEST(FwHostileInput, OrdinaryHostsGiveTheExactCommands) {
    struct Case {
        std::string host;
        const char* program;  // iptables or ip6tables
    };
    // IPv6 addresses select ip6tables; 63 letters is accepted, while the 64-letter host in
    // hostile_hosts is refused.
    const std::vector<Case> cases = {
        {"node2", "iptables"},    {"node2-dp", "iptables"}, {"storage_1.example.com", "iptables"},
        {"10.0.0.2", "iptables"}, {"fe80::1", "ip6tables"}, {"2001:db8::2", "ip6tables"},
        {"n", "iptables"},        {"0node", "iptables"},    {std::string(63, 'a'), "iptables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        HostFakes fakes;
        fwtest::accept_rule_commands(fakes);
        glfs_fw_mgr mgr;
        mgr.fw_type = 1;
        EXPECT_EQ(mgr.update_iptables(c.host, 24007), 0);
        // Compared character for character, double spaces included; the delete comes first, then
        // an insert at position 1 of INPUT.
        const std::string tail = "INPUT  -p tcp -s " + c.host + " --dport 24007 -j  ACCEPT ";
        EXPECT_THAT(fakes.runner.commands(), ElementsAre(std::string(c.program) + " -w -D " + tail,
                                                         std::string(c.program) + " -w -I INPUT  1  -p tcp -s " +
                                                             c.host + " --dport 24007 -j  ACCEPT "));
    }
}

// ---- brick port range ----------------------------------------------------------

struct RangeCase {
    const char* name;
    // Empty means the test writes no glusterd configuration.
    std::string glusterd_vol;  // empty: no file named
    // Expected iptables range, with a colon; a single port when base equals max.
    const char* range;
};

TEST(FwBrickPorts, OneRuleForTheRangeGlusterdHandsOut) {
    const std::string head =
        "volume management\n    type mgmt/glusterd\n    option working-directory /var/lib/glusterd\n";
    // Bad values fall back to the defaults: base 61000 above the default max gives 49152:60999,
    // and a repeated max-port keeps the later 56000, giving 49152:56000.
    const std::vector<RangeCase> cases = {
        {"no configuration", "", "49152:60999"},
        {"as packaged: base commented out",
         head + "#   option base-port 49152\n    option max-port  60999\nend-volume\n", "49152:60999"},
        {"both set", head + "    option base-port 50000\n    option max-port 50100\nend-volume\n", "50000:50100"},
        {"tabs", head + "\toption\tbase-port\t51000\nend-volume\n", "51000:60999"},
        {"base above max", head + "    option base-port 61000\nend-volume\n", "49152:60999"},
        {"values that are not ports",
         head + "    option base-port 0\n    option max-port 99999999999\n    option base-port 5x\nend-volume\n",
         "49152:60999"},
        {"later line wins", head + "    option max-port 55000\n    option max-port 56000\nend-volume\n", "49152:56000"},
        {"one port", head + "    option base-port 50000\n    option max-port 50000\nend-volume\n", "50000"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        fwtest::accept_rule_commands(fakes);
        if (!c.glusterd_vol.empty()) fwtest::set_glusterd_vol(fakes, c.glusterd_vol);
        glfs_fw_mgr mgr;
        mgr.fw_type = 1;
        EXPECT_EQ(mgr.add_host("node2", 3), 0);
        const auto commands = fakes.runner.commands();
        // 3 bricks: five fixed rules and one range rule, each deleted then inserted, with the
        // range last at indices 10 and 11.
        ASSERT_EQ(commands.size(), 12u);
        EXPECT_EQ(commands[10], delete_cmd("node2", c.range, "tcp"));
        EXPECT_EQ(commands[11], insert_cmd("node2", c.range, "tcp"));

        fakes.runner.clear_commands();
        EXPECT_EQ(mgr.delete_host("node2", 3), 0);
        // delete_host's final command is the range deletion.
        EXPECT_EQ(fakes.runner.commands().back(), delete_cmd("node2", c.range, "tcp"));
    }
}

TEST(FwBrickPorts, FirewalldGetsTheRangeAsARichRule) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fwtest::set_glusterd_vol(fakes, "volume management\n    option base-port 50000\n    option max-port 50100\n");
    glfs_fw_mgr mgr;
    mgr.fw_type = 2;
    mgr.active_zones = {"public"};
    EXPECT_EQ(mgr.add_host("10.0.0.2", 1), 0);
    // Under firewalld the range uses a dash, and the range rule is the last command.
    EXPECT_EQ(fakes.runner.commands().back(), fwtest::rich_rule_cmd("public", "10.0.0.2", "50000-50100"));
    EXPECT_TRUE(fakes.log.contains(0, "Successfully added port [50000-50100] protocol [tcp] to zone [public]"));
}

// Under firewalld, delete_host takes out of every zone the very rich rules
// add_host put there (after the iptables deletions the class always runs),
// and reports a removal that failed; the other removals still run.
TEST(FwBrickPorts, FirewalldDeleteRemovesTheRichRulesAddHostAdded) {
    const std::vector<std::string> zones = {"public", "internal"};
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.fw_type = 2;
    mgr.active_zones = {zones.begin(), zones.end()};
    // Two brick count still yields six rules, times two zones, giving the 12 firewall-cmd
    // additions.
    ASSERT_EQ(mgr.add_host("10.0.0.2", 2), 0);
    std::vector<std::string> added;
    for (const std::string& command : fakes.runner.commands())
        if (command.starts_with("firewall-cmd ")) added.push_back(command);
    ASSERT_EQ(added.size(), 12u);

    fakes.runner.clear_commands();
    EXPECT_EQ(mgr.delete_host("10.0.0.2", 2), 0);
    std::vector<std::string> iptables, removed;
    for (const std::string& command : fakes.runner.commands())
        (command.starts_with("firewall-cmd ") ? removed : iptables).push_back(command);
    // One iptables deletion for each of the six rules, before any firewalld removal.
    EXPECT_EQ(iptables.size(), 6u);
    for (const std::string& command : iptables) EXPECT_TRUE(command.starts_with("iptables -w -D ")) << command;
    // The same rules from the same zones, in the order they were added.
    std::vector<std::string> expected;
    // Swapping the six-character "--add-" for "--remove-" turns each recorded addition into the
    // removal expected in the same order.
    for (std::string command : added) expected.push_back(command.replace(command.find("--add-"), 6, "--remove-"));
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(removed.front(), fwtest::remove_rich_rule_cmd("public", "10.0.0.2", "24007"));
    EXPECT_EQ(removed.back(), fwtest::remove_rich_rule_cmd("internal", "10.0.0.2", "49152-60999"));
    // The host's entry is still in hosts after delete_host.
    EXPECT_EQ(mgr.hosts.at("10.0.0.2"), 2u);

    // A removal that fails is the call's failure; the rest still run.
    fakes.runner.clear_commands();
    // Only this one removal fails, with exit status 13.
    fakes.runner.on_exact(fwtest::remove_rich_rule_cmd("public", "10.0.0.2", "111", "udp"),
                          ScriptedResponse{13, "", "Error: COMMAND_FAILED"});
    // The failing removal's status becomes the result, after the remaining removals.
    EXPECT_EQ(mgr.delete_host("10.0.0.2", 0), 13);
    // 0 bricks: five iptables deletions plus five rules in each of two zones gives 15.
    EXPECT_EQ(fakes.runner.commands().size(), 5u + 10u);  // no brick rule for 0 bricks
    EXPECT_TRUE(fakes.log.contains(-1,
                                   "Failed to remove port [111] protocol [udp] from zone [public] error "
                                   "[Error: COMMAND_FAILED]"));

    // A name that no longer resolves leaves its rules in place: a failure.
    HostFakes other;
    fwtest::accept_rule_commands(other);
    glfs_fw_mgr named;
    named.fw_type = 2;
    named.active_zones = {"public"};
    // A name that does not resolve returns -1 and sends nothing to firewalld.
    EXPECT_EQ(named.delete_host("zq-no-such-host.invalid", 0), -1);
    for (const std::string& command : other.runner.commands())
        EXPECT_FALSE(command.starts_with("firewall-cmd ")) << command;
}

// With iptables, or before the firewall is known, nothing goes to firewalld.
TEST(FwBrickPorts, DeleteSpeaksToFirewalldOnlyUnderFirewalld) {
    // With iptables (1) or no known firewall (127), a 1-brick delete runs just six iptables
    // deletions.
    for (int32_t type : {1, 127}) {
        HostFakes fakes;
        fwtest::accept_rule_commands(fakes);
        glfs_fw_mgr mgr;
        mgr.fw_type = type;
        mgr.active_zones = {"public"};
        EXPECT_EQ(mgr.delete_host("10.0.0.2", 1), 0) << type;
        EXPECT_EQ(fakes.runner.commands().size(), 6u) << type;
        for (const std::string& command : fakes.runner.commands())
            EXPECT_TRUE(command.starts_with("iptables -w -D ")) << command;
    }
}

// ---- failures are reported -------------------------------------------------------

TEST(FwFailures, RuleThatIptablesRefusesFailsTheHost) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    // Another tool held the xtables lock longer than iptables would wait.
    fakes.runner.on_exact(insert_cmd("node2", 111, "udp"),
                          ScriptedResponse{4, "", "Another app is currently holding the xtables lock."});
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    // The insert's exit status 4 becomes add_host's result.
    EXPECT_EQ(mgr.add_host("node2", 1), 4);
    // The other rules are still applied, and the host is kept for the next
    // start-up to try again.
    EXPECT_EQ(fakes.runner.commands().size(), 12u);
    EXPECT_EQ(mgr.hosts, (HostMap{{"node2", 1}}));
    EXPECT_TRUE(fakes.log.contains(0, "Failed to add the rule [" + insert_cmd("node2", 111, "udp") +
                                          "] error [Another app is currently holding the xtables lock.]"));
}

TEST(FwFailures, RichRuleThatFailsFailsTheHost) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    // The range rule in the second zone fails with status 112, which add_host returns.
    fakes.runner.on_exact(fwtest::rich_rule_cmd("internal", "10.0.0.2", "49152-60999"),
                          ScriptedResponse{112, "", "Error: INVALID_ZONE"});
    glfs_fw_mgr mgr;
    mgr.fw_type = 2;
    mgr.active_zones = {"public", "internal"};
    EXPECT_EQ(mgr.add_host("10.0.0.2", 1), 112);
    EXPECT_EQ(fakes.runner.commands().size(), 12u);
}

TEST(FwFailures, NodeWithoutPacketFilterHasNothingToOpen) {
    HostFakes fakes;
    // A default manager has fw_type 127, so add_host only records the host.
    glfs_fw_mgr mgr;  // fw_type 127
    EXPECT_EQ(mgr.add_host("node2", 2), 0);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(mgr.hosts, (HostMap{{"node2", 2}}));
}

// ---- IPv6 peers ----------------------------------------------------------------

TEST(FwIpv6, AddressGetsIp6tablesAndIpv6RichRules) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    // An IPv6 address selects ip6tables for all twelve commands, the range included.
    EXPECT_EQ(mgr.add_host("fe80::2", 1), 0);
    const auto commands = fakes.runner.commands();
    ASSERT_EQ(commands.size(), 12u);
    EXPECT_EQ(commands[0], "ip6tables -w -D INPUT  -p tcp -s fe80::2 --dport 24007 -j  ACCEPT ");
    EXPECT_EQ(commands[11], "ip6tables -w -I INPUT  1  -p tcp -s fe80::2 --dport 49152:60999 -j  ACCEPT ");

    fakes.runner.clear_commands();
    // Under firewalld with one zone, the same port becomes one ipv6-family rich rule.
    mgr.fw_type = 2;
    mgr.active_zones = {"public"};
    EXPECT_EQ(mgr.update_iptables("fe80::2", 24007), 0);
    EXPECT_THAT(fakes.runner.commands(),
                ElementsAre(fwtest::rich_rule_cmd("public", "fe80::2", "24007", "tcp", "ipv6")));
}

// ---- the saved record --------------------------------------------------------------

TEST(FwRecord, WhatIsSavedReadsBackAsTheSameHosts) {
    // Includes an empty map, a 0-brick host, the 16384 limit and IPv6 addresses such as ::1.
    const std::vector<HostMap> cases = {
        {},
        {{"node1", 0}, {"node2", 3}},
        {{"10.0.0.1", 1}, {"fe80::1", 2}, {"2001:db8::5", 16384}, {"node-3.example", 7}},
        {{"::1", 0}},
    };
    for (const HostMap& hosts : cases) {
        HostFakes fakes;
        // An empty module list means parse_fw_config applies no rules but still reads the hosts.
        fwtest::set_modules(fakes, {});  // nothing is applied, hosts are still read
        glfs_fw_mgr writer;
        writer.hosts = hosts;
        ASSERT_EQ(writer.save_fw_config(), 0);
        glfs_fw_mgr reader;
        ASSERT_EQ(reader.parse_fw_config(), 0);
        EXPECT_EQ(reader.hosts, hosts);
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

TEST(FwRecord, HostileHostsNeverReachTheRecord) {
    HostFakes fakes;
    fwtest::set_modules(fakes, {});
    glfs_fw_mgr mgr;
    // Every hostile host is refused even when no firewall is active.
    for (const std::string& host : hostile_hosts()) EXPECT_EQ(mgr.add_host(host, 9), -1);
    EXPECT_EQ(mgr.add_host("node2", 9), 0);
    // Hosts put into the map directly are left out when saving.
    mgr.hosts["x@0/0"] = 9;
    mgr.hosts["node3"] = 16385;
    ASSERT_EQ(mgr.save_fw_config(), 0);
    std::string saved;
    ASSERT_TRUE(fakes.registry->get("Spoolward", "sZIVEFirewallConfig", saved));
    // Only the host that passed add_host is written, as host:bricks.
    EXPECT_EQ(saved, "node2:9");
    EXPECT_TRUE(
        fakes.log.contains(-1, "Leaving out firewall entry for host [x@0/0] with [9] bricks: it would not read back"));
    EXPECT_TRUE(fakes.log.contains(
        -1, "Leaving out firewall entry for host [node3] with [16385] bricks: it would not read back"));
}

// A count out of range on reading costs the host its brick rule only.
TEST(FwRecord, CountOutOfRangeKeepsTheHostRules) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fwtest::set_modules(fakes, {"iptable_filter", "ip_tables"});
    // Exit status 252 with "not running" makes the manager fall back to iptables, as the module
    // list allows.
    fakes.runner.on_exact("firewall-cmd --state", ScriptedResponse{252, "not running\n", ""});
    // 16385 is one over the limit.
    fakes.registry->set("Spoolward", "sZIVEFirewallConfig", "node2:16385");
    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    // The state check comes first, then a delete and insert for each of the five fixed rules, with
    // no range rule.
    std::vector<std::string> expected = {"firewall-cmd --state"};
    for (const auto& [port, protocol] : std::vector<std::pair<int, std::string>>{
             {24007, "tcp"}, {24008, "tcp"}, {111, "tcp"}, {111, "udp"}, {2049, "tcp"}}) {
        expected.push_back(delete_cmd("node2", port, protocol));
        expected.push_back(insert_cmd("node2", port, protocol));
    }
    EXPECT_THAT(fakes.runner.commands(), ElementsAreArray(expected));
    // The host is kept with its count set to 0.
    EXPECT_EQ(mgr.hosts, (HostMap{{"node2", 0}}));
    mgr.save_fw_config();
    std::string saved;
    ASSERT_TRUE(fakes.registry->get("Spoolward", "sZIVEFirewallConfig", saved));
    // Saving writes the corrected count, so the record now reads back within range.
    EXPECT_EQ(saved, "node2:0");
}

}  // namespace
