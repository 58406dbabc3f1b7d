// glfs_fw_mgr opens this node's packet filter for the GlusterFS traffic of
// the other nodes of the storage pool: for each peer host the management
// ports (24007, 24008), the port mapper (111 tcp and udp), NFS (2049) and,
// for a host with bricks, the tcp port range glusterd hands bricks out of
// (base-port..max-port of /etc/glusterfs/glusterd.vol, 49152..60999 by
// default; GlusterFS 10 picks each brick's port in it at random). Rules go
// either to iptables (one command line per rule, ip6tables for an IPv6
// peer, waiting for the xtables lock) or, when firewalld runs, to firewalld
// zones as rich rules. A peer is one host name or one IPv4 or IPv6 address
// and has at most 16384 bricks; anything else is refused (-1, logged)
// before any command runs.
// The set of configured hosts and their brick counts is kept in the host
// registry (Spoolward/sZIVEFirewallConfig).
//
// Typical use: construct, parse_fw_config() (finds the firewall kind, learns
// the zones and re-applies the saved hosts), add_host()/delete_host() as
// peers come and go, then save_fw_config() or reset_fw_config().
//
// Thread-safety: none; one object is used by one caller at a time. Every
// command runs on the caller's thread. Ownership: the object owns all its
// members by value and holds no system handle between calls.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "glfs_debug.h"
#include "glfs_export.h"

// The chain a rule belongs to.
enum glfs_fw_rule_type : int32_t {
    GLFS_FW_INPUT = 1,
    GLFS_FW_OUTPUT = 2,
    GLFS_FW_FORWARD = 3,
};

// What a rule does with matching packets.
enum glfs_fw_action_type : int32_t {
    GLFS_FW_ACCEPT = 1,
    GLFS_FW_REJECT = 2,
    GLFS_FW_DROP = 3,
};

// Whether a rule text is built for insertion or for deletion.
enum glfs_fw_curr_action_type : int32_t {
    GLFS_FW_ADD = 1,
    GLFS_FW_DELETE = 2,
};

// One firewall rule.
class GLFS_API glfs_fw_port {
public:
    glfs_fw_port(glfs_fw_rule_type rule_type, glfs_fw_action_type action, std::string src_host, int src_port,
                 std::string dst_host, int dst_port, std::string protocol);
    ~glfs_fw_port();

    glfs_fw_rule_type rule_type;
    glfs_fw_action_type action;
    std::string src_host;  // host name or address; empty matches any source
    int src_port;          // kept for the caller; no operation reads it
    std::string dst_host;  // kept for the caller; no operation reads it
    int dst_port;          // 0 or less: no port in an iptables rule
    std::string protocol;  // "tcp" or "udp"
};

class GLFS_API glfs_fw_mgr {
public:
    // fw_type 127 (not determined), every container empty.
    glfs_fw_mgr();
    // Changes nothing on the system.
    ~glfs_fw_mgr();

    // ---- rules and iptables -------------------------------------------------

