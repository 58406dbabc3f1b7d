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
// manager must run them.
inline std::string insert_cmd(const std::string& host, int port, const std::string& protocol) {
    return "iptables -I INPUT  1  -p " + protocol + " -s " + host + " --dport " + std::to_string(port) + " -j  ACCEPT ";
}
inline std::string delete_cmd(const std::string& host, int port, const std::string& protocol) {
    return "iptables -D INPUT  -p " + protocol + " -s " + host + " --dport " + std::to_string(port) + " -j  ACCEPT ";
}

// Lets every iptables rule and firewalld rich rule command succeed. Tests
// that expect some to fail script those afterwards: newer rules win.
inline void accept_rule_commands(zqhost::testing::HostFakes& fakes) {
    fakes.runner.on_prefix("iptables -I ", zqhost::testing::ScriptedResponse{});
    fakes.runner.on_prefix("iptables -D ", zqhost::testing::ScriptedResponse{});
    fakes.runner.on_prefix("firewall-cmd --zone=", zqhost::testing::ScriptedResponse{});
}

}  // namespace fwtest
