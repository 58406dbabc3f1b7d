// glfs_fw_mgr: rule text, iptables commands, host rule sets and the packet
// filter test, through the host seam's scripted runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

struct RuleCase {
    glfs_fw_rule_type chain;
    glfs_fw_action_type action;
    std::string host;
    int port;
    std::string protocol;
    glfs_fw_curr_action_type how;
    std::string expected;
};

// Add text carries the insert position " 1 " after the chain and delete text does not; the doubled
// spaces are part of the exact text. A destination port of 0 or -1 drops the --dport part, and an
// empty source drops -s. Unknown enumeration values leave the chain, the insert position and the
// target name empty but keep the separators. Unsafe text is wrapped in single quotes, and an
// embedded quote becomes '\'' so it closes, escapes and reopens the quoting.
TEST(GlfsFwRules, FormFwRuleBuildsTheExactRuleText) {
    HostFakes fakes;
    glfs_fw_mgr mgr;
    const std::vector<RuleCase> cases = {
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", 24007, "tcp", GLFS_FW_ADD,
         "INPUT  1  -p tcp -s node2 --dport 24007 -j  ACCEPT "},
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", 24007, "tcp", GLFS_FW_DELETE,
         "INPUT  -p tcp -s node2 --dport 24007 -j  ACCEPT "},
        {GLFS_FW_OUTPUT, GLFS_FW_REJECT, "10.0.0.2", 111, "udp", GLFS_FW_ADD,
         "OUTPUT  1  -p udp -s 10.0.0.2 --dport 111 -j  REJECT "},
        {GLFS_FW_FORWARD, GLFS_FW_DROP, "node3", 2049, "tcp", GLFS_FW_DELETE,
         "FORWARD  -p tcp -s node3 --dport 2049 -j  DROP "},
        // No source and no port leave their parts out.
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "", 24008, "tcp", GLFS_FW_ADD, "INPUT  1  -p tcp --dport 24008 -j  ACCEPT "},
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", 0, "tcp", GLFS_FW_ADD, "INPUT  1  -p tcp -s node2 -j  ACCEPT "},
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", -1, "udp", GLFS_FW_DELETE, "INPUT  -p udp -s node2 -j  ACCEPT "},
        // Unknown enumeration values add nothing.
        {static_cast<glfs_fw_rule_type>(0), static_cast<glfs_fw_action_type>(9), "node2", 1, "tcp",
         static_cast<glfs_fw_curr_action_type>(7), " -p tcp -s node2 --dport 1 -j "},
        // Text that is not a plain name is shell-quoted.
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2; touch /tmp/x", 24007, "tcp", GLFS_FW_ADD,
         "INPUT  1  -p tcp -s 'node2; touch /tmp/x' --dport 24007 -j  ACCEPT "},
        {GLFS_FW_INPUT, GLFS_FW_ACCEPT, "it's", 24007, "tcp$(id)", GLFS_FW_DELETE,
         "INPUT  -p 'tcp$(id)' -s 'it'\\''s' --dport 24007 -j  ACCEPT "},
    };
    // Each case builds the port with no source port and an empty destination host, so only the
    // chain, action, source, destination port and protocol vary.
    for (const RuleCase& c : cases) {
        glfs_fw_port port(c.chain, c.action, c.host, -1, "", c.port, c.protocol);
        EXPECT_EQ(mgr.form_fw_rule(port, c.how), c.expected) << c.host << " " << c.port;
    }
    // form_fw_rule only builds text: the scripted runner must have seen no command at all.
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// Pins the constructor's argument order: rule type, action, source host, source port, destination
// host, destination port, protocol.
TEST(GlfsFwRules, PortKeepsEveryField) {
    glfs_fw_port port(GLFS_FW_FORWARD, GLFS_FW_DROP, "node2", -1, "dst", 49152, "udp");
    EXPECT_EQ(port.rule_type, GLFS_FW_FORWARD);
    EXPECT_EQ(port.action, GLFS_FW_DROP);
    EXPECT_EQ(port.src_host, "node2");
    EXPECT_EQ(port.src_port, -1);
    EXPECT_EQ(port.dst_host, "dst");
    EXPECT_EQ(port.dst_port, 49152);
    EXPECT_EQ(port.protocol, "udp");
}

// fw_type 127 is the undetermined state. It holds until parse_fw_config detects a filter, and here
// no host, zone or active zone is known yet.
TEST(GlfsFwRules, NewManagerIsUndetermined) {
    HostFakes fakes;
    glfs_fw_mgr mgr;
    EXPECT_EQ(mgr.fw_type, 127);
    EXPECT_TRUE(mgr.hosts.empty());
    EXPECT_TRUE(mgr.interface_zones.empty());
    EXPECT_TRUE(mgr.zones.empty());
    EXPECT_TRUE(mgr.active_zones.empty());
    // Both points fit 49151 plus the brick count: 1 gives 49152, and 16384 gives 65535, the top
    // TCP port.
    EXPECT_EQ(mgr.brick_to_port(1), 49152u);
    EXPECT_EQ(mgr.brick_to_port(16384), 65535u);
}

