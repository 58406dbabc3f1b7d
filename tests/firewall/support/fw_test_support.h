// Helpers shared by the firewall tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "zqhost/testing/fakes.h"

namespace fwtest {

// Writes a module list in the kernel's /proc/modules layout and points the
// fake tables at it.
inline void set_modules(zqhost::testing::HostFakes& fakes, const std::vector<std::string>& names) {
    const std::string path = fakes.dir.file("modules");
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& name : names) out << name << " 16384 1 - Live 0x0000000000000000\n";
    fakes.tables.module_list = path;
}

// The two iptables command lines of one accepting INPUT rule, as the
// manager must run them (waiting for the xtables lock). `port` is a number
// or a range "first:last".
inline std::string insert_cmd(const std::string& host, const std::string& port, const std::string& protocol) {
    return "iptables -w -I INPUT  1  -p " + protocol + " -s " + host + " --dport " + port + " -j  ACCEPT ";
}
inline std::string delete_cmd(const std::string& host, const std::string& port, const std::string& protocol) {
    return "iptables -w -D INPUT  -p " + protocol + " -s " + host + " --dport " + port + " -j  ACCEPT ";
}
inline std::string insert_cmd(const std::string& host, int port, const std::string& protocol) {
    return insert_cmd(host, std::to_string(port), protocol);
}
inline std::string delete_cmd(const std::string& host, int port, const std::string& protocol) {
    return delete_cmd(host, std::to_string(port), protocol);
}

// glusterd's brick port range when its configuration leaves the defaults.
inline const char* const kDefaultBrickRange = "49152:60999";

// The firewalld rich rule command of one accepting rule; `port` is a
// number or a range "first-last".
inline std::string rich_rule_cmd(const std::string& zone, const std::string& address, const std::string& port,
                                 const std::string& protocol = "tcp", const std::string& family = "ipv4") {
    return "firewall-cmd --zone=" + zone + " --add-rich-rule='rule family=\"" + family + "\" source address=\"" +
           address + "\" port protocol=\"" + protocol + "\" port=\"" + port + "\" accept'";
}

// The firewalld command that removes that rich rule again.
inline std::string remove_rich_rule_cmd(const std::string& zone, const std::string& address, const std::string& port,
                                        const std::string& protocol = "tcp", const std::string& family = "ipv4") {
    return "firewall-cmd --zone=" + zone + " --remove-rich-rule='rule family=\"" + family + "\" source address=\"" +
           address + "\" port protocol=\"" + protocol + "\" port=\"" + port + "\" accept'";
}

// Writes a glusterd.vol with `text` and points the fake tables at it.
inline void set_glusterd_vol(zqhost::testing::TempDir& dir, zqhost::testing::FixedTables& tables,
                             const std::string& text) {
    const std::string path = dir.file("glusterd.vol");
    std::ofstream(path, std::ios::trunc) << text;
    tables.glusterd_vol = path;
}
inline void set_glusterd_vol(zqhost::testing::HostFakes& fakes, const std::string& text) {
    set_glusterd_vol(fakes.dir, fakes.tables, text);
}

// Lets every iptables rule and firewalld rich rule command succeed. Tests
// that expect some to fail script those afterwards: newer rules win.
inline void accept_rule_commands(zqhost::testing::HostFakes& fakes) {
    fakes.runner.on_prefix("iptables -w -I ", zqhost::testing::ScriptedResponse{});
    fakes.runner.on_prefix("iptables -w -D ", zqhost::testing::ScriptedResponse{});
    fakes.runner.on_prefix("ip6tables -w -I ", zqhost::testing::ScriptedResponse{});
    fakes.runner.on_prefix("ip6tables -w -D ", zqhost::testing::ScriptedResponse{});
    fakes.runner.on_prefix("firewall-cmd --zone=", zqhost::testing::ScriptedResponse{});
}

}  // namespace fwtest
