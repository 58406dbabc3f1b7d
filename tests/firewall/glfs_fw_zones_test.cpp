// glfs_fw_mgr, firewalld side: state query, zone discovery, zone choice,
// rich rules and address resolution, through the host seam's fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firewall/support/fw_test_support.h"
#include "glfs_fw.h"
#include "support/zq_expect.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

namespace {

// The exact command line that extract_zones_info runs. The fake runner matches it character for
// character, so the spacing here must stay the same as the manager's.
const char* const kListZones = "firewall-cmd --get-active-zones";

std::string rich_rule(const std::string& zone, const std::string& address, const std::string& protocol, int port) {
    return "firewall-cmd --zone=" + zone + " --add-rich-rule='rule family=\"ipv4\" source address=\"" + address +
           "\" port protocol=\"" + protocol + "\" port=\"" + std::to_string(port) + "\" accept'";
}

// Stores the debug level in the fake registry. The tests that assert level-2 lines, such as "Will
// check whether…" and "Command […]", set 2 through this helper before they build the manager.
void set_log_level(HostFakes& fakes, int level) {
    fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", std::to_string(level));
}

// One firewall-cmd --state scenario: the scripted exit status, standard output and standard error,
// then the verdict and the level-0 message the manager must log.
struct StateCase {
    int status;
    std::string out;
    std::string err;
    bool running;
    std::string message;
};

// The cases pin the verdict rule. Exit status 0 and output that trims to exactly "running" count
// as active: "  running  " passes, while "running now" and "stopped" do not. With a non-zero
// status the message quotes the standard error text in brackets, which stays empty when nothing
// was written there (status 252 case).
TEST(GlfsFwZones, FirewalldStateIsReadFromTrimmedOutput) {
    const std::vector<StateCase> cases = {
        {0, "running\n", "", true, "firewalld service is currently running on the server"},
        {0, "  running  ", "", true, "firewalld service is currently running on the server"},
        {0, "stopped\n", "", false, "firewalld service is currently not running on the server"},
        {0, "running now\n", "", false, "firewalld service is currently not running on the server"},
        {252, "not running\n", "", false,
         "Failed to determine the whether the firewalld daemon is active [firewall-cmd --state] error []"},
        {1, "", "Error: DBUS_ERROR: no bus", false,
         "Failed to determine the whether the firewalld daemon is active [firewall-cmd --state] error [Error: "
         "DBUS_ERROR: no bus]"},
    };
    // Each case builds fresh fakes, so the commands and log lines of one case never reach the
    // checks of the next.
    for (const StateCase& c : cases) {
        HostFakes fakes;
        set_log_level(fakes, 2);
        fakes.runner.on_exact("firewall-cmd --state", ScriptedResponse{c.status, c.out, c.err});
        glfs_fw_mgr mgr;
        EXPECT_EQ(mgr.is_firewalld_active(), c.running) << c.out;
        EXPECT_THAT(fakes.runner.commands(), ElementsAre("firewall-cmd --state"));
        auto lines = fakes.log.lines_with_tag("glfs_fw_mgr::is_firewalld_active");
        // Two tagged lines: the level-2 announcement, which is captured because set_log_level
        // stored 2 above, then the level-0 verdict.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].message,
                  "Will check whether the firewalld daemon is active through command [firewall-cmd --state]");
        EXPECT_EQ(lines[1].level, 0);
        EXPECT_EQ(lines[1].message, c.message);
    }
}