// Both calls log a "Will ..." line and then a failure line, each at level 0. The failure line
// quotes the full command and iptables' stderr in brackets. Only add_fw_rule's result is checked,
// and it is iptables' exit code, 4 here.
TEST(GlfsFwRules, DeleteAndAddRunTheCommandsAndLogFailures) {
    HostFakes fakes;
    const std::string del = "iptables -w -D INPUT  -p tcp -s node2 --dport 24007 -j  ACCEPT ";
    const std::string ins = "iptables -w -I INPUT  1  -p tcp -s node2 --dport 24007 -j  ACCEPT ";
    fakes.runner.on_exact(del,
                          ScriptedResponse{1, "", "iptables: Bad rule (does a matching rule exist in that chain?)."});
    fakes.runner.on_exact(ins, ScriptedResponse{4, "", "iptables: No chain/target/match by that name."});
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", -1, "", 24007, "tcp");

    mgr.delete_fw_rule(port);
    EXPECT_EQ(mgr.add_fw_rule(port), 4);
    EXPECT_THAT(fakes.runner.commands(), ElementsAre(del, ins));

    auto dl = fakes.log.lines_with_tag("glfs_fw_mgr::delete_fw_rule");
    ASSERT_EQ(dl.size(), 2u);
    EXPECT_EQ(dl[0].level, 0);
    EXPECT_EQ(dl[0].message, "Will delete the rule: " + del);
    EXPECT_EQ(dl[1].level, 0);
    EXPECT_EQ(dl[1].message, "Failed to delete the rule [" + del +
                                 "] error [iptables: Bad rule (does a matching rule exist in that chain?).]");
    auto al = fakes.log.lines_with_tag("glfs_fw_mgr::add_fw_rule");
    ASSERT_EQ(al.size(), 2u);
    EXPECT_EQ(al[0].message, "Will add the rule: " + ins);
    EXPECT_EQ(al[1].level, 0);
    EXPECT_EQ(al[1].message,
              "Failed to add the rule [" + ins + "] error [iptables: No chain/target/match by that name.]");
}

// On success the only add_fw_rule line is "Will add the rule"; no failure line follows.
TEST(GlfsFwRules, SuccessfulAddReturnsZeroAndLogsNoFailure) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", -1, "", 111, "udp");
    EXPECT_EQ(mgr.add_fw_rule(port), 0);
    EXPECT_THAT(fakes.runner.commands(),
                ElementsAre("iptables -w -I INPUT  1  -p udp -s node2 --dport 111 -j  ACCEPT "));
    EXPECT_EQ(fakes.log.lines_with_tag("glfs_fw_mgr::add_fw_rule").size(), 1u);
}

// While fw_type is 127, process_fw_rule returns -1 and add_host records the count but runs nothing
// and still returns 0. reset_iptables deletes anyway, and only the five host rules, not a brick
// range rule.
TEST(GlfsFwRules, UndeterminedFirewallAppliesNothingButRemovesFromIptables) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", -1, "", 24007, "tcp");
    EXPECT_EQ(mgr.process_fw_rule(port), -1);
    EXPECT_EQ(mgr.add_host("node2", 2), 0);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(mgr.hosts.at("node2"), 2u);

    EXPECT_EQ(mgr.reset_iptables("node2"), 0);
    EXPECT_THAT(fakes.runner.commands(),
                ElementsAre(delete_cmd("node2", 24007, "tcp"), delete_cmd("node2", 24008, "tcp"),
                            delete_cmd("node2", 111, "tcp"), delete_cmd("node2", 111, "udp"),
                            delete_cmd("node2", 2049, "tcp")));
}

// With fw_type 1, each rule is deleted before it is inserted at the head of INPUT. That is why
// starting up again does not duplicate rules.
TEST(GlfsFwRules, IptablesAddHostDeletesThenInsertsEveryRuleInOrder) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    // Every deletion fails (nothing there yet); that is only logged.
    fakes.runner.on_prefix("iptables -w -D ", {1, "", "iptables: Bad rule"});
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    EXPECT_EQ(mgr.add_host("node2", 3), 0);

    // The bricks' ports are drawn by glusterd from its whole range: one rule
    // for the range, whatever the count.
    std::vector<std::string> expected;
    // Five fixed host rules, then the brick rule over the default range 49152:60999, since the
    // host has bricks.
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"24007", "tcp"}, {"24008", "tcp"}, {"111", "tcp"}, {"111", "udp"}, {"2049", "tcp"}, {"49152:60999", "tcp"}};
    for (const auto& [port, protocol] : rules) {
        expected.push_back(delete_cmd("node2", port, protocol));
        expected.push_back(insert_cmd("node2", port, protocol));
    }
    EXPECT_THAT(fakes.runner.commands(), ElementsAreArray(expected));
    EXPECT_EQ(mgr.hosts.at("node2"), 3u);

    // A later count replaces the earlier one; 0 bricks gives the five host rules only.
    fakes.runner.clear_commands();
    // With 0 bricks only the five host rules remain, each as a delete and an insert: 5 × 2 = 10
    // commands.
    EXPECT_EQ(mgr.add_host("node2", 0), 0);
    EXPECT_EQ(fakes.runner.commands().size(), 10u);
    EXPECT_EQ(mgr.hosts.at("node2"), 0u);
}

