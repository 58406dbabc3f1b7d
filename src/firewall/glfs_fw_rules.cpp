// glfs_fw_port, the iptables rule text and the per-host rule sets.
#include <list>
#include <string>

#include "glfs_command.h"
#include "glfs_fw.h"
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

// The rule part of an iptables command line. The blanks of every literal are
// part of the command line that callers rely on (double blanks and a
// trailing blank included).
glfs_command rule_text(const glfs_fw_port& port, glfs_fw_curr_action_type how) {
    glfs_command rule;
    switch (port.rule_type) {
        case GLFS_FW_INPUT:
            rule.text("INPUT ");
            break;
        case GLFS_FW_OUTPUT:
            rule.text("OUTPUT ");
            break;
        case GLFS_FW_FORWARD:
            rule.text("FORWARD ");
            break;
        default:
            break;
    }
    if (how == GLFS_FW_ADD) rule.text(" 1 ");
    rule.text(" -p").arg(port.protocol);
    if (!port.src_host.empty()) rule.text(" -s").arg(port.src_host);
    if (port.dst_port > 0) rule.text(" --dport").arg(std::to_string(port.dst_port));
    rule.text(" -j ");
    switch (port.action) {
        case GLFS_FW_ACCEPT:
            rule.text(" ACCEPT ");
            break;
        case GLFS_FW_REJECT:
            rule.text(" REJECT ");
            break;
        case GLFS_FW_DROP:
            rule.text(" DROP ");
            break;
        default:
            break;
    }
    return rule;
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
    return rule_text(port, how).str();
}

void glfs_fw_mgr::delete_fw_rule(const glfs_fw_port& port) {
    static const char* const tag = "glfs_fw_mgr::delete_fw_rule";
    const glfs_command command = glfs_command("iptables -D ").append(rule_text(port, GLFS_FW_DELETE));
    log.logMessage(tag, 0, "Will delete the rule: %s", command.c_str());
    // A rule that was not there is not an error for the caller.
    command.run([&](const char* err) {
        log.logMessage(tag, 0, "Failed to delete the rule [%s] error [%s]", command.c_str(), err);
    });
}

int glfs_fw_mgr::add_fw_rule(const glfs_fw_port& port) {
    static const char* const tag = "glfs_fw_mgr::add_fw_rule";
    const glfs_command command = glfs_command("iptables -I ").append(rule_text(port, GLFS_FW_ADD));
    log.logMessage(tag, 0, "Will add the rule: %s", command.c_str());
    return command.run([&](const char* err) {
        log.logMessage(tag, 0, "Failed to add the rule [%s] error [%s]", command.c_str(), err);
    });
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