// Listing shape: a zone name on a line of its own, then an indented "interfaces:" line. Each
// interface on that line is mapped to the zone named above it, and the zones keep their listing
// order.
TEST(GlfsFwZones, ZoneListingFillsZonesAndInterfaces) {
    HostFakes fakes;
    fakes.runner.on_exact(kListZones,
                          ScriptedResponse{0, "internal\n  interfaces: eth2\npublic\n  interfaces: eth0 eth1\n", ""});
    glfs_fw_mgr mgr;
    EXPECT_EQ(mgr.extract_zones_info(), 0);
    EXPECT_THAT(fakes.runner.commands(), ElementsAre(kListZones));
    // One 100 ms wait through the fake sleeper; the real sleeper is never called.
    EXPECT_THAT(fakes.sleeper.sleeps(), ElementsAre(100u));
    EXPECT_THAT(mgr.zones, ElementsAre("internal", "public"));
    EXPECT_EQ(mgr.interface_zones,
              (std::map<std::string, std::string>{{"eth0", "public"}, {"eth1", "public"}, {"eth2", "internal"}}));
    EXPECT_TRUE(fakes.log.contains(0, "Extracted zone [internal]"));
    EXPECT_TRUE(fakes.log.contains(0, "Extracted zone [public]"));
    EXPECT_TRUE(fakes.log.contains(0, "Found an interface [eth1] associated with zone [public]"));
    // Five tagged lines for this listing: one "Extracted zone" line for each of the two zones and
    // one interface line for each of the three interfaces.
    EXPECT_EQ(fakes.log.lines_with_tag("glfs_fw_mgr::extract_zones_info").size(), 5u);

    // A second call appends; an interface keeps the zone it was first seen in.
    fakes.runner.on_exact(kListZones, ScriptedResponse{0, "dmz\n  interfaces: eth0 eth3\n", ""});
    // Scripting the same command again replaces the earlier answer, so this call reads only the
    // dmz listing. zones grows to three entries, and eth0, already mapped, keeps "public" while
    // the new eth3 maps to "dmz".
    EXPECT_EQ(mgr.extract_zones_info(), 0);
    EXPECT_THAT(mgr.zones, ElementsAre("internal", "public", "dmz"));
    EXPECT_EQ(mgr.interface_zones.at("eth0"), "public");
    EXPECT_EQ(mgr.interface_zones.at("eth3"), "dmz");
}

// One listing text together with the zones and the interface map it must produce.
struct ListingCase {
    std::string name;
    std::string listing;
    std::vector<std::string> zones;
    std::map<std::string, std::string> interfaces;
};

TEST(GlfsFwZones, ZoneListingShapes) {
    std::string many;
    std::map<std::string, std::string> many_map;
    // Each piece " vethNNNN" is 9 bytes, so 600 pieces make 5400 bytes. With "  interfaces:" in
    // front, the line is 5413 bytes, long enough that the reader receives it in more than one
    // piece.
    for (int i = 0; i < 600; ++i) {  // about 6000 bytes: fgets hands the line over in two pieces
        std::string name = "veth" + std::to_string(1000 + i);
        many += " " + name;
        many_map[name] = "trusted";
    }
    // eth0 belongs to the "public" zone that follows the long trusted line. It is listed here to
    // show that the next zone is still read after the split line.
    many_map["eth0"] = "public";
    // Rules shown by the cases: empty output gives nothing. A missing final line end, an
    // unindented label or a CR before the line end still parse. "sources:" lines add no
    // interfaces. Text after a NUL byte on a line is dropped, so "eth0\0eth1" yields eth0 only. A
    // 5000-byte line without a label becomes one zone name. Blank lines and bare colons are
    // neither zones nor interfaces.
    const std::vector<ListingCase> cases = {
        {"empty", "", {}, {}},
        {"no final line end", "public\n  interfaces: eth0", {"public"}, {{"eth0", "public"}}},
        {"label without indent",
         "public\ninterfaces: eth0 eth1\n",
         {"public"},
         {{"eth0", "public"}, {"eth1", "public"}}},
        {"zone without interfaces line", "public\n", {"public"}, {}},
        {"sources lines (Debian 12 firewalld)",
         "internal\n  interfaces: eth2\n  sources: 198.51.100.0/24\npublic\n  interfaces: eth0 eth1\n"
         "trusted\n  sources: 192.0.2.0/24\n",
         {"internal", "public", "trusted"},
         {{"eth0", "public"}, {"eth1", "public"}, {"eth2", "internal"}}},
        {"long line in pieces",
         "trusted\n  interfaces:" + many + "\npublic\n  interfaces: eth0\n",
         {"trusted", "public"},
         many_map},
        {"CR line ends", "work\r\n  interfaces: eth5\r\n", {"work"}, {{"eth5", "work"}}},
        // Output firewalld does not print, read without undefined behaviour
        // (the test binaries of the sanitizer build check the containers).
        {"NUL byte on a line of its own", std::string("public\n\0\n", 9), {"public"}, {}},
        {"NUL byte inside an interfaces line",
         std::string("public\n  interfaces: eth0\0eth1\n", 31),
         {"public"},
         {{"eth0", "public"}}},
        {"5000-byte line without a line end", std::string(5000, 'z'), {std::string(5000, 'z')}, {}},
        {"only blanks and a label", "   \n:\n  :\n", {}, {}},
    };
    // Every shape returns 0, including empty output, so the return value reports only whether the
    // command could be read.
    for (const ListingCase& c : cases) {
        HostFakes fakes;
        fakes.runner.on_exact(kListZones, ScriptedResponse{0, c.listing, ""});
        glfs_fw_mgr mgr;
        EXPECT_EQ(mgr.extract_zones_info(), 0) << c.name;
        EXPECT_THAT(mgr.zones, ElementsAreArray(c.zones)) << c.name;
        EXPECT_EQ(mgr.interface_zones, c.interfaces) << c.name;
    }
}

