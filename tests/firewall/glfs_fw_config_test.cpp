// glfs_fw_mgr start-up and the saved host record, through the host seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "firewall/support/fw_test_support.h"
#include "glfs_fw.h"
#include "support/zq_expect.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

using fwtest::delete_cmd;
using fwtest::insert_cmd;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

namespace {

using HostMap = std::map<std::string, uint32_t>;

// Registry section and record under which glfs_fw_mgr keeps its saved host list; every test here
// reads and writes the fake registry at this pair.
const char* const kSection = "Spoolward";
const char* const kRecord = "sZIVEFirewallConfig";

// Reads the saved record back from the fake registry; if the record is missing, the expectation
// fails and an empty string is returned.
std::string stored(HostFakes& fakes) {
    std::string value;
    EXPECT_TRUE(fakes.registry->get(kSection, kRecord, value));
    return value;
}

// Builds the iptables commands one host is expected to get: a delete then an insert for each fixed
// port and protocol, in this order, then the pair for the brick range. A host with 0 bricks gets
// 10 commands and one with 3 bricks gets 12.
std::vector<std::string> iptables_host(const std::string& host, uint32_t bricks) {
    std::vector<std::string> out;
    const std::vector<std::pair<int, std::string>> fixed = {
        {24007, "tcp"}, {24008, "tcp"}, {111, "tcp"}, {111, "udp"}, {2049, "tcp"}};
    for (const auto& [port, protocol] : fixed) {
        out.push_back(delete_cmd(host, port, protocol));
        out.push_back(insert_cmd(host, port, protocol));
    }
    // One rule for glusterd's brick port range, whatever the count.
    if (bricks > 0) {
        out.push_back(delete_cmd(host, fwtest::kDefaultBrickRange, "tcp"));
        out.push_back(insert_cmd(host, fwtest::kDefaultBrickRange, "tcp"));
    }
    return out;
}

// One save case: the manager's host map and the exact record text it must produce.
struct SaveCase {
    HostMap hosts;
    std::string text;
};

// Entries are written as name:count joined by '@', in std::map order, so "B" sorts before "a" by
// byte value. An empty map saves an empty string. The cases show that 16384 is the largest count
// kept, and that saving runs no command.
TEST(GlfsFwConfig, SaveWritesHostsInNameOrder) {
    const std::vector<SaveCase> cases = {
        {{}, ""},
        {{{"node2", 3}, {"node1", 0}}, "node1:0@node2:3"},
        {{{"node1", 3}, {"node2", 3}}, "node1:3@node2:3"},
        // What would not read back as it is stays out: a count past the
        // limit, a host that is not one.
        {{{"b", 4294967295u}, {"B", 10}, {"a", 7}}, "B:10@a:7"},
        {{{"x@0/0", 9}, {"h:1", 1}, {"", 2}, {"node1", 16384}, {"node2", 16385}}, "node1:16384"},
        // An IPv6 address is bracketed so that its colons do not split it.
        {{{"fe80::1", 2}, {"10.0.0.1", 1}}, "10.0.0.1:1@[fe80::1]:2"},
    };
    for (const SaveCase& c : cases) {
        HostFakes fakes;
        glfs_fw_mgr mgr;
        mgr.hosts = c.hosts;
        EXPECT_EQ(mgr.save_fw_config(), 0);
        EXPECT_EQ(stored(fakes), c.text);
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

// One parse case: the record text and the host map parsing must leave.
struct ParseCase {
    std::string text;
    HostMap hosts;
};

TEST(GlfsFwConfig, ParseReadsTheRecordIntoHosts) {
    const std::vector<ParseCase> cases = {
        {"", {}},
        {"node1:0@node2:3", {{"node1", 0}, {"node2", 3}}},
        {"node1:3@@node2:3@", {{"node1", 3}, {"node2", 3}}},
        {"nocolon@node3:2", {{"node3", 2}}},  // a piece without a colon is skipped
        {"node4:abc", {{"node4", 0}}},        // not a number: 0 bricks
        {"node5:12abc", {{"node5", 12}}},     // the leading number counts
        {" node6 : 4 ", {{"node6", 4}}},      // name and count are trimmed
        {"node7:1:2", {{"node7", 1}}},        // split at the first colon
        {"node8:2@node8:5", {{"node8", 5}}},  // a later entry replaces
        // A count out of range keeps the host, with its management rules
        // and no bricks.
        {"node9:-1@node10:1", {{"node9", 0}, {"node10", 1}}},
        {"node11:16385@node12:16384", {{"node11", 0}, {"node12", 16384}}},
        {"node13:4294967295", {{"node13", 0}}},
        {"node14:99999999999999999999999", {{"node14", 0}}},
        {":3@node15:1", {{"node15", 1}}},  // no host: would open the ports to everyone
        // Hosts that are not one host are skipped: a prefix, a list, an
        // option, what a hostile "x@0/0:9" leaves.
        {"0/0:3@0.0.0.0/0:1@10.0.0.1,0.0.0.0/0:2@-s:1@!:1@node16:1", {{"node16", 1}}},
        {"x@0/0:9", {}},
        {"[fe80::1]:2@[::1]:0", {{"fe80::1", 2}, {"::1", 0}}},
        {"[fe80::1:2@[node17]:1@[]:1", {}},
    };
    // Each case starts with a fresh fake host and a "stale" entry. The stale entry proves that
    // parsing replaces the map rather than merging into it.
    for (const ParseCase& c : cases) {
        HostFakes fakes;
        fwtest::set_modules(fakes, {});  // no packet filter: nothing is run, hosts are still read
        fakes.registry->set(kSection, kRecord, c.text);
        glfs_fw_mgr mgr;
        mgr.hosts["stale"] = 1;
        EXPECT_EQ(mgr.parse_fw_config(), 0) << c.text;
        // With no packet filter modules, parsing does not set the firewall kind, so it stays at
        // the value a new manager starts with.
        EXPECT_EQ(mgr.fw_type, 127);
        EXPECT_EQ(mgr.hosts, c.hosts) << c.text;
        EXPECT_TRUE(fakes.runner.commands().empty()) << c.text;
    }
}

// Out-of-range counts keep the host with 0 bricks. Entries with no host, or with something that is
// not a host, are dropped. Each case is logged at level -1, while the valid entry is kept as it
// is.
TEST(GlfsFwConfig, SkippedEntriesAreLogged) {
    HostFakes fakes;
    fwtest::set_modules(fakes, {});
    fakes.registry->set(kSection, kRecord, "node1:-5@node2:70000@:1@0/0:1@node3:1");
    glfs_fw_mgr mgr;
    mgr.parse_fw_config();
    EXPECT_TRUE(fakes.log.contains(
        -1, "Firewall entry [node1:-5] has a brick count out of range: keeping its host rules only"));
    EXPECT_TRUE(fakes.log.contains(
        -1, "Firewall entry [node2:70000] has a brick count out of range: keeping its host rules only"));
    EXPECT_TRUE(fakes.log.contains(-1, "Skipping firewall entry [:1] without a host name"));
    EXPECT_TRUE(fakes.log.contains(-1, "Skipping firewall entry [0/0:1]: not a host name or address"));
    EXPECT_EQ(mgr.hosts, (HostMap{{"node1", 0}, {"node2", 0}, {"node3", 1}}));
}

// Without a saved record, the map is still cleared. The only command run is the firewalld state
// query, whose exit status 252 together with the iptables modules selects kind 1.
TEST(GlfsFwConfig, MissingRecordAppliesNothing) {
    HostFakes fakes;
    fwtest::set_modules(fakes, {"iptable_filter", "ip_tables"});
    fakes.runner.on_exact("firewall-cmd --state", ScriptedResponse{252, "not running\n", ""});
    glfs_fw_mgr mgr;
    mgr.hosts["stale"] = 1;
    EXPECT_EQ(mgr.parse_fw_config(), 0);
    EXPECT_EQ(mgr.fw_type, 1);
    EXPECT_TRUE(mgr.hosts.empty());
    EXPECT_THAT(fakes.runner.commands(), ElementsAre("firewall-cmd --state"));
}

// A round trip. The hosts are saved out of name order, read back in name order, and each gets its
// rules after the state query.
TEST(GlfsFwConfig, IptablesStartUpReappliesSavedHosts) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fwtest::set_modules(fakes, {"iptable_filter", "ip_tables"});
    fakes.runner.on_exact("firewall-cmd --state", ScriptedResponse{252, "not running\n", ""});
    {
        // Kept in its own scope so that the parse below uses a separate manager that knows only
        // the registry.
        glfs_fw_mgr writer;
        writer.hosts = {{"node2", 3}, {"node1", 0}};
        writer.save_fw_config();
    }
    EXPECT_EQ(stored(fakes), "node1:0@node2:3");

    glfs_fw_mgr mgr;
    EXPECT_EQ(mgr.parse_fw_config(), 0);
    EXPECT_EQ(mgr.fw_type, 1);
    std::vector<std::string> expected = {"firewall-cmd --state"};
    for (const auto& c : iptables_host("node1", 0)) expected.push_back(c);
    for (const auto& c : iptables_host("node2", 3)) expected.push_back(c);
    EXPECT_THAT(fakes.runner.commands(), ElementsAreArray(expected));
    EXPECT_EQ(mgr.hosts, (HostMap{{"node1", 0}, {"node2", 3}}));
}

// When firewalld is running, the kind is 2. Zone names are the unindented lines of the
// active-zones output. Only zones whose interfaces include one listed in sSDFSFWInterfaceList
// (here eth1, so only "public") become active, and rules go to those zones only.
TEST(GlfsFwConfig, FirewalldStartUpLearnsZonesAndAddsRichRules) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fwtest::set_modules(fakes, {"iptable_filter", "ip_tables"});
    fakes.runner.on_exact("firewall-cmd --state", ScriptedResponse{0, "running\n", ""});
    fakes.runner.on_exact("firewall-cmd --get-active-zones",
                          ScriptedResponse{0, "internal\n  interfaces: eth2\npublic\n  interfaces: eth0 eth1\n", ""});
    fakes.registry->set(kSection, kRecord, "10.0.0.2:1");
    fakes.registry->set(kSection, "sSDFSFWInterfaceList", "eth1");
    glfs_fw_mgr mgr;
    EXPECT_EQ(mgr.parse_fw_config(), 0);
    EXPECT_EQ(mgr.fw_type, 2);
    EXPECT_THAT(mgr.zones, ElementsAre("internal", "public"));
    EXPECT_THAT(mgr.active_zones, ElementsAre("public"));
    auto commands = fakes.runner.commands();
    // One host with 1 brick in one zone gives five fixed-port rich rules plus the brick-range
    // rule, which comes last at index 7.
    ASSERT_EQ(commands.size(), 2u + 6u);  // state, zones, then six rules for one zone
    EXPECT_EQ(commands[0], "firewall-cmd --state");
    EXPECT_EQ(commands[1], "firewall-cmd --get-active-zones");
    EXPECT_EQ(commands[7], fwtest::rich_rule_cmd("public", "10.0.0.2", "49152-60999"));
}

// No packet filter modules are present, but the kind set beforehand is kept, so the saved host
// still gets the iptables rules of kind 1.
TEST(GlfsFwConfig, PacketFilterAbsentKeepsTheFirewallKind) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fwtest::set_modules(fakes, {});
    glfs_fw_mgr mgr;
    mgr.fw_type = 1;
    fakes.registry->set(kSection, kRecord, "node2:0");
    EXPECT_EQ(mgr.parse_fw_config(), 0);
    EXPECT_EQ(mgr.fw_type, 1);
    EXPECT_THAT(fakes.runner.commands(), ElementsAreArray(iptables_host("node2", 0)));
}

