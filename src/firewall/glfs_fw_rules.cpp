// glfs_fw_port, the iptables rule text and the per-host rule sets.
#include <list>
#include <string>

#include "glfs_fw.h"
#include "zqhost/shell_quote.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

// The fixed GlusterFS port set of one peer host, in the order it is applied.
struct HostPort {
    int port;
    const char* protocol;
};
constexpr HostPort kHostPorts[] = {
    {24007, "tcp"},  // glusterd management
    {24008, "tcp"},  // glusterd management (rdma)
    {111, "tcp"},    // port mapper
    {111, "udp"},    // port mapper
    {2049, "tcp"},   // NFS
};

constexpr uint32_t kFirstBrickPortBase = 49151;

glfs_fw_port host_rule(const std::string& host, int port, const char* protocol) {
    return glfs_fw_port(GLFS_FW_INPUT, GLFS_FW_ACCEPT, host, -1, "", port, protocol);
}

}  // namespace

glfs_fw_port::glfs_fw_port(glfs_fw_rule_type rule_type_, glfs_fw_action_type action_, std::string src_host_,
                           int src_port_, std::string dst_host_, int dst_port_, std::string protocol_)
    : rule_type(rule_type_),
      action(action_),
      src_host(std::move(src_host_)),
      src_port(src_port_),
      dst_host(std::move(dst_host_)),
      dst_port(dst_port_),
      protocol(std::move(protocol_)) {}

glfs_fw_port::~glfs_fw_port() = default;

glfs_fw_mgr::glfs_fw_mgr() : fw_type(127) {}

glfs_fw_mgr::~glfs_fw_mgr() = default;

std::string glfs_fw_mgr::form_fw_rule(const glfs_fw_port& port, glfs_fw_curr_action_type how) {
    // The blanks of every literal are part of the command line that callers
    // rely on (double blanks and a trailing blank included).
    std::string rule;
    switch (port.rule_type) {
        case GLFS_FW_INPUT:
            rule += "INPUT ";
            break;
        case GLFS_FW_OUTPUT:
            rule += "OUTPUT ";
            break;
        case GLFS_FW_FORWARD:
            rule += "FORWARD ";
            break;
        default:
            break;
    }
    if (how == GLFS_FW_ADD) rule += " 1 ";
    // Caller text goes through the quoting helper so that a hostile host or
    // protocol cannot change what /bin/sh runs; plain names stay unchanged.
    rule += " -p " + zqhost::quote_arg(port.protocol);
    if (!port.src_host.empty()) rule += " -s " + zqhost::quote_arg(port.src_host);
    if (port.dst_port > 0) rule += " --dport " + std::to_string(port.dst_port);
    rule += " -j ";
    switch (port.action) {
        case GLFS_FW_ACCEPT:
            rule += " ACCEPT ";
            break;
        case GLFS_FW_REJECT:
            rule += " REJECT ";
            break;
        case GLFS_FW_DROP:
            rule += " DROP ";
            break;
        default:
            break;
    }
    return rule;
}

void glfs_fw_mgr::delete_fw_rule(const glfs_fw_port& port) {
    static const char* const tag = "glfs_fw_mgr::delete_fw_rule";
    const std::string command = "iptables -D " + form_fw_rule(port, GLFS_FW_DELETE);
    log.logMessage(tag, 0, "Will delete the rule: %s", command.c_str());
    std::string out, err;
    // A rule that was not there is not an error for the caller.
    if (ZqProcess::system(command, out, err, 0, false) != 0)
        log.logMessage(tag, 0, "Failed to delete the rule [%s] error [%s]", command.c_str(), err.c_str());
}

int glfs_fw_mgr::add_fw_rule(const glfs_fw_port& port) {
    static const char* const tag = "glfs_fw_mgr::add_fw_rule";
    const std::string command = "iptables -I " + form_fw_rule(port, GLFS_FW_ADD);
    log.logMessage(tag, 0, "Will add the rule: %s", command.c_str());
    std::string out, err;
    int result = ZqProcess::system(command, out, err, 0, false);
    if (result != 0) log.logMessage(tag, 0, "Failed to add the rule [%s] error [%s]", command.c_str(), err.c_str());
    return result;
}

int glfs_fw_mgr::process_fw_rule(const glfs_fw_port& port) {
    switch (fw_type) {
        case 1:
            // Deleting first keeps a rule that is applied again from being
            // present twice.
            delete_fw_rule(port);
            return add_fw_rule(port);
        case 2:
            for (const std::string& zone : active_zones) add_ports_to_zone(zone, port);
            return 0;
        default:
            return -1;
    }
}

uint32_t glfs_fw_mgr::brick_to_port(uint32_t brick) {
    return brick + kFirstBrickPortBase;
}

int glfs_fw_mgr::update_iptables(std::string host) {
    for (const HostPort& p : kHostPorts) process_fw_rule(host_rule(host, p.port, p.protocol));
    return 0;
}

int glfs_fw_mgr::update_iptables(std::string host, uint32_t port) {
    process_fw_rule(host_rule(host, static_cast<int>(port), "tcp"));
    return 0;
}

int glfs_fw_mgr::reset_iptables(std::string host) {
    for (const HostPort& p : kHostPorts) delete_fw_rule(host_rule(host, p.port, p.protocol));
    return 0;
}

int glfs_fw_mgr::reset_iptables(std::string host, uint32_t port) {
    delete_fw_rule(host_rule(host, static_cast<int>(port), "tcp"));
    return 0;
}

int glfs_fw_mgr::add_host(std::string host, uint32_t bricks) {
    update_iptables(host);
    for (uint32_t n = 1; n <= bricks && n != 0; ++n) update_iptables(host, brick_to_port(n));
    hosts[host] = bricks;
    return 0;
}

int glfs_fw_mgr::delete_host(std::string host, uint32_t bricks) {
    reset_iptables(host);
    for (uint32_t n = 1; n <= bricks && n != 0; ++n) reset_iptables(host, brick_to_port(n));
    // hosts stays as it is: reset_fw_config walks it while calling us.
    return 0;
}

bool glfs_fw_mgr::is_fw_enabled() {
    static const char* const tag = "glfs_fw_mgr::is_fw_enabled";
    std::list<std::string> modules;
    zqpx_utils::get_lkm_list(modules);
    bool enabled = zqpx_utils::is_present(modules, "iptable_filter") && zqpx_utils::is_present(modules, "ip_tables");
    log.logMessage(
        tag, 0,
        enabled ? "firewall is currently enabled on the server" : "firewall is currently disabled on the server");
    return enabled;
}
