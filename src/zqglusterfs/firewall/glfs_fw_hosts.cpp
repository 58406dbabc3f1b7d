// Which texts glfs_fw_mgr takes as a peer host, and which as a protocol.
#include <arpa/inet.h>

#include <string>

#include "glfs_fw_internal.h"

namespace glfs_fw_internal {

namespace {

bool is_label_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_name(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type end = host.find('.', start);
        if (end == std::string::npos) end = host.size();
        const std::string::size_type length = end - start;
        if (length == 0 || length > 63 || host[start] == '-') return false;
        for (std::string::size_type i = start; i < end; ++i)
            if (!is_label_char(static_cast<unsigned char>(host[i]))) return false;
        if (end == host.size()) return true;
        start = end + 1;
    }
}

bool digits_and_dots(const std::string& host) {
    for (unsigned char c : host)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

}  // namespace

host_kind kind_of_host(const std::string& host) {
    // inet_pton reads a C string: a NUL byte would hide what follows it.
    if (host.find('\0') != std::string::npos) return host_kind::refused;
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1) return host_kind::ipv4;
    if (::inet_pton(AF_INET6, host.c_str(), address) == 1) return host_kind::ipv6;
    // "10.1" or "0" would still be read as an address by iptables, one
    // that nobody meant.
    if (digits_and_dots(host)) return host_kind::refused;
    return is_name(host) ? host_kind::name : host_kind::refused;
}

bool is_protocol(const std::string& protocol) {
    if (protocol.empty()) return false;
    for (unsigned char c : protocol)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace glfs_fw_internal
