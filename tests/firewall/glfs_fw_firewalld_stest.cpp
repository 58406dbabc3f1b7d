// glfs_fw_mgr against a real firewalld. The daemon runs inside a network
// namespace made for this suite and talks over a private D-Bus bus, so it
// neither sees nor changes the node's own firewall; the node's rules are
// compared before and after every test.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "firewall/support/fw_test_support.h"
#include "firewall/support/netns_sandbox.h"
#include "glfs_fw.h"
#include "support/wait_for.h"
#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"

// Declared here so posix_spawnp hands children this process's current environment, including the
// DBUS_SYSTEM_BUS_ADDRESS that up() sets before it starts dbus-daemon and firewalld.
extern char** environ;

using fwtest::capture;
using polling::wait_for;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// Registry section that parse_fw_config reads; StartUpAddsRichRulesToTheChosenZones writes the
// host record and interface list under it.
const char* const kSection = "Spoolward";

// Starts argv[0] (searched in PATH) with both output streams to `log`.
pid_t start(const std::vector<std::string>& args, const std::string& log) {
    // The argv pointers point into the strings in args, so args must outlive the spawn;
    // posix_spawnp needs the trailing nullptr.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a daemon never reads from the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened in append mode with 0600, so output from earlier starts stays in the same log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // This dup2 runs after the open of descriptor 1 because file actions run in order; stderr then
    // shares the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting pid, so every failure becomes -1 and
    // callers test pid <= 0.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a process this suite started: SIGTERM, then SIGKILL after a while.
void stop(pid_t pid) {
    // Negative or zero pids are ignored, so stop on a daemon that never started does nothing;
    // kill(0) or kill(-1) would signal far more than one child.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Polls a non-blocking waitpid until the child is reaped; if wait_for gives up first, SIGKILL
    // and a blocking waitpid still leave no zombie.
    if (wait_for([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 20)) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Splits on newlines and drops empty lines, so a trailing newline adds no element and empty text
// gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Each call runs one firewall-cmd, which reaches the private bus through the environment variable
// set in up().
std::vector<std::string> rich_rules(const std::string& zone) {
    return lines_of(capture("firewall-cmd --zone=" + zone + " --list-rich-rules"));
}

std::string listed(const std::string& address, const std::string& port, const std::string& protocol,
                   const std::string& family = "ipv4") {
    return "rule family=\"" + family + "\" source address=\"" + address + "\" port port=\"" + port + "\" protocol=\"" +
           protocol + "\" accept";
}
// The int overload always uses the ipv4 family; IPv6 expectations call the string form with
// "ipv6".
std::string listed(const std::string& address, int port, const std::string& protocol) {
    return listed(address, std::to_string(port), protocol);
}

// Five fixed service rules per host, plus the default brick range when bricks > 0: bricks 0 gives
// 5 lines, and bricks 1 or 3 gives 6.
std::vector<std::string> host_rules(const std::string& address, uint32_t bricks) {
    std::vector<std::string> out = {listed(address, 24007, "tcp"), listed(address, 24008, "tcp"),
                                    listed(address, 111, "tcp"), listed(address, 111, "udp"),
                                    listed(address, 2049, "tcp")};
    // One rule for glusterd's brick port range, whatever the count.
    if (bricks > 0) out.push_back(listed(address, "49152-60999", "tcp"));
    // Sorted so the result compares equal to sorted(rich_rules(zone)) whatever order firewalld
    // lists in.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes its argument by value, so the caller's vector is not reordered.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// One firewalld for the whole suite: it takes seconds to start.
struct Daemon {
    // Non-empty means every test is skipped with this text as the reason.
    std::string skip;  // why the suite cannot run
    // Non-empty means the tools exist but start-up failed; SetUp asserts it is empty, so tests
    // fail instead of being skipped.
    std::string failure;
    // The node's filter snapshot, taken before the sandbox exists; TearDown compares against it
    // after every test.
    std::string host_before;
    // Holds the bus socket, both configuration files and the logs; down() resets it last, after
    // both daemons are stopped.
    std::unique_ptr<zqhost::testing::TempDir> dir;
    std::unique_ptr<fwtest::NetnsSandbox> sandbox;
    // Both pids stay -1 until started, which stop() ignores if up() returned early.
    pid_t bus = -1;
    pid_t firewalld = -1;
    // Starts true so down() never removes /run/firewalld when up() returned before checking for
    // it.
    bool had_run_dir = true;

    // Each early return leaves either skip or failure set; later steps rely on the earlier ones,
    // e.g. the bus socket must exist before firewalld starts.
    void up() {
        if (::geteuid() != 0) {
            skip = "needs root";
            return;
        }
        // An empty result from command -v means the tool is not on PATH.
        for (const char* tool : {"firewalld", "firewall-cmd", "dbus-daemon", "ip"})
            if (capture(std::string("command -v ") + tool).empty()) {
                skip = std::string(tool) + " is not installed";
                return;
            }
        host_before = fwtest::filter_snapshot();
        dir = std::make_unique<zqhost::testing::TempDir>();
        sandbox = std::make_unique<fwtest::NetnsSandbox>();
        // A sandbox that reports an error is a failure, not a skip, because root and the tools
        // were present.
        if (!sandbox->error().empty()) {
            failure = sandbox->error();
            return;
        }
        const std::string socket = dir->file("bus.sock");
        // The policy lets any user own any name and send to any destination, so firewalld can
        // claim its bus name and firewall-cmd can call it without system policy files.
        std::ofstream(dir->file("bus.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
            << socket
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n"
               "</busconfig>\n";
        std::filesystem::create_directory(dir->file("etc"));
        // The nftables backend is selected here; the tests later check its rules with nft list
        // ruleset.
        std::ofstream(dir->file("etc/firewalld.conf")) << "DefaultZone=public\nCleanupOnExit=yes\nLockdown=no\n"
                                                          "IPv6_rpfilter=no\nIndividualCalls=no\nLogDenied=off\n"
                                                          "FirewallBackend=nftables\nFlushAllOnReload=yes\n";
        // Every firewall-cmd this process starts from now on talks to the private bus.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

        // --nofork keeps dbus-daemon as the spawned pid, so stop() can signal and reap it.
        bus = start({"dbus-daemon", "--config-file=" + dir->file("bus.conf"), "--nofork", "--nopidfile"},
                    dir->file("dbus.log"));
        // The socket file appearing is the sign the bus accepts connections; firewalld would fail
        // to register before that.
        if (bus <= 0 || !wait_for([&] { return std::filesystem::exists(socket); }, 20)) {
            failure = "the private D-Bus did not start";
            return;
        }
        // firewalld makes /run/firewalld even with --nopid; tidy it away after.
        had_run_dir = std::filesystem::exists("/run/firewalld");
        // --nofork again keeps the spawned pid as the daemon itself, and --system-config points it
        // at the temporary etc directory.
        firewalld = start({"firewalld", "--nofork", "--nopid", "--system-config", dir->file("etc"), "--log-target",
                           "file", "--log-file", dir->file("firewalld.log")},
                          dir->file("firewalld.out"));
        // Ready only when firewall-cmd prints exactly "running\n"; firewalld gets a larger budget
        // (120) than the bus (20).
        if (firewalld <= 0 ||
            !wait_for([] { return capture("firewall-cmd --state 2>/dev/null") == "running\n"; }, 120)) {
            failure = "firewalld did not start";
            return;
        }
        // Interfaces need not exist for firewalld to bind them to zones.
        for (const char* c : {"--zone=public --add-interface=eth0", "--zone=public --add-interface=eth1",
                              "--zone=internal --add-interface=eth2", "--zone=trusted --add-source=192.0.2.0/24"})
            if (capture(std::string("firewall-cmd ") + c + " 2>&1") != "success\n") failure = c;
    }

    // firewalld stops before the bus it is connected to; the environment variable and temporary
    // directory go only after both processes are reaped.
    void down() {
        stop(firewalld);
        stop(bus);
        if (!had_run_dir) ::rmdir("/run/firewalld");  // only when empty
        sandbox.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        dir.reset();
    }
};

// Shared by every test; created and torn down once per suite by the fixture.
Daemon* g_daemon = nullptr;

class FirewalldSystemTest : public ::testing::Test {
protected:
    // up() records problems instead of asserting, so each test reports them through SetUp.
    static void SetUpTestSuite() {
        g_daemon = new Daemon;
        g_daemon->up();
    }
    // down() runs even after an early return from up(): stop() ignores -1 and resetting empty
    // pointers does nothing.
    static void TearDownTestSuite() {
        g_daemon->down();
        delete g_daemon;
        g_daemon = nullptr;
    }

    void SetUp() override {
        // Skip is checked before failure, so a node without root or tools skips the suite instead
        // of failing it.
        if (!g_daemon->skip.empty()) GTEST_SKIP() << g_daemon->skip;
        ASSERT_EQ(g_daemon->failure, "");
        // A fresh registry file in this test's own temporary directory, so no host record carries
        // over between tests.
        registry_ = zqhost::make_sqlite_registry(dir_.file("registry.db"));
        // Module listing naming iptable_filter and ip_tables, written per test and handed to
        // tables_ through module_list.
        std::ofstream(dir_.file("modules")) << "iptable_filter 16384 1 - Live 0x0\nip_tables 32768 1 - Live 0x0\n";
        tables_.module_list = dir_.file("modules");
        zqhost::HostBackends b;
        b.registry = registry_.get();
        b.log = &log_;
        b.tables = &tables_;
        // The registry, log and tables fakes are installed for the test's duration; TearDown
        // resets the scope first.
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(b);
    }

    void TearDown() override {
        scope_.reset();
        // No sandbox means up() stopped before creating it, so there is no daemon to inspect or
        // clean.
        if (!g_daemon->sandbox) return;
        EXPECT_EQ(g_daemon->sandbox->host_snapshot(), g_daemon->host_before) << "the node's own rules changed";
        // The next test starts from zones without rich rules (one command
        // per zone: every firewall-cmd costs a second or more).
        for (const char* zone : {"public", "internal", "trusted"}) {
            // All removals for a zone go into one command, so a zone costs one firewall-cmd
            // however many rules it holds.
            std::string command = std::string("firewall-cmd --zone=") + zone;
            const auto rules = rich_rules(zone);
            // Each listed rule contains only double quotes, so single quotes keep it as one shell
            // word.
            for (const auto& rule : rules) command += " --remove-rich-rule='" + rule + "'";
            // A zone without rules runs no command at all.
            if (!rules.empty()) capture(command);
        }
    }

    // Members are destroyed in reverse order, so dir_ outlives the registry whose database file it
    // holds.
    zqhost::testing::TempDir dir_;
    std::unique_ptr<zqhost::RegistryStore> registry_;
    zqhost::testing::CapturingLogSink log_;
    zqhost::testing::FixedTables tables_;
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

TEST_F(FirewalldSystemTest, ZoneDiscoveryReadsTheRealListing) {
    glfs_fw_mgr mgr;
    EXPECT_TRUE(mgr.is_firewalld_active());
    // Zero means the listing was read.
    EXPECT_EQ(mgr.extract_zones_info(), 0);
    // trusted is listed with a sources line only; it is still a zone.
    EXPECT_THAT(mgr.zones, UnorderedElementsAre("internal", "public", "trusted"));
    EXPECT_EQ(mgr.interface_zones,
              (std::map<std::string, std::string>{{"eth0", "public"}, {"eth1", "public"}, {"eth2", "internal"}}));
    EXPECT_EQ(mgr.get_active_zone(), 0);
    // With no interface configuration every zone found is active.
    EXPECT_EQ(mgr.active_zones, mgr.zones);
}

TEST_F(FirewalldSystemTest, StartUpAddsRichRulesToTheChosenZones) {
    // The record is host:bricks, here one host with one brick; the interface list picks eth1's
    // zone (public) and eth2's (internal).
    registry_->set(kSection, "sZIVEFirewallConfig", "10.0.0.2:1");
    registry_->set(kSection, "sSDFSFWInterfaceList", "eth1,eth2");
    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    // 2 is the type the manager takes for firewalld; the other file uses 1 for iptables and 127
    // for none.
    EXPECT_EQ(mgr.fw_type, 2);
    // Zones follow the interface list order, eth1 then eth2.
    EXPECT_THAT(mgr.active_zones, ElementsAre("public", "internal"));

    // One brick gives the five fixed rules plus the default range rule.
    const std::vector<std::string> expected = host_rules("10.0.0.2", 1);
    EXPECT_EQ(sorted(rich_rules("public")), expected);
    EXPECT_EQ(sorted(rich_rules("internal")), expected);
    // trusted has no listed interface, so it gets nothing.
    EXPECT_THAT(rich_rules("trusted"), IsEmpty());
    // nftables shows the range with a dash, as firewalld passes it through.
    EXPECT_NE(capture("nft list ruleset").find("ip saddr 10.0.0.2 tcp dport 49152-60999 accept"), std::string::npos);

    // Applying a rule again leaves one copy of it.
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.2", -1, "", 24007, "tcp");
    // A second rule identical to one already present, then add_host with 4 bricks, whose range is
    // the same single rule, must not change either listing.
    EXPECT_EQ(mgr.process_fw_rule(port), 0);
    EXPECT_EQ(mgr.add_host("10.0.0.2", 4), 0);
    EXPECT_EQ(sorted(rich_rules("public")), expected);
    EXPECT_EQ(sorted(rich_rules("internal")), expected);
}

TEST_F(FirewalldSystemTest, FailuresAndUnsafeTextAddNothing) {
    glfs_fw_mgr mgr;
    glfs_fw_port port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.5", -1, "", 24007, "tcp");
    // An unknown zone makes firewall-cmd fail; the manager returns nonzero and logs the port,
    // protocol and zone at level 0.
    EXPECT_NE(mgr.add_ports_to_zone("nosuchzone", port), 0);
    EXPECT_TRUE(log_.contains(0, "Failed to add port [24007] protocol [tcp] to zone [nosuchzone]"));

    // The marker exists only if some shell ran the text embedded in the protocol or zone.
    const std::string marker = dir_.file("marker");
    glfs_fw_port hostile(GLFS_FW_INPUT, GLFS_FW_ACCEPT, "10.0.0.5", -1, "", 24007,
                         "tcp\" accept' ; touch " + marker + " ; echo '");
    // A protocol carrying quotes and shell text is refused with -1 before any rule reaches
    // firewalld.
    EXPECT_EQ(mgr.add_ports_to_zone("public", hostile), -1);
    // A zone name with shell text is refused the same way.
    EXPECT_EQ(mgr.add_ports_to_zone("public'; touch " + marker + "; '", port), -1);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_THAT(rich_rules("public"), IsEmpty());

    // The same port with a plain zone still works after the refusals, and it is the only rule in
    // public.
    EXPECT_EQ(mgr.add_ports_to_zone("public", port), 0);
    EXPECT_THAT(rich_rules("public"), ElementsAre(listed("10.0.0.5", 24007, "tcp")));
}

// A host removed from the pool keeps no rich rule: delete_host takes out of
// every zone what add_host put there, for an IPv4 and an IPv6 peer, and a
// second delete (nothing left) is no failure. Another host's rules stay.
TEST_F(FirewalldSystemTest, DeleteHostLeavesNoRichRuleBehind) {
    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    ASSERT_EQ(mgr.fw_type, 2);
    // No interface list in the registry, so all three zones are active.
    ASSERT_THAT(mgr.active_zones, UnorderedElementsAre("internal", "public", "trusted"));
    ASSERT_EQ(mgr.add_host("10.0.0.7", 3), 0);
    ASSERT_EQ(mgr.add_host("fd00::7", 1), 0);
    ASSERT_EQ(mgr.add_host("10.0.0.8", 0), 0);
    for (const char* zone : {"public", "internal", "trusted"}) ASSERT_EQ(rich_rules(zone).size(), 6u + 6u + 5u) << zone;

    EXPECT_EQ(mgr.delete_host("10.0.0.7", 3), 0);
    EXPECT_EQ(mgr.delete_host("fd00::7", 1), 0);
    for (const char* zone : {"public", "internal", "trusted"})
        EXPECT_EQ(sorted(rich_rules(zone)), host_rules("10.0.0.8", 0)) << zone;
    // nft shows neither removed address, so no rule of theirs survives outside firewalld's listing
    // either.
    EXPECT_EQ(capture("nft list ruleset").find("10.0.0.7"), std::string::npos);
    EXPECT_EQ(capture("nft list ruleset").find("fd00::7"), std::string::npos);

    EXPECT_EQ(mgr.delete_host("10.0.0.7", 3), 0);
    EXPECT_EQ(mgr.delete_host("10.0.0.8", 0), 0);
    for (const char* zone : {"public", "internal", "trusted"}) EXPECT_THAT(rich_rules(zone), IsEmpty()) << zone;
}

// The brick rule covers the range glusterd's configuration gives, an IPv6
// peer gets ipv6 rich rules, and hosts that are not one host add nothing.
TEST_F(FirewalldSystemTest, BrickRangeIpv6AndRefusedHosts) {
    // base-port 50000 and max-port 50100 in glusterd's configuration give the range 50000-50100.
    fwtest::set_glusterd_vol(dir_, tables_,
                             "volume management\n    option base-port 50000\n    option max-port 50100\nend-volume\n");

    glfs_fw_mgr mgr;
    ASSERT_EQ(mgr.parse_fw_config(), 0);
    ASSERT_EQ(mgr.fw_type, 2);
    // Narrowed to one zone so the expectations below cover public only.
    mgr.active_zones = {"public"};
    EXPECT_EQ(mgr.add_host("10.0.0.8", 2), 0);
    EXPECT_EQ(mgr.add_host("fd00::8", 1), 0);
    // Six rules per peer: five fixed and the range, in family ipv4 for the IPv4 address and ipv6
    // for fd00::8.
    std::vector<std::string> expected = {listed("10.0.0.8", 24007, "tcp"),
                                         listed("10.0.0.8", 24008, "tcp"),
                                         listed("10.0.0.8", 111, "tcp"),
                                         listed("10.0.0.8", 111, "udp"),
                                         listed("10.0.0.8", 2049, "tcp"),
                                         listed("10.0.0.8", "50000-50100", "tcp"),
                                         listed("fd00::8", "24007", "tcp", "ipv6"),
                                         listed("fd00::8", "24008", "tcp", "ipv6"),
                                         listed("fd00::8", "111", "tcp", "ipv6"),
                                         listed("fd00::8", "111", "udp", "ipv6"),
                                         listed("fd00::8", "2049", "tcp", "ipv6"),
                                         listed("fd00::8", "50000-50100", "tcp", "ipv6")};
    EXPECT_EQ(sorted(rich_rules("public")), sorted(expected));
    EXPECT_NE(capture("nft list ruleset").find("ip saddr 10.0.0.8 tcp dport 50000-50100 accept"), std::string::npos);

    // Each of these is refused with -1, and the listing afterwards is unchanged.
    for (const std::string host : {"0/0", "0.0.0.0/0", "10.0.0.1,0.0.0.0/0", "", "-s", "!"})
        EXPECT_EQ(mgr.add_host(host, 1), -1) << host;
    EXPECT_EQ(sorted(rich_rules("public")), sorted(expected));
}

}  // namespace