// A failed insert's exit code, 2 here, comes back unchanged from process_fw_rule and from the
// host-level calls built on it.
TEST(GlfsFwRules, ProcessFwRuleReturnsTheInsertResult) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fakes.runner.on_prefix("iptables -w -I ", {2, "", "no permission"});
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "node2", -1, "", 49152, "tcp");
    EXPECT_EQ(mgr.process_fw_rule(port), 2);
    // The host-level operations report the failed insert too: the peer was
    // not let through.
    EXPECT_EQ(mgr.update_iptables("node2"), 2);
    EXPECT_EQ(mgr.update_iptables("node2", 49152), 2);
    EXPECT_EQ(mgr.add_host("node2", 1), 2);
    EXPECT_EQ(mgr.hosts.at("node2"), 1u);  // recorded, so a start-up applies it again
}

// The count 2 makes delete_host also remove the brick range rule, six deletions in all. hosts
// still maps node2 to 2, so a later save keeps the host.
TEST(GlfsFwRules, DeleteHostRemovesRulesButKeepsTheRecord) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.hosts["node2"] = 2;
    EXPECT_EQ(mgr.delete_host("node2", 2), 0);
    EXPECT_THAT(fakes.runner.commands(),
                ElementsAre(delete_cmd("node2", 24007, "tcp"), delete_cmd("node2", 24008, "tcp"),
                            delete_cmd("node2", 111, "tcp"), delete_cmd("node2", 111, "udp"),
                            delete_cmd("node2", 2049, "tcp"), delete_cmd("node2", fwtest::kDefaultBrickRange, "tcp")));
    EXPECT_EQ(mgr.hosts.at("node2"), 2u);
}

// With fw_type 2, each rule becomes one firewall-cmd rich rule per active zone, run in the order
// of active_zones.
TEST(GlfsFwRules, FirewalldRuleGoesToEveryActiveZone) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.fw_type = 2;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.2", -1, "", 24007, "tcp");

    // No zones: nothing to add to.
    EXPECT_EQ(mgr.process_fw_rule(port), 0);
    EXPECT_TRUE(fakes.runner.commands().empty());

    // Failures in a zone are ignored.
    mgr.active_zones = {"public", "internal"};
    // This prefix matches only the public zone, so internal still gets its command. The result
    // stays 0 despite exit code 112.
    fakes.runner.on_prefix("firewall-cmd --zone=public ", {112, "", "Error: INVALID_ZONE"});
    EXPECT_EQ(mgr.process_fw_rule(port), 0);
    EXPECT_THAT(fakes.runner.commands(),
                ElementsAre("firewall-cmd --zone=public --add-rich-rule='rule family=\"ipv4\" source "
                            "address=\"10.0.0.2\" port protocol=\"tcp\" port=\"24007\" accept'",
                            "firewall-cmd --zone=internal --add-rich-rule='rule family=\"ipv4\" source "
                            "address=\"10.0.0.2\" port protocol=\"tcp\" port=\"24007\" accept'"));
}

// A host that is not a single name or address is refused before any command is formed. The refusal
// is logged at level -1, and the call returns -1.
TEST(GlfsFwRules, HostileHostRunsNothing) {
    HostFakes fakes;
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    EXPECT_EQ(mgr.update_iptables("x`reboot`", 49152), -1);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(fakes.log.contains(-1, "Refusing host [x`reboot`]: not a host name or a single IPv4 or IPv6 address"));
}

// The module names written to the fake module list, and whether is_fw_enabled should then report
// true.
struct ModuleCase {
    std::vector<std::string> modules;
    bool enabled;
};

// Only both iptable_filter and ip_tables together enable the filter, in any order and alongside
// other modules. Names are matched whole, so a suffix breaks the match, and an empty list means
// disabled.
TEST(GlfsFwRules, PacketFilterNeedsBothModules) {
    const std::vector<ModuleCase> cases = {
        {{"ext4", "iptable_filter", "ip_tables", "x_tables"}, true},
        {{"ip_tables", "iptable_filter"}, true},
        {{"iptable_filter", "x_tables"}, false},
        {{"ip_tables"}, false},
        {{"iptable_filter_x", "ip_tables_y"}, false},
        {{}, false},
    };
    for (const ModuleCase& c : cases) {
        // Fresh fakes for each case, so the log holds exactly this case's single is_fw_enabled
        // line.
        HostFakes fakes;
        fwtest::set_modules(fakes, c.modules);
        glfs_fw_mgr mgr;
        EXPECT_EQ(mgr.is_fw_enabled(), c.enabled) << ::testing::PrintToString(c.modules);
        auto lines = fakes.log.lines_with_tag("glfs_fw_mgr::is_fw_enabled");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_EQ(lines[0].message, c.enabled ? "firewall is currently enabled on the server"
                                              : "firewall is currently disabled on the server");
    }
}

}  // namespace