// Reset removes rules host by host in name order. node2 has 0 bricks, so it gets no brick-range
// delete, which makes 11 commands in all. Reset also removes the record and empties the map.
TEST(GlfsFwConfig, ResetDeletesRulesRecordAndHosts) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    fakes.registry->set(kSection, kRecord, "node1:1@node2:0");
    glfs_fw_mgr mgr;
    mgr.hosts = {{"node2", 0}, {"node1", 1}};
    EXPECT_EQ(mgr.reset_fw_config(), 0);
    EXPECT_TRUE(mgr.hosts.empty());
    std::string value;
    EXPECT_FALSE(fakes.registry->get(kSection, kRecord, value));
    EXPECT_THAT(
        fakes.runner.commands(),
        ElementsAre(delete_cmd("node1", 24007, "tcp"), delete_cmd("node1", 24008, "tcp"),
                    delete_cmd("node1", 111, "tcp"), delete_cmd("node1", 111, "udp"), delete_cmd("node1", 2049, "tcp"),
                    delete_cmd("node1", fwtest::kDefaultBrickRange, "tcp"), delete_cmd("node2", 24007, "tcp"),
                    delete_cmd("node2", 24008, "tcp"), delete_cmd("node2", 111, "tcp"), delete_cmd("node2", 111, "udp"),
                    delete_cmd("node2", 2049, "tcp")));
    // The first reset finds a record to delete, so nothing is logged. The second finds none, logs
    // the failure at level 0, and still returns 0.
    EXPECT_FALSE(fakes.log.contains(0, "Failed to delete firewall configuration from registry"));

    // Nothing saved: only logged.
    EXPECT_EQ(mgr.reset_fw_config(), 0);
    EXPECT_TRUE(fakes.log.contains(0, "Failed to delete firewall configuration from registry"));
}