// open_pipe that cannot start anything.
TEST(GlfsFwZones, ZoneListingThatCannotStartThrows) {
    // failed_start(ENOENT) makes the pipe fail to open. The manager logs the command in brackets
    // at level 0, then throws with code -1 and leaves zones untouched.
    HostFakes fakes;
    fakes.runner.on_exact(kListZones, ScriptedResponse::failed_start(ENOENT));
    glfs_fw_mgr mgr;
    EXPECT_ZQ_THROW_FROM(mgr.extract_zones_info(), "glfs_fw_mgr::extract_zones_info",
                         "Failed to execute command firewall-cmd --get-active-zones", "glfs_fw_zones", -1);
    EXPECT_TRUE(fakes.log.contains(0, "Failed to execute command [firewall-cmd --get-active-zones]"));
    EXPECT_TRUE(mgr.zones.empty());
    EXPECT_THAT(fakes.runner.commands(), ElementsAre(kListZones));
}

// has_list tells an absent registry value apart from a present but empty one, and the two lead to
// different zone choices.
struct ChoiceCase {
    bool has_list;
    std::string list;
    std::vector<std::string> expected;
};

// An absent sSDFSFWInterfaceList selects every known zone in order. A present list yields one zone
// for each listed interface, in list order. Duplicates are kept ("eth0,eth1" gives public twice),
// unknown names are skipped (eth9), and empty items are ignored. An empty list yields no zones.
TEST(GlfsFwZones, ActiveZonesFollowTheInterfaceList) {
    const std::vector<ChoiceCase> cases = {
        {false, "", {"internal", "public"}},
        {true, "eth1", {"public"}},
        {true, "eth0,eth1", {"public", "public"}},
        {true, "eth2,eth9,eth0", {"internal", "public"}},
        {true, "eth9", {}},
        {true, "", {}},
        {true, ",,eth2,", {"internal"}},
    };
    for (const ChoiceCase& c : cases) {
        HostFakes fakes;
        if (c.has_list) fakes.registry->set("Spoolward", "sSDFSFWInterfaceList", c.list);
        glfs_fw_mgr mgr;
        // The members are filled directly, so get_active_zone needs no listing. The empty command
        // record below shows it reads only the registry and these two members.
        mgr.zones = {"internal", "public"};
        mgr.interface_zones = {{"eth0", "public"}, {"eth1", "public"}, {"eth2", "internal"}};
        EXPECT_EQ(mgr.get_active_zone(), 0);
        EXPECT_THAT(mgr.active_zones, ElementsAreArray(c.expected)) << c.list;
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

TEST(GlfsFwZones, RichRuleForOneZone) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    set_log_level(fakes, 2);
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.2", -1, "", 24007, "tcp");
    EXPECT_EQ(mgr.add_ports_to_zone("public", port), 0);
    const std::string expected =
        "firewall-cmd --zone=public --add-rich-rule='rule family=\"ipv4\" source address=\"10.0.0.2\" port "
        "protocol=\"tcp\" port=\"24007\" accept'";
    EXPECT_THAT(fakes.runner.commands(), ElementsAre(expected));
    auto lines = fakes.log.lines_with_tag("glfs_fw_mgr::add_ports_to_zone");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].message, "Command [" + expected + "]");
    EXPECT_EQ(lines[1].level, 0);
    EXPECT_EQ(lines[1].message, "Successfully added port [24007] protocol [tcp] to zone [public]");
    EXPECT_TRUE(fakes.log.contains(2, "Extracted IPV4 address [10.0.0.2] for host [10.0.0.2]"));
}

// set_default answers every command with status 112. add_ports_to_zone hands that status back
// unchanged and logs the failure at level 0. The rule line still ends in "accept", as rich_rule
// builds it.
TEST(GlfsFwZones, RichRuleFailureReturnsTheRunnerResult) {
    HostFakes fakes;
    fakes.runner.set_default(ScriptedResponse{112, "", "Error: INVALID_ZONE: nosuch"});
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_DROP, "10.0.0.2", -1, "", 111, "udp");
    EXPECT_EQ(mgr.add_ports_to_zone("nosuch", port), 112);
    EXPECT_THAT(fakes.runner.commands(), ElementsAre(rich_rule("nosuch", "10.0.0.2", "udp", 111)));
    EXPECT_TRUE(fakes.log.contains(0, "Failed to add port [111] protocol [udp] to zone [nosuch]"));
}

