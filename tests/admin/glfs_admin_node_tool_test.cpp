// The node tool's command lines and the pieces they carry. Quoting keeps a
// piece from the shell, not from the tool, so a node name, host name,
// address or file path beginning with "-" must stop the line before it
// runs. Each member that hands such a piece to the tool is called with
// hostile pieces (nothing reaches the tool, the member's usual failure, the
// reason logged) and with ordinary ones (the same line as before, byte for
// byte).
//
// Members that write a fixed command file run in a private root (see
// private_root.h).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "glfs_admin.h"
#include "private_root.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"

namespace {

using admin_test::PoolFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

const std::string kArch = "/usr/local/bin/arch";

std::string refusal(const std::string& piece) {
    return "Refusing command piece [" + piece + "]: the node tool would take it for an option of its own";
}

Strings node_tool_lines(const PoolFakes& fakes) {
    Strings lines;
    for (const std::string& command : fakes.runner.commands())
        if (command.starts_with(kArch)) lines.push_back(command);
    return lines;
}

bool logged_with(const PoolFakes& fakes, const std::string& tag, const std::string& text) {
    for (const auto& line : fakes.log.lines_with_tag(tag))
        if (line.level == -1 && line.message.find(text) != std::string::npos) return true;
    return false;
}

TEST(NodeToolPieces, OnesBeginningWithADashRunNothingOthersRunAsBefore) {
    struct Site {
        const char* name;
        // Calls the member with `piece` in its place; its result as text.
        std::function<std::string(glfs_admin&, PoolFakes&, const std::string&)> call;
        std::string failed;  // the result when nothing runs
        const char* tag;     // where the refusal is logged
        // The first node-tool line for an ordinary piece.
        std::function<std::string(const std::string&)> first_line;
    };
    const auto number = [](int result) { return std::to_string(result); };
    // Read here: the private root has no test data.
    const ScriptedResponse no_peers = gluster10::capture("peer_status_0_peers");
    const std::vector<Site> sites = {
        {"copy to a node",
         [&](glfs_admin& a, PoolFakes&, const std::string& p) {
             return number(a.copy_file_to_remote_host("/tmp/f", p));
         },
         "-1", "glfs_admin::copy_file_to_remote_host",
         [](const std::string& p) { return kArch + " write-file " + p + " /tmp/f"; }},
        {"copy of a file",
         [&](glfs_admin& a, PoolFakes&, const std::string& p) {
             return number(a.copy_file_to_remote_host(p, "node2-dp"));
         },
         "-1", "glfs_admin::copy_file_to_remote_host",
         [](const std::string& p) { return kArch + " write-file node2-dp " + p; }},
        {"name resolved on a node",
         [](glfs_admin& a, PoolFakes&, const std::string& p) { return a.hname_to_ip(p, "node3"); }, "",
         "glfs_admin::hname_to_ip", [](const std::string& p) { return kArch + " name2ip " + p + " node3"; }},
        {"name resolved", [](glfs_admin& a, PoolFakes&, const std::string& p) { return a.hname_to_ip("node2-dp", p); },
         "", "glfs_admin::hname_to_ip", [](const std::string& p) { return kArch + " name2ip node2-dp " + p; }},
        {"address looked up", [](glfs_admin& a, PoolFakes&, const std::string& p) { return a.ip_to_hname(p); }, "",
         "glfs_admin::ip_to_hname", [](const std::string& p) { return kArch + " gethostname " + p; }},
        {"pool name made resolvable",
         [&](glfs_admin& a, PoolFakes&, const std::string& p) { return number(a.make_sp_network_resolvable({p})); },
         "-1", "glfs_admin::make_sp_network_resolvable",
         [](const std::string& p) { return kArch + " name2ip " + p + " " + p; }},
        {"probe from a node",
         [&](glfs_admin& a, PoolFakes& f, const std::string& p) {
             f.runner.on_exact("gluster peer status", no_peers);
             // This node (node1) is listed too: without it every node would
             // stay outside its pool, and the call would fail either way.
             return number(a.make_peers({p, "node3", "node1"}));
         },
         "-1", "glfs_admin::make_peers", [](const std::string& p) { return kArch + "  probe " + p + " node3"; }},
        {"firewall of a node",
         [&](glfs_admin& a, PoolFakes& f, const std::string& p) {
             f.tables.module_list = f.dir.file("modules");
             std::ofstream(f.tables.module_list)
                 << "iptable_filter 16384 1 - Live 0x0\nip_tables 32768 1 iptable_filter, Live 0x0\n";
             return number(a.firewall_add_nodes({p, "node2-dp"}));
         },
         "-1", "glfs_admin::hname_to_ip", [](const std::string& p) { return kArch + " name2ip " + p + " node2-dp"; }},
        {"request to a node",
         [&](glfs_admin& a, PoolFakes&, const std::string& p) {
             return number(a.zqavahi_cmd_exec_onhost(p, "backup_peer_files"));
         },
         "-1", "glfs_admin::copy_file_to_remote_host",
         [](const std::string& p) { return kArch + " write-file " + p + " /tmp/zqavahi_command"; }},
        {"restore on this node",
         [&](glfs_admin& a, PoolFakes& f, const std::string& p) {
             f.resolver.set_local(p, "10.1.1.1");
             return number(a.restore_glusterd_peer_files());
         },
         "-1", "glfs_admin::copy_file_to_remote_host",
         [](const std::string& p) { return kArch + " write-file " + p + " /tmp/zqavahi_command"; }},
    };
    const Strings hostile = {"-x", "--help", "-", "-rf"};
    const Strings ordinary = {"node2", "node-2"};

    const int rc = private_root::run({}, [&] {
        for (const Site& site : sites) {
            for (const std::string& piece : hostile) {
                PoolFakes fakes;
                // Answered as a success, so that a line that did run shows.
                fakes.runner.on_prefix(kArch + " ", ScriptedResponse{0, "10.0.0.3\n", ""});
                glfs_admin admin;
                EXPECT_EQ(site.call(admin, fakes, piece), site.failed) << site.name << ", " << piece;
                EXPECT_EQ(node_tool_lines(fakes), Strings{}) << site.name << ", " << piece;
                EXPECT_TRUE(logged_with(fakes, site.tag, refusal(piece))) << site.name << ", " << piece;
            }
            for (const std::string& piece : ordinary) {
                PoolFakes fakes;
                fakes.runner.on_prefix(kArch + " ", ScriptedResponse{0, "10.0.0.3\n", ""});
                glfs_admin admin;
                EXPECT_NE(site.call(admin, fakes, piece), site.failed) << site.name << ", " << piece;
                const Strings lines = node_tool_lines(fakes);
                ASSERT_FALSE(lines.empty()) << site.name << ", " << piece;
                EXPECT_EQ(lines[0], site.first_line(piece)) << site.name << ", " << piece;
            }
        }
    });
    if (rc == private_root::kUnavailable) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(rc, 0) << "the checks in the private root failed (see above)";
}

}  // namespace
