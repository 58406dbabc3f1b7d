// The saved host record of glfs_fw_mgr (Spoolward/sZIVEFirewallConfig):
// "host:count" entries joined by "@".
#include <cerrno>
#include <cstdlib>
#include <string>

#include "glfs_command.h"
#include "glfs_fw_internal.h"
#include "zqhost/zqpx_utils.h"

namespace glfs_fw_internal {

namespace {

// Splits one entry into host and count text: an IPv6 address stands in
// brackets (and nothing else does), any other host ends at the first
// colon. Both parts are trimmed.
bool split_entry(const std::string& entry, std::string& host, std::string& count) {
    const std::string text = zqpx_utils::trim(entry);
    if (!text.empty() && text[0] == '[') {
        const std::string::size_type close = text.find("]:");
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        count = zqpx_utils::trim(text.substr(close + 2));
        return kind_of_host(host) == host_kind::ipv6;
    }
    return zqpx_utils::get_name_value_pair(text, host, count) == 0;
}

}  // namespace

std::string write_record(glfs_debug& log, const char* tag, const std::map<std::string, uint32_t>& hosts) {
    std::string text;
    for (const auto& [host, bricks] : hosts) {
        const host_kind kind = kind_of_host(host);
        if (kind == host_kind::refused || bricks > kMaxBricks) {
            log.logMessage(tag, -1, "Leaving out firewall entry for host [%s] with [%u] bricks: it would not read back",
                           host.c_str(), bricks);
            continue;
        }
        if (!text.empty()) text += "@";
        text += kind == host_kind::ipv6 ? "[" + host + "]" : host;
        text += ":" + zqpx_utils::uint_to_string(bricks);
    }
    return text;
}

std::vector<std::pair<std::string, uint32_t>> read_record(glfs_debug& log, const char* tag, const std::string& text) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (const std::string& entry : glfs_output::split_fields(text, "@")) {
        std::string host, count_text;
        if (!split_entry(entry, host, count_text)) continue;
        // An empty host would give rules without a source, opening the
        // GlusterFS ports to everyone.
        if (host.empty()) {
            log.logMessage(tag, -1, "Skipping firewall entry [%s] without a host name", entry.c_str());
            continue;
        }
        if (!is_host(host)) {
            log.logMessage(tag, -1, "Skipping firewall entry [%s]: not a host name or address", entry.c_str());
            continue;
        }
        // atoi semantics (leading number, 0 when there is none), but a
        // negative or oversized count does not wrap into billions of rules.
        // The host's management rules do not depend on it.
        errno = 0;
        const long long count = std::strtoll(count_text.c_str(), nullptr, 10);
        if (errno == ERANGE || count < 0 || count > static_cast<long long>(kMaxBricks)) {
            log.logMessage(tag, -1, "Firewall entry [%s] has a brick count out of range: keeping its host rules only",
                           entry.c_str());
            entries.emplace_back(host, 0);
            continue;
        }
        entries.emplace_back(host, static_cast<uint32_t>(count));
    }
    return entries;
}

}  // namespace glfs_fw_internal
