// The firewalld side of glfs_fw_mgr: is it running, its zones and
// interfaces, the zones that receive the rules, and the rich rule itself.
#include <list>
#include <map>
#include <string>
#include <vector>

#include "glfs_command.h"
#include "glfs_fw.h"
#include "glfs_fw_internal.h"
#include "zqhost/registry.h"
#include "zqhost/wy.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

namespace {

constexpr const char* kSourceFile = "glfs_fw_zones";
constexpr const char* kSection = "Spoolward";
constexpr const char* kInterfaceListValue = "sSDFSFWInterfaceList";
constexpr int kIpv4Family = 2;

// The zone is shell-quoted on its own, but a name holding quotes,
// backslashes or control characters is nothing firewalld lists and would
// only garble the argument firewall-cmd parses.
bool sane_zone(const std::string& zone) {
    for (unsigned char c : zone)
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

namespace glfs_fw_internal {

void read_zone_listing(glfs_debug& log, const char* tag, const std::vector<std::string>& lines,
                       std::list<std::string>& zones, std::map<std::string, std::string>& interface_zones) {
    // firewalld prints each active zone on a line of its own, followed by
    // indented detail lines: "  interfaces: eth0 eth1" and, for a zone
    // bound to addresses, "  sources: 10.0.0.0/8". A strict reading in
    // pairs would take a sources line for a zone and lose the zones after
    // it, so lines are classified instead: an indented line, or one whose
    // first word is a label ending in ":", belongs to the zone above it.
    std::string zone;
    bool have_zone = false;
    for (const std::string& line : lines) {
        const std::string text = zqpx_utils::trim(line);
        if (text.empty()) continue;
        // Fields are read up to a NUL byte: a line that holds one first has
        // no word at all.
        const std::vector<std::string> words = glfs_output::split_fields(text, " ");
        if (words.empty()) continue;
        const bool detail = line[0] == ' ' || line[0] == '\t' || words.front().back() == ':';
        if (!detail) {
            zone = text;
            have_zone = true;
            zones.push_back(zone);
            log.logMessage(tag, 0, "Extracted zone [%s]", zone.c_str());
            continue;
        }
        if (!have_zone || words.front() == "sources:") continue;
        for (auto interface = words.begin() + 1; interface != words.end(); ++interface) {  // past the label
            interface_zones.emplace(*interface, zone);  // an interface keeps its first zone
            log.logMessage(tag, 0, "Found an interface [%s] associated with zone [%s]", interface->c_str(),
                           zone.c_str());
        }
    }
}

namespace {

// The firewall-cmd line that adds (`action` "add") or removes ("remove")
// the rich rule of `r` in `zone`; false, logged under `tag`, when the source
// cannot be used or the rule would be unsafe to run. The same rule text both
// ways, so a removal finds what the addition made.
bool zone_rule_command(glfs_fw_mgr& mgr, const char* tag, const std::string& zone, const rule& r, const char* action,
                       glfs_command& command) {
    std::string address;
    const char* family = "ipv4";
    host_kind address_kind = host_kind::ipv4;
    switch (kind_of_host(r.host)) {
        case host_kind::ipv6:
            // An address firewalld takes as it is; names resolve to IPv4.
            address = r.host;
            family = "ipv6";
            address_kind = host_kind::ipv6;
            break;
        case host_kind::refused:
            mgr.log.logMessage(tag, -1, "Refusing host [%s]: not a host name or a single IPv4 or IPv6 address",
                               r.host.c_str());
            return false;
        default:
            if (mgr.extract_ip_addr(r.host, address) != 0) {
                mgr.log.logMessage(tag, 0, "Failed to resolve ip address for host [%s]", r.host.c_str());
                return false;
            }
            break;
    }
    const std::string port = port_text(r, '-');
    // The rich rule is one single-quoted shell word; text that could end
    // that quoting must never reach it.
    // An address of the rule's family holds nothing but digits, hex
    // letters, dots and colons.
    if (!is_protocol(r.protocol) || kind_of_host(address) != address_kind || !sane_zone(zone)) {
        mgr.log.logMessage(tag, -1, "Refusing unsafe rich rule for host [%s] port [%s] protocol [%s] zone [%s]",
                           r.host.c_str(), port.c_str(), r.protocol.c_str(), zone.c_str());
        return false;
    }
    command = glfs_command(glfs_kind::local_change, "firewall-cmd --zone=")
                  .joined(zone)
                  .text(" --")
                  .text(action)
                  .text("-rich-rule='rule family=\"")
                  .text(family)
                  .text("\" source address=\"")
                  .unquoted(address)
                  .text("\" port protocol=\"")
                  .unquoted(r.protocol)
                  .text("\" port=\"")
                  .unquoted(port)
                  .text("\" accept'");
    return true;
}

}  // namespace

int add_zone_rule(glfs_fw_mgr& mgr, const std::string& zone, const rule& r) {
    static const char* const tag = "glfs_fw_mgr::add_ports_to_zone";
    glfs_command command;
    if (!zone_rule_command(mgr, tag, zone, r, "add", command)) return -1;
    const std::string port = port_text(r, '-');
    mgr.log.logMessage(tag, 2, "Command [%s]", command.c_str());
    const int result = command.run([&](const char*) {
        mgr.log.logMessage(tag, 0, "Failed to add port [%s] protocol [%s] to zone [%s]", port.c_str(),
                           r.protocol.c_str(), zone.c_str());
    });
    if (result != 0) return result;
    mgr.log.logMessage(tag, 0, "Successfully added port [%s] protocol [%s] to zone [%s]", port.c_str(),
                       r.protocol.c_str(), zone.c_str());
    return 0;
}

int remove_zone_rule(glfs_fw_mgr& mgr, const std::string& zone, const rule& r) {
    static const char* const tag = "glfs_fw_mgr::delete_host";
    glfs_command command;
    if (!zone_rule_command(mgr, tag, zone, r, "remove", command)) return -1;
    const std::string port = port_text(r, '-');
    mgr.log.logMessage(tag, 2, "Command [%s]", command.c_str());
    // firewalld answers a rule that is not there with a warning and 0: only
    // a rule that stays is a failure.
    const int result = command.run([&](const char* err) {
        mgr.log.logMessage(tag, -1, "Failed to remove port [%s] protocol [%s] from zone [%s] error [%s]", port.c_str(),
                           r.protocol.c_str(), zone.c_str(), err);
    });
    if (result != 0) return result;
    mgr.log.logMessage(tag, 0, "Successfully removed port [%s] protocol [%s] from zone [%s]", port.c_str(),
                       r.protocol.c_str(), zone.c_str());
    return 0;
}

}  // namespace glfs_fw_internal

bool glfs_fw_mgr::is_firewalld_active() {
    static const char* const tag = "glfs_fw_mgr::is_firewalld_active";
    const glfs_command command(glfs_kind::local_query, "firewall-cmd --state");
    log.logMessage(tag, 2, "Will check whether the firewalld daemon is active through command [%s]", command.c_str());
    std::string out;
    if (command.run(out, [&](const char* err) {
            log.logMessage(tag, 0, "Failed to determine the whether the firewalld daemon is active [%s] error [%s]",
                           command.c_str(), err);
        }) != 0)
        return false;
    if (zqpx_utils::trim(out) == "running") {
        log.logMessage(tag, 0, "firewalld service is currently running on the server");
        return true;
    }
    log.logMessage(tag, 0, "firewalld service is currently not running on the server");
    return false;
}

int glfs_fw_mgr::extract_zones_info() {
    static const char* const tag = "glfs_fw_mgr::extract_zones_info";
    const glfs_command command(glfs_kind::local_query, "firewall-cmd --get-active-zones");
    std::vector<std::string> lines;
    command.read_lines(
        tag, kSourceFile,
        [&](const char*) { log.logMessage(tag, 0, "Failed to execute command [%s]", command.c_str()); },
        [&](std::string_view line) { lines.emplace_back(line); });
    glfs_fw_internal::read_zone_listing(log, tag, lines, zones, interface_zones);
    return 0;
}

int glfs_fw_mgr::get_active_zone() {
    std::string text;
    ZQPlatformInfo registry;
    if (registry.getString(kSection, kInterfaceListValue, &text) == 1) {
        for (const std::string& interface : glfs_output::split_fields(text, ",")) {
            auto found = interface_zones.find(interface);
            if (found != interface_zones.end()) active_zones.push_back(found->second);
        }
    } else {
        active_zones = zones;
    }
    return 0;
}

int glfs_fw_mgr::add_ports_to_zone(std::string zone, const glfs_fw_port& port) {
    return glfs_fw_internal::add_zone_rule(*this, zone, glfs_fw_internal::from_port(port));
}

int glfs_fw_mgr::extract_ip_addr(std::string host, std::string& address) {
    static const char* const tag = "glfs_fw_mgr::extract_ip_addr";
    CWyIPAddr record;
    if (CWyIPAddr::GetByName(host.c_str(), record, kIpv4Family).IsError()) {
        log.logMessage(tag, -1, "Failed to resolve host [%s] to IPV4 address", host.c_str());
        return -1;
    }
    CWyString text;
    if (record.GetAddressString(text).IsError()) {
        log.logMessage(tag, -1, "Failed to extract ip adress as string  for host [%s]", host.c_str());
        return -1;
    }
    address = text.c_str();
    log.logMessage(tag, 2, "Extracted IPV4 address [%s] for host [%s]", address.c_str(), host.c_str());
    return 0;
}
