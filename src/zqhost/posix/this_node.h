// What the real name resolver counts as this node, as rules over what it
// learnt of the machine: its host name, that name's addresses and the
// interfaces' addresses. Kept apart from the system calls so the rules can
// be tried on any machine's facts.
//
// An address is this node's when it is 127.0.0.1 or ::1, an address of
// this node's own name (Debian maps the host name to 127.0.1.1), or an
// address of a non-loopback interface. Any other loopback address keeps
// its own text: on one machine that hosts several nodes, each on its own
// 127.x.y.z, those are other nodes.
#pragma once

#include <string>
#include <vector>

namespace zqhost::detail {

struct Address {
    int family = 0;  // AF_INET or AF_INET6; 0 for none
    unsigned char bytes[16] = {};

    bool is_loopback() const;           // 127.0.0.0/8 or ::1
    bool is_standard_loopback() const;  // 127.0.0.1 or ::1
    bool is_link_local() const;         // fe80::/10
    bool operator==(const Address& o) const;
    std::string text() const;  // inet_ntop; empty when it fails
};

// The machine as the resolver sees it at one call.
struct NodeFacts {
    std::string host_name;            // gethostname(); empty when unknown
    std::vector<Address> own;         // addresses of host_name, IPv4 first
    std::vector<Address> interfaces;  // getifaddrs(), in interface order
};

bool is_this_node(const Address& a, const NodeFacts& node);

// The one address text this node goes by. Host files often map the host
// name to a loopback address; then the first IPv4 interface address that is
// not loopback stands for the node (else the first IPv6 one that is not
// link-local), so that its name, its addresses and "localhost" all give the
// same text.
std::string node_address(const NodeFacts& node);

// The resolver's answers for `host`, whose addresses are `found` (IPv4
// first; empty when it does not resolve).
// resolve: 0 with `address` set, or -1. This node's names and addresses
// give node_address(); any other address its own text.
int resolve_on(const NodeFacts& node, const std::string& host, const std::vector<Address>& found, std::string& address);
// is_local: "localhost", this node's host name, or a name with an address
// of this node.
bool is_local_on(const NodeFacts& node, const std::string& host, const std::vector<Address>& found);

}  // namespace zqhost::detail
