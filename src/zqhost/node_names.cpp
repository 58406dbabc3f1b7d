// Storage-pool and management names of the nodes, mapped through one
// registry value: "pool1=mgmt1,pool2=mgmt2".
#include <string.h>

#include <utility>
#include <vector>

#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

namespace {

const char kMapSection[] = "Host";
const char kMapName[] = "sNodeNameMap";

// The registry value is read again on every call, so changes are seen at once. A missing value
// gives an empty map.
std::vector<std::pair<std::string, std::string>> read_name_map() {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string text;
    if (!zqhost::registry().get(kMapSection, kMapName, text)) return pairs;
    // tokenize takes a mutable, nul-terminated C string, so the text is copied into a buffer it
    // may write into.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<std::string> entries;
    tokenize(buffer.data(), ",", entries);
    for (const std::string& entry : entries) {
        std::string pool, mgmt;
        // Entries without '=' or with an empty side, such as "pool1=", are skipped.
        if (get_name_value_pair(entry, '=', pool, mgmt) != 0 || pool.empty() || mgmt.empty()) continue;
        pairs.emplace_back(pool, mgmt);
    }
    return pairs;
}

}  // namespace

// The first matching pair wins, and unmapped names come back unchanged. With "pool1=mgmt1",
// "pool1" gives "mgmt1" and "x" gives "x".
std::string sp_to_dp(const std::string& name) {
    for (const auto& [pool, mgmt] : read_name_map())
        if (pool == name) return mgmt;
    return name;
}

// This is the reverse lookup: with "pool1=mgmt1", "mgmt1" gives "pool1".
std::string dp_to_sp(const std::string& name) {
    for (const auto& [pool, mgmt] : read_name_map())
        if (mgmt == name) return pool;
    return name;
}

}  // namespace zqpx_utils
