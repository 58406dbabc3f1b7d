// What the real name resolver counts as this node (see the header).
#include "this_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

namespace zqhost::detail {

namespace {

const unsigned char kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

bool same_name(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool listed(const Address& a, const std::vector<Address>& list) {
    for (const Address& l : list)
        if (l == a) return true;
    return false;
}

}  // namespace

bool Address::is_loopback() const {
    if (family == AF_INET) return bytes[0] == 127;
    return family == AF_INET6 && std::memcmp(bytes, kV6Loopback, 16) == 0;
}

bool Address::is_standard_loopback() const {
    if (family == AF_INET) return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
    return family == AF_INET6 && std::memcmp(bytes, kV6Loopback, 16) == 0;
}

bool Address::is_link_local() const {
    return family == AF_INET6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool Address::operator==(const Address& o) const {
    return family == o.family && std::memcmp(bytes, o.bytes, family == AF_INET ? 4 : 16) == 0;
}

std::string Address::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes, buffer, sizeof buffer)) return std::string();
    return buffer;
}

bool is_this_node(const Address& a, const NodeFacts& node) {
    if (a.is_standard_loopback()) return true;
    if (listed(a, node.own)) return true;
    // The loopback interface holds all of 127.0.0.0/8; only its standard
    // address (above) stands for this node.
    return !a.is_loopback() && listed(a, node.interfaces);
}

std::string node_address(const NodeFacts& node) {
    if (!node.own.empty() && !node.own.front().is_loopback()) return node.own.front().text();
    for (const Address& i : node.interfaces)
        if (i.family == AF_INET && !i.is_loopback()) return i.text();
    for (const Address& i : node.interfaces)
        if (i.family == AF_INET6 && !i.is_loopback() && !i.is_link_local()) return i.text();
    return node.own.empty() ? std::string("127.0.0.1") : node.own.front().text();
}

int resolve_on(const NodeFacts& node, const std::string& host, const std::vector<Address>& found,
               std::string& address) {
    // This node's own name names it even where no host file lists it.
    if (same_name(host, node.host_name)) {
        address = node_address(node);
        return address.empty() ? -1 : 0;
    }
    if (found.empty()) return -1;
    // Two names of this node must give equal texts (callers compare them
    // to recognise a brick given by alias or by address).
    address = is_this_node(found.front(), node) ? node_address(node) : found.front().text();
    return address.empty() ? -1 : 0;
}

bool is_local_on(const NodeFacts& node, const std::string& host, const std::vector<Address>& found) {
    if (host.empty()) return false;
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    if (same_name(host, node.host_name)) return true;
    for (const Address& a : found)
        if (is_this_node(a, node)) return true;
    return false;
}

}  // namespace zqhost::detail