    // The rule part of an iptables command line (after "iptables -w -I " or
    // "iptables -w -D "). Host and protocol are shell-quoted when they are
    // not plain names. Runs nothing.
    std::string form_fw_rule(const glfs_fw_port& port, glfs_fw_curr_action_type how);
    // Runs "iptables -w -D ..."; a failure (e.g. the rule was absent) is
    // logged. A source that is not one host, or a protocol that is not a
    // name, runs nothing and is logged as the failure.
    void delete_fw_rule(const glfs_fw_port& port);
    // Runs "iptables -w -I ..." (head of the chain). The runner's result: 0
    // on success, non-zero on failure; -1, with nothing run, for a refused
    // source or protocol.
    int add_fw_rule(const glfs_fw_port& port);
    // Applies one rule with the firewall found by parse_fw_config(): with
    // iptables deletes then inserts it and returns add_fw_rule()'s result;
    // with firewalld adds it to every active zone and returns 0; returns -1
    // and runs nothing while the firewall kind is not determined.
    int process_fw_rule(const glfs_fw_port& port);
    // brick + 49151: brick 1 listened on 49152 before GlusterFS 10.
    uint32_t brick_to_port(uint32_t brick);
    // Applies the five host rules of `host`. 0; the first failed rule's
    // status otherwise (the others are still applied); -1 for a refused
    // host. Nothing to apply (no firewall found) is 0.
    int update_iptables(std::string host);
    // Applies one tcp rule for `port` (1..65535) from `host`. As above.
    int update_iptables(std::string host, uint32_t port);
    // Deletes the five host rules of `host` from iptables, whatever fw_type
    // is. 0 (a rule that was not there is only logged); -1 for a refused
    // host.
    int reset_iptables(std::string host);
    // Deletes the tcp rule for `port` from `host` from iptables. As above.
    int reset_iptables(std::string host, uint32_t port);
    // Opens the host rules and, with bricks, the brick port range for
    // `host` and records it in `hosts` (replacing an earlier count, also
    // when a rule failed, so that a start-up applies it again). 0; the first
    // failed rule's status; -1, with nothing run or recorded, for a refused
    // host or a count over 16384.
    int add_host(std::string host, uint32_t bricks);
    // Deletes those rules from iptables and, under firewalld, removes the
    // same rich rules from every zone of `active_zones`; leaves `hosts`
    // unchanged. 0 (a rule that was not there is no failure); the first
    // failed rich-rule removal's status (the others are still tried); -1 as
    // add_host.
    int delete_host(std::string host, uint32_t bricks);
    // True when the kernel modules "iptable_filter" and "ip_tables" are both
    // loaded.
    bool is_fw_enabled();

    // ---- configuration and firewalld ----------------------------------------

    // Determines fw_type, learns the firewalld zones, and re-applies every
    // host saved in the registry (an entry whose count is out of range keeps
    // its host rules, with 0 bricks; one whose host is not one is skipped).
    // 0; throws ZqException when the firewalld zone listing cannot be
    // started.
    int parse_fw_config();
    // Writes `hosts` to the registry ("host:count" joined by "@", an IPv6
    // address in brackets); a host or count add_host would refuse is left
    // out and logged, so the record reads back as it was written. 0; throws
    // ZqException when the registry refuses the write.
    int save_fw_config();
    // Deletes the rules of every recorded host, the registry value and the
    // contents of `hosts`. 0; never throws.
    int reset_fw_config();
    // True when "firewall-cmd --state" succeeds and prints "running".
    bool is_firewalld_active();
    // Appends the active zones and their interfaces from
    // "firewall-cmd --get-active-zones" to `zones` and `interface_zones`. 0;
    // throws ZqException when the command cannot be started.
    int extract_zones_info();
    // Fills `active_zones`: the zones of the interfaces listed in
    // Spoolward/sSDFSFWInterfaceList, or all of `zones` when that is absent.
    // 0.
    int get_active_zone();
    // Adds `port` as a firewalld rich rule for the IPv4 address of its
    // src_host (an IPv6 address as it is) to `zone` (runtime configuration
    // only). 0 on success; -1 when the host is not one, does not resolve or
    // the rule text would be unsafe to run; otherwise the runner's non-zero
    // result.
    int add_ports_to_zone(std::string zone, const glfs_fw_port& port);
    // Resolves `host` to an IPv4 address in dotted text. 0 on success; -1 on
    // failure, leaving `address` unchanged.
    int extract_ip_addr(std::string host, std::string& address);

    // ---- state --------------------------------------------------------------

    std::map<std::string, uint32_t> hosts;  // peer host -> brick count with open ports
    glfs_debug log;
    int32_t fw_type;                                     // 127 not determined, 1 iptables, 2 firewalld
    std::map<std::string, std::string> interface_zones;  // interface -> firewalld zone
    std::list<std::string> zones;                        // active zones as firewalld lists them
    std::list<std::string> active_zones;                 // zones that receive the rules
};
