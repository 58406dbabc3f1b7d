// glfs_fw_mgr against the real iptables, inside a network namespace that
// each test creates; the node's own rules are compared before and after.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "firewall/support/fw_test_support.h"
#include "firewall/support/netns_sandbox.h"
#include "glfs_fw.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

using fwtest::capture;
using ::testing::IsEmpty;

namespace {

const char* const kSection = "Spoolward";
const char* const kRecord = "sZIVEFirewallConfig";

// The INPUT rules of the current namespace as iptables -S prints them,
// without the policy line.
std::vector<std::string> input_rules() {
    std::vector<std::string> rules;
    std::istringstream in(capture("iptables -S INPUT"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("-A INPUT", 0) == 0) rules.push_back(line);
    return rules;
}

// How iptables lists the rules the manager inserts for one host, in the
// order they are applied: the five host rules, then one for glusterd's
// brick port range when the host has bricks.
std::vector<std::string> applied(const std::string& address, uint32_t bricks,
                                 const std::string& range = "49152:60999") {
    std::vector<std::pair<std::string, std::string>> ports = {
        {"24007", "tcp"}, {"24008", "tcp"}, {"111", "tcp"}, {"111", "udp"}, {"2049", "tcp"}};
    if (bricks > 0) ports.emplace_back(range, "tcp");
    std::vector<std::string> out;
    for (const auto& [port, protocol] : ports)
        out.push_back("-A INPUT -s " + address + "/32 -p " + protocol + " -m " + protocol + " --dport " + port +
                      " -j ACCEPT");
    return out;
}

// The same from ip6tables for an IPv6 address.
std::vector<std::string> applied6(const std::string& address, uint32_t bricks, const std::string& range) {
    std::vector<std::string> out;
    for (std::string rule : applied(address, bricks, range)) {
        rule.replace(rule.find("/32"), 3, "/128");
        out.push_back(rule);
    }
    return out;
}

std::vector<std::string> input_rules6() {
    std::vector<std::string> rules;
    std::istringstream in(capture("ip6tables -S INPUT"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("-A INPUT", 0) == 0) rules.push_back(line);
    return rules;
}

// Each rule goes to the head of the chain, so the chain lists the last
// applied rule first.
std::vector<std::string> chain_after(const std::vector<std::vector<std::string>>& steps) {
    std::vector<std::string> chain;
    for (const auto& step : steps)
        for (const auto& rule : step) chain.insert(chain.begin(), rule);
    return chain;
}

class IptablesSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (capture("command -v iptables").empty()) GTEST_SKIP() << "iptables is not installed";
        host_before_ = fwtest::filter_snapshot();
        sandbox_ = std::make_unique<fwtest::NetnsSandbox>();
        ASSERT_EQ(sandbox_->error(), "");
        ASSERT_THAT(input_rules(), IsEmpty());

        // No firewalld can answer here, so a present packet filter means iptables.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.file("no-bus")).c_str(), 1);
        registry_ = zqhost::make_sqlite_registry(dir_.file("registry.db"));
        set_modules({"iptable_filter", "ip_tables"});
        zqhost::HostBackends b;
        b.registry = registry_.get();
        b.log = &log_;
        b.tables = &tables_;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
    }

    void TearDown() override {
        scope_.reset();
        if (!sandbox_) return;
        sandbox_.reset();  // back in the node's namespace, sandbox deleted
        EXPECT_EQ(fwtest::filter_snapshot(), host_before_) << "the node's own rules changed";
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    void set_modules(const std::vector<std::string>& names) {
        std::string text;
        for (const auto& n : names) text += n + " 16384 1 - Live 0x0000000000000000\n";
        const std::string path = dir_.file("modules");
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        tables_.module_list = path;
    }

    std::string stored() {
        std::string value;
        return registry_->get(kSection, kRecord, value) ? value : "<absent>";
    }

    zqhost::testing::TempDir dir_;
    std::unique_ptr<zqhost::RegistryStore> registry_;
    zqhost::testing::CapturingLogSink log_;
    zqhost::testing::FixedTables tables_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
    std::unique_ptr<fwtest::NetnsSandbox> sandbox_;
    std::string host_before_;
};

TEST_F(IptablesSystemTest, StartUpHostChangesAndResetEditTheInputChain) {
    registry_->set(kSection, kRecord, "10.0.0.3:0@10.0.0.2:2");
    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    ASSERT_EQ(mgr.fw_type, 1);
    const auto first = chain_after({applied("10.0.0.3", 0), applied("10.0.0.2", 2)});
    EXPECT_EQ(input_rules(), first);

    // Starting up again re-applies every rule without duplicating any.
    glfs_fw_mgr again;
    ASSERT_EQ(again.parse_fw_config(), 0);
    EXPECT_EQ(input_rules(), first);

    // A name is resolved by iptables itself.
    EXPECT_EQ(mgr.add_host("localhost", 1), 0);
    EXPECT_EQ(input_rules(), chain_after({applied("10.0.0.3", 0), applied("10.0.0.2", 2), applied("127.0.0.1", 1)}));
    EXPECT_EQ(mgr.add_host("localhost", 1), 0);
    EXPECT_EQ(input_rules().size(), 5u + 6u + 6u);

    EXPECT_EQ(mgr.delete_host("10.0.0.2", 2), 0);
    EXPECT_EQ(input_rules(), chain_after({applied("10.0.0.3", 0), applied("127.0.0.1", 1)}));
    // Deleting rules that are gone changes nothing and is not an error.
    EXPECT_EQ(mgr.delete_host("10.0.0.2", 2), 0);
    EXPECT_EQ(input_rules().size(), 11u);
    EXPECT_TRUE(log_.contains(0,
                              "Failed to delete the rule [iptables -w -D INPUT  -p tcp -s 10.0.0.2 --dport 24007 -j "
                              " ACCEPT ] error [iptables: Bad rule (does a matching rule exist in that chain?).\n]"))
        << "the deletion error is logged with iptables' own text";

    EXPECT_EQ(mgr.save_fw_config(), 0);
    EXPECT_EQ(stored(), "10.0.0.2:2@10.0.0.3:0@localhost:1");
    EXPECT_EQ(mgr.reset_fw_config(), 0);
    EXPECT_THAT(input_rules(), IsEmpty());
    EXPECT_EQ(stored(), "<absent>");
    EXPECT_TRUE(mgr.hosts.empty());
}

TEST_F(IptablesSystemTest, NodeWithoutPacketFilterAppliesNothing) {
    set_modules({"iptable_filter"});
    registry_->set(kSection, kRecord, "10.0.0.2:1");
    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    EXPECT_EQ(mgr.fw_type, 127);
    EXPECT_EQ(mgr.hosts.at("10.0.0.2"), 1u);
    EXPECT_THAT(input_rules(), IsEmpty());
}

TEST_F(IptablesSystemTest, HostileTextNeverReachesTheShell) {
    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    ASSERT_EQ(mgr.fw_type, 1);
    const std::string marker = dir_.file("marker");
    EXPECT_EQ(mgr.add_host("10.0.0.9;touch " + marker, 0), -1);
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.9", -1, "", 24007, "tcp$(touch " + marker + ")");
    EXPECT_NE(mgr.process_fw_rule(port), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_THAT(input_rules(), IsEmpty());
}

// The brick rule covers the range glusterd's configuration gives, IPv6
// peers go to ip6tables, and hosts that are not one host open nothing.
TEST_F(IptablesSystemTest, BrickRangeIpv6AndRefusedHosts) {
    fwtest::set_glusterd_vol(dir_, tables_,
                             "volume management\n    option base-port 50000\n    option max-port 50100\nend-volume\n");

    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    ASSERT_EQ(mgr.fw_type, 1);
    EXPECT_EQ(mgr.add_host("10.0.0.7", 3), 0);
    EXPECT_EQ(input_rules(), chain_after({applied("10.0.0.7", 3, "50000:50100")}));

    EXPECT_EQ(mgr.add_host("fd00::7", 1), 0);
    EXPECT_EQ(input_rules6(), chain_after({applied6("fd00::7", 1, "50000:50100")}));

    for (const std::string host : {"0/0", "0.0.0.0/0", "10.0.0.1,0.0.0.0/0", "", "-s", "!"})
        EXPECT_EQ(mgr.add_host(host, 1), -1) << host;
    EXPECT_EQ(input_rules().size(), 6u);
    EXPECT_EQ(input_rules6().size(), 6u);

    EXPECT_EQ(mgr.save_fw_config(), 0);
    EXPECT_EQ(stored(), "10.0.0.7:3@[fd00::7]:1");
    EXPECT_EQ(mgr.reset_fw_config(), 0);
    EXPECT_THAT(input_rules(), IsEmpty());
    EXPECT_THAT(input_rules6(), IsEmpty());
}

}  // namespace
