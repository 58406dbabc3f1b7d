// What the glfs_fw_mgr source files share: the checks a host and a brick
// count pass before any rule is made for them, the brick port range
// glusterd hands out, one rule as the manager applies it (a port or a port
// range), and the readers of the saved host record and of firewalld's zone
// listing.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "glfs_debug.h"
#include "glfs_fw.h"

namespace glfs_fw_internal {

// The most bricks a host may be recorded with: brick n once listened on
// 49151 + n, and 16384 is where that left the 16-bit port range. One
// limit for every way a count comes in (callers, the saved record).
constexpr uint32_t kMaxBricks = 16384;

enum class host_kind { refused, name, ipv4, ipv6 };

// A host name (letters, digits, '-' and '_' in dot-separated labels of at
// most 63, none beginning with '-'; a name of digits and dots only must be
// an IPv4 address) or a single IPv4 or IPv6 address. Anything else (empty,
// prefixes such as 0/0, lists, options, '@', ':' outside an IPv6 address)
// is refused: iptables would read it as a set of sources, or the saved
// record would not read back.
host_kind kind_of_host(const std::string& host);
inline bool is_host(const std::string& host) {
    return kind_of_host(host) != host_kind::refused;
}

// The ports glusterd gives bricks: base-port..max-port of its
// configuration, 49152..60999 by default.
struct port_range {
    unsigned int first = 49152;
    unsigned int last = 60999;
};
// Reads the range from the text of glusterd.vol: "option base-port N" and
// "option max-port N" lines that are not commented out. A value outside
// 1..65535, or a base above the max, leaves glusterd's default for it.
port_range read_brick_port_range(const std::string& glusterd_vol);
// The same from the file the host tables name; the defaults when it cannot
// be read.
port_range brick_port_range();

// One rule as the manager applies it: glfs_fw_port's fields, with a port
// range (first == last for one port; first 0 or less: no port).
struct rule {
    glfs_fw_rule_type chain;
    glfs_fw_action_type action;
    std::string host;  // empty: any source
    int first_port;
    int last_port;
    std::string protocol;
};
rule from_port(const glfs_fw_port& port);
// A host's tcp rule for the brick port range.
rule brick_range_rule(const std::string& host, const port_range& range);
// "24007", or "49152<separator>60999" for a range.
std::string port_text(const rule& r, char separator);

// Applies a rule with the firewall parse_fw_config() found: with iptables
// deletes it, then inserts it and returns the insert's status; with
// firewalld adds it to every zone of active_zones and returns the first
// failure (0 when all were added). 0 and nothing run while no firewall was
// found: there is nothing to open.
int apply_rule(glfs_fw_mgr& mgr, const rule& r);
// Deletes a rule from iptables, whatever the firewall; a failure (the rule
// was not there) is logged.
void delete_rule(glfs_fw_mgr& mgr, const rule& r);
// Inserts a rule at the head of its iptables chain; the command's status
// (glfs_command::kRefused when a host or protocol is refused).
int add_rule(glfs_fw_mgr& mgr, const rule& r);
// Adds a rule to one firewalld zone as a rich rule (runtime only): 0, -1
// when the source cannot be used or the rule would be unsafe to run, or
// the command's status.
int add_zone_rule(glfs_fw_mgr& mgr, const std::string& zone, const rule& r);
// Removes the rich rule add_zone_rule() makes for `r` from one zone: 0 (also
// when the rule was not there), -1 when the source cannot be used or the
// rule would be unsafe to run, or the command's status (logged).
int remove_zone_rule(glfs_fw_mgr& mgr, const std::string& zone, const rule& r);

// A protocol name as the rules use them ("tcp", "udp"): letters only, not
// empty.
bool is_protocol(const std::string& protocol);

// The saved host record: "host:count" entries joined by "@", an IPv6
// address written in brackets ("[fe80::1]:2") so that its colons do not
// split it. Writes the hosts that read back as they are; each other one is
// logged under `tag` and left out.
std::string write_record(glfs_debug& log, const char* tag, const std::map<std::string, uint32_t>& hosts);
// Reads a record, logging under `tag` each entry it skips (no colon, no
// host, a host that is not one) and each whose count is out of range (the
// host is kept with 0 bricks: its management rules are still wanted). A
// count is the entry's leading number (0 when there is none). In stored
// order; a later entry for a host replaces an earlier one when applied.
std::vector<std::pair<std::string, uint32_t>> read_record(glfs_debug& log, const char* tag, const std::string& text);

// Reads "firewall-cmd --get-active-zones" output lines into `zones` and
// `interface_zones` (appending; an interface keeps its first zone), logging
// each under `tag`.
void read_zone_listing(glfs_debug& log, const char* tag, const std::vector<std::string>& lines,
                       std::list<std::string>& zones, std::map<std::string, std::string>& interface_zones);

}  // namespace glfs_fw_internal