// An empty source is refused before anything runs. The call returns -1 and logs at level -1.
TEST(GlfsFwZones, SourceThatIsNotOneHostGetsNoRule) {
    HostFakes fakes;
    glfs_fw_mgr mgr;
    // An empty source would be no source at all: every address.
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "", -1, "", 24007, "tcp");
    EXPECT_EQ(mgr.add_ports_to_zone("public", port), -1);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_TRUE(fakes.log.contains(-1, "Refusing host []: not a host name or a single IPv4 or IPv6 address"));
}

struct UnsafeCase {
    std::string zone;
    std::string protocol;
};

// Each case carries a quote or line end that would leave the rule's quoting, or a protocol that is
// empty or unknown ("tcp6"). So the protocol is checked against values, not only for quote
// characters. Every case returns -1, runs no command, and logs at level -1 first.
TEST(GlfsFwZones, TextThatWouldBreakTheRichRuleRunsNothing) {
    const std::vector<UnsafeCase> cases = {
        {"public", "tcp' ; reboot ; '"},
        {"public", "tcp\""},
        {"public", "tcp6"},
        {"public", ""},
        {"pub'lic", "tcp"},
        {"pub\"lic", "tcp"},
        {"public\nx", "tcp"},
    };
    for (const UnsafeCase& c : cases) {
        HostFakes fakes;
        glfs_fw_mgr mgr;
        glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.2", -1, "", 24007, c.protocol);
        EXPECT_EQ(mgr.add_ports_to_zone(c.zone, port), -1) << c.zone << " " << c.protocol;
        EXPECT_TRUE(fakes.runner.commands().empty()) << c.zone << " " << c.protocol;
        EXPECT_EQ(fakes.log.lines_with_tag("glfs_fw_mgr::add_ports_to_zone").at(0).level, -1);
    }
}

// A zone with a blank and ';' but no quote characters is accepted. It is single-quoted right after
// "--zone=", whereas a zone holding a quote, as in the cases above, is refused.
TEST(GlfsFwZones, ZoneNameIsShellQuotedWhenNotPlain) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.2", -1, "", 2049, "tcp");
    EXPECT_EQ(mgr.add_ports_to_zone("my zone;id", port), 0);
    EXPECT_THAT(fakes.runner.commands(), ElementsAre(rich_rule("'my zone;id'", "10.0.0.2", "tcp", 2049)));
}

// With fw_type 2 and two active zones, add_host emits rich rules. There are six port rules for
// each of the two zones, 12 in all, ordered rule by rule with the zones in active_zones order
// inside each rule. The brick range is written "49152-60999", with a dash, in rich rules.
TEST(GlfsFwZones, OneHostWithTwoBricksOverTwoZonesGivesTwelveRichRules) {
    HostFakes fakes;
    fwtest::accept_rule_commands(fakes);
    glfs_fw_mgr mgr;
    mgr.fw_type = 2;
    mgr.active_zones = {"public", "internal"};
    EXPECT_EQ(mgr.add_host("10.0.0.2", 2), 0);
    // Five host rules and one for glusterd's brick port range, each for
    // both zones in zone order.
    std::vector<std::string> expected;
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"24007", "tcp"}, {"24008", "tcp"}, {"111", "tcp"}, {"111", "udp"}, {"2049", "tcp"}, {"49152-60999", "tcp"}};
    for (const auto& [port, protocol] : rules)
        for (const char* zone : {"public", "internal"})
            expected.push_back(fwtest::rich_rule_cmd(zone, "10.0.0.2", port, protocol));
    EXPECT_THAT(fakes.runner.commands(), ElementsAreArray(expected));
    EXPECT_EQ(expected.size(), 12u);
    // hosts records the address with the brick count that was passed in.
    EXPECT_EQ(mgr.hosts.at("10.0.0.2"), 2u);
}

TEST(GlfsFwZones, AddressResolution) {
    HostFakes fakes;
    set_log_level(fakes, 2);
    glfs_fw_mgr mgr;
    std::string address = "unchanged";
    EXPECT_EQ(mgr.extract_ip_addr("", address), -1);
    EXPECT_EQ(address, "unchanged");
    EXPECT_TRUE(fakes.log.contains(-1, "Failed to resolve host [] to IPV4 address"));
    EXPECT_EQ(mgr.extract_ip_addr("localhost", address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_TRUE(fakes.log.contains(2, "Extracted IPV4 address [127.0.0.1] for host [localhost]"));
    EXPECT_EQ(mgr.extract_ip_addr("10.0.0.2", address), 0);
    EXPECT_EQ(address, "10.0.0.2");
    EXPECT_TRUE(fakes.runner.commands().empty());
}

}  // namespace