// After add_host and then delete_host, the save still writes node2:2, so delete_host leaves the
// host in the map that gets saved.
TEST(GlfsFwConfig, DeletedHostIsStillSaved) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.add_host("node2", 2);
    mgr.delete_host("node2", 2);
    mgr.save_fw_config();
    EXPECT_EQ(stored(fakes), "node2:2");
}

// A registry that refuses every write and delete.
class RefusingRegistry : public zqhost::RegistryStore {
public:
    bool get(const std::string&, const std::string&, std::string&) override { return false; }
    bool set(const std::string&, const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&, const std::string&) override { return false; }
    std::vector<zqhost::RegistryEntry> list(const std::string&) override { return {}; }
};

// Only the registry is swapped for the refusing one, while HostFakes still captures the log. The
// refused write must throw a ZqException that names the function, the message, module
// glfs_fw_config and code -1, and it must also log the message at level 0.
TEST(GlfsFwConfig, RefusedWriteThrows) {
    HostFakes fakes;
    RefusingRegistry refusing;
    zqhost::HostBackends b;
    b.registry = &refusing;
    zqhost::ScopedHostBackend scope(b);
    glfs_fw_mgr mgr;
    mgr.hosts["node1"] = 1;
    EXPECT_ZQ_THROW_FROM(mgr.save_fw_config(), "glfs_fw_mgr::save_fw_config",
                         "Failed to save firewall configuration to registry", "glfs_fw_config", -1);
    EXPECT_TRUE(fakes.log.contains(0, "Failed to save firewall configuration to registry"));
}

}  // namespace
