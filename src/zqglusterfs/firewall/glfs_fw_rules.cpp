// glfs_fw_port, the iptables rule text and the per-host rule sets.
#include <list>
#include <string>
#include <vector>

#include "glfs_command.h"
#include "glfs_fw.h"
#include "glfs_fw_internal.h"
#include "zqhost/zqpx_utils.h"

using glfs_fw_internal::rule;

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

rule host_rule(const std::string& host, int port, const char* protocol) {
    return rule{GLFS_FW_INPUT, GLFS_FW_ACCEPT, host, port, port, protocol};
}

// The rule part of an iptables command line. The blanks of every literal are
// part of the command line that callers rely on (double blanks and a
// trailing blank included). A source that is not one host, or a protocol
// that is not a name, refuses the line: iptables would take "0/0" or a list
// for a set of sources, and "-x" for an option.
glfs_command rule_text(const rule& r, glfs_fw_curr_action_type how) {
    glfs_command text;
    switch (r.chain) {
        case GLFS_FW_INPUT:
            text.text("INPUT ");
            break;
        case GLFS_FW_OUTPUT:
            text.text("OUTPUT ");
            break;
        case GLFS_FW_FORWARD:
            text.text("FORWARD ");
            break;
        default:
            break;
    }
    if (how == GLFS_FW_ADD) text.text(" 1 ");
    text.text(" -p").arg(r.protocol);
    if (!r.host.empty()) text.text(" -s").arg(r.host);
    if (r.first_port > 0) text.text(" --dport").arg(glfs_fw_internal::port_text(r, ':'));
    text.text(" -j ");
    switch (r.action) {
        case GLFS_FW_ACCEPT:
            text.text(" ACCEPT ");
            break;
        case GLFS_FW_REJECT:
            text.text(" REJECT ");
            break;
        case GLFS_FW_DROP:
            text.text(" DROP ");
            break;
        default:
            break;
    }
    if (!r.host.empty() && !glfs_fw_internal::is_host(r.host))
        text.refuse("Refusing host [" + r.host + "]: not a host name or a single IPv4 or IPv6 address");
    if (!glfs_fw_internal::is_protocol(r.protocol))
        text.refuse("Refusing protocol [" + r.protocol + "]: not a protocol name");
    return text;
}

// iptables waits for the xtables lock (-w) instead of failing while another
// tool holds it; an IPv6 source needs ip6tables.
glfs_command iptables_command(const rule& r, glfs_fw_curr_action_type how) {
    const bool ipv6 = glfs_fw_internal::kind_of_host(r.host) == glfs_fw_internal::host_kind::ipv6;
    const char* fixed = how == GLFS_FW_ADD ? (ipv6 ? "ip6tables -w -I " : "iptables -w -I ")
                                           : (ipv6 ? "ip6tables -w -D " : "iptables -w -D ");
    return glfs_command(glfs_kind::local_change, fixed).append(rule_text(r, how));
}

// Hosts and counts are checked where they come in, before any command.
bool accept_host(glfs_debug& log, const char* tag, const std::string& host) {
    if (glfs_fw_internal::is_host(host)) return true;
    log.logMessage(tag, -1, "Refusing host [%s]: not a host name or a single IPv4 or IPv6 address", host.c_str());
    return false;
}

bool accept_port(glfs_debug& log, const char* tag, const std::string& host, uint32_t port) {
    if (port >= 1 && port <= 65535) return true;
    log.logMessage(tag, -1, "Refusing port [%u] for host [%s]: not a port", port, host.c_str());
    return false;
}

bool accept_bricks(glfs_debug& log, const char* tag, const std::string& host, uint32_t bricks) {
    if (bricks <= glfs_fw_internal::kMaxBricks) return true;
    log.logMessage(tag, -1, "Refusing brick count [%u] for host [%s]: more than [%u]", bricks, host.c_str(),
                   glfs_fw_internal::kMaxBricks);
    return false;
}

// The first failure of a series, which goes on past it.
void keep_first_failure(int& result, int status) {
    if (result == 0) result = status;
}

}  // namespace

