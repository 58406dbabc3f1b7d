// The real name resolver: getaddrinfo for names, getifaddrs and gethostname
// for what counts as this node.
#include <arpa/inet.h>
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

namespace zqhost::detail {

namespace {

struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};

    bool is_loopback() const {
        if (family == AF_INET) return bytes[0] == 127;
        static const unsigned char v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return family == AF_INET6 && std::memcmp(bytes, v6_loopback, 16) == 0;
    }
    bool is_link_local() const { return family == AF_INET6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }
    bool operator==(const Address& o) const {
        return family == o.family && std::memcmp(bytes, o.bytes, family == AF_INET ? 4 : 16) == 0;
    }
    std::string text() const {
        char buffer[INET6_ADDRSTRLEN] = {};
        if (!inet_ntop(family, bytes, buffer, sizeof buffer)) return std::string();
        return buffer;
    }
};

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

bool is_local_address(const Address& a, const std::vector<Address>& interfaces) {
    if (a.is_loopback()) return true;
    for (const Address& i : interfaces)
        if (i == a) return true;
    return false;
}

// The one address text this node goes by. Host files often map the host
// name to a loopback address; then the first IPv4 interface address that is
// not loopback stands for the node, so that its name, its addresses and
// "localhost" all give the same text.
std::string node_address(const std::string& host_name, const std::vector<Address>& interfaces) {
    std::vector<Address> own = lookup(host_name);
    if (!own.empty() && !own.front().is_loopback()) return own.front().text();
    for (const Address& i : interfaces)
        if (i.family == AF_INET && !i.is_loopback()) return i.text();
    for (const Address& i : interfaces)
        if (i.family == AF_INET6 && !i.is_loopback() && !i.is_link_local()) return i.text();
    return own.empty() ? std::string("127.0.0.1") : own.front().text();
}

class SystemResolver : public NameResolver {
public:
    int resolve(const std::string& host, std::string& address) override {
        std::string own = this_host_name();
        std::vector<Address> interfaces = interface_addresses();
        // This node's own name names it even where no host file lists it.
        if (!host.empty() && !own.empty() && strcasecmp(host.c_str(), own.c_str()) == 0) {
            address = node_address(own, interfaces);
            return address.empty() ? -1 : 0;
        }
        std::vector<Address> found = lookup(host);
        if (found.empty()) return -1;
        // Two names of this node must give equal texts (callers compare
        // them to recognise a brick given by alias or by address).
        if (is_local_address(found.front(), interfaces)) {
            address = node_address(own, interfaces);
        } else {
            address = found.front().text();
        }
        return address.empty() ? -1 : 0;
    }

    bool is_local(const std::string& host) override {
        if (host.empty()) return false;
        if (strcasecmp(host.c_str(), "localhost") == 0) return true;
        std::string own = this_host_name();
        if (!own.empty() && strcasecmp(host.c_str(), own.c_str()) == 0) return true;
        std::vector<Address> interfaces = interface_addresses();
        for (const Address& a : lookup(host))
            if (is_local_address(a, interfaces)) return true;
        return false;
    }

    int local_host(std::string& name, std::string& address) override {
        std::string own = this_host_name();
        if (own.empty()) return -1;
        name = own;
        address = node_address(own, interface_addresses());
        return 0;
    }
};

}  // namespace

NameResolver& default_resolver() {
    static SystemResolver resolver;
    return resolver;
}

}  // namespace zqhost::detail
