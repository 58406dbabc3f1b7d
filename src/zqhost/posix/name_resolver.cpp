// The real name resolver: getaddrinfo for names, getifaddrs and gethostname
// for what counts as this node (the rules are in this_node.cpp).
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "defaults.h"
#include "this_node.h"

namespace zqhost::detail {

namespace {

bool from_sockaddr(const sockaddr* sa, Address& out) {
    if (!sa) return false;
    if (sa->sa_family == AF_INET) {
        out.family = AF_INET;
        std::memcpy(out.bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        out.family = AF_INET6;
        std::memcpy(out.bytes, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        return true;
    }
    return false;
}

// Every address of `host`, IPv4 ones first, in resolver order otherwise.
std::vector<Address> lookup(const std::string& host) {
    std::vector<Address> v4, v6;
    if (host.empty()) return v4;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return v4;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        Address a;
        if (!from_sockaddr(ai->ai_addr, a)) continue;
        (a.family == AF_INET ? v4 : v6).push_back(a);
    }
    freeaddrinfo(result);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

// Addresses of this node's interfaces, in interface order.
std::vector<Address> interface_addresses() {
    std::vector<Address> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        Address a;
        if (from_sockaddr(i->ifa_addr, a)) out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

std::string this_host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
    return buffer;
}

// Read at each call: names, host files and interfaces change while the
// agent runs.
NodeFacts this_node() {
    NodeFacts node;
    node.host_name = this_host_name();
    node.own = lookup(node.host_name);
    node.interfaces = interface_addresses();
    return node;
}

// The host name's addresses are known already.
std::vector<Address> addresses_of(const std::string& host, const NodeFacts& node) {
    if (!host.empty() && strcasecmp(host.c_str(), node.host_name.c_str()) == 0) return node.own;
    return lookup(host);
}

class SystemResolver : public NameResolver {
public:
    int resolve(const std::string& host, std::string& address) override {
        const NodeFacts node = this_node();
        return resolve_on(node, host, addresses_of(host, node), address);
    }

    bool is_local(const std::string& host) override {
        const NodeFacts node = this_node();
        return is_local_on(node, host, addresses_of(host, node));
    }

    int local_host(std::string& name, std::string& address) override {
        const NodeFacts node = this_node();
        if (node.host_name.empty()) return -1;
        name = node.host_name;
        address = node_address(node);
        return 0;
    }
};

}  // namespace

NameResolver& default_resolver() {
    static SystemResolver resolver;
    return resolver;
}

}  // namespace zqhost::detail