namespace glfs_fw_internal {

void delete_rule(glfs_fw_mgr& mgr, const rule& r) {
    static const char* const tag = "glfs_fw_mgr::delete_fw_rule";
    const glfs_command command = iptables_command(r, GLFS_FW_DELETE);
    mgr.log.logMessage(tag, 0, "Will delete the rule: %s", command.c_str());
    // A rule that was not there is not an error for the caller.
    command.run([&](const char* err) {
        mgr.log.logMessage(tag, 0, "Failed to delete the rule [%s] error [%s]", command.c_str(), err);
    });
}

int add_rule(glfs_fw_mgr& mgr, const rule& r) {
    static const char* const tag = "glfs_fw_mgr::add_fw_rule";
    const glfs_command command = iptables_command(r, GLFS_FW_ADD);
    mgr.log.logMessage(tag, 0, "Will add the rule: %s", command.c_str());
    return command.run([&](const char* err) {
        mgr.log.logMessage(tag, 0, "Failed to add the rule [%s] error [%s]", command.c_str(), err);
    });
}

int apply_rule(glfs_fw_mgr& mgr, const rule& r) {
    switch (mgr.fw_type) {
        case 1:
            // Deleting first keeps a rule that is applied again from being
            // present twice.
            delete_rule(mgr, r);
            return add_rule(mgr, r);
        case 2: {
            int result = 0;
            for (const std::string& zone : mgr.active_zones) keep_first_failure(result, add_zone_rule(mgr, zone, r));
            return result;
        }
        default:
            return 0;
    }
}

}  // namespace glfs_fw_internal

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
    return rule_text(glfs_fw_internal::from_port(port), how).str();
}

void glfs_fw_mgr::delete_fw_rule(const glfs_fw_port& port) {
    glfs_fw_internal::delete_rule(*this, glfs_fw_internal::from_port(port));
}

int glfs_fw_mgr::add_fw_rule(const glfs_fw_port& port) {
    return glfs_fw_internal::add_rule(*this, glfs_fw_internal::from_port(port));
}

int glfs_fw_mgr::process_fw_rule(const glfs_fw_port& port) {
    switch (fw_type) {
        case 1:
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
    if (!accept_host(log, "glfs_fw_mgr::update_iptables", host)) return -1;
    int result = 0;
    for (const HostPort& p : kHostPorts)
        keep_first_failure(result, glfs_fw_internal::apply_rule(*this, host_rule(host, p.port, p.protocol)));
    return result;
}

int glfs_fw_mgr::update_iptables(std::string host, uint32_t port) {
    static const char* const tag = "glfs_fw_mgr::update_iptables";
    if (!accept_host(log, tag, host) || !accept_port(log, tag, host, port)) return -1;
    return glfs_fw_internal::apply_rule(*this, host_rule(host, static_cast<int>(port), "tcp"));
}

int glfs_fw_mgr::reset_iptables(std::string host) {
    if (!accept_host(log, "glfs_fw_mgr::reset_iptables", host)) return -1;
    for (const HostPort& p : kHostPorts) glfs_fw_internal::delete_rule(*this, host_rule(host, p.port, p.protocol));
    return 0;
}

int glfs_fw_mgr::reset_iptables(std::string host, uint32_t port) {
    static const char* const tag = "glfs_fw_mgr::reset_iptables";
    if (!accept_host(log, tag, host) || !accept_port(log, tag, host, port)) return -1;
    glfs_fw_internal::delete_rule(*this, host_rule(host, static_cast<int>(port), "tcp"));
    return 0;
}

int glfs_fw_mgr::add_host(std::string host, uint32_t bricks) {
    static const char* const tag = "glfs_fw_mgr::add_host";
    if (!accept_host(log, tag, host) || !accept_bricks(log, tag, host, bricks)) return -1;
    int result = update_iptables(host);
    // glusterd gives each brick a port of its range at random, so a host
    // with bricks is let through to the whole range.
    if (bricks > 0)
        keep_first_failure(result,
                           glfs_fw_internal::apply_rule(
                               *this, glfs_fw_internal::brick_range_rule(host, glfs_fw_internal::brick_port_range())));
    hosts[host] = bricks;
    return result;
}

int glfs_fw_mgr::delete_host(std::string host, uint32_t bricks) {
    static const char* const tag = "glfs_fw_mgr::delete_host";
    if (!accept_host(log, tag, host) || !accept_bricks(log, tag, host, bricks)) return -1;
    reset_iptables(host);
    const rule bricks_rule = glfs_fw_internal::brick_range_rule(host, glfs_fw_internal::brick_port_range());
    if (bricks > 0) glfs_fw_internal::delete_rule(*this, bricks_rule);
    // Under firewalld the host's rules are rich rules in the zones add_host
    // gave them to: the same rules come out of the same zones, and a
    // removal that fails is reported (the host would still be let in).
    int result = 0;
    if (fw_type == 2) {
        std::vector<rule> rules;
        for (const HostPort& p : kHostPorts) rules.push_back(host_rule(host, p.port, p.protocol));
        if (bricks > 0) rules.push_back(bricks_rule);
        // In the order add_host applied them: each rule from every zone.
        for (const rule& r : rules)
            for (const std::string& zone : active_zones)
                keep_first_failure(result, glfs_fw_internal::remove_zone_rule(*this, zone, r));
    }
    // hosts stays as it is: reset_fw_config walks it while calling us.
    return result;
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
