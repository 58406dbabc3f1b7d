// The table of registry values the library reads (see the header) and the
// checks of each kind.
#include "registry_values.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace zqreg {

namespace {

// The library reads each of these; keep the summaries to one short line
// (the reference page says more). The settings in seconds are those of
// src/zqglusterfs/foundation/glfs_settings.h, which takes 1..86400 as written, counts
// more as 86400 and falls back to the default below 1.
constexpr int64_t kMaxSeconds = 86400;
// The rows stay in the reference page's order, because `zqreg keys` prints them in this order and
// the tests compare that output and the page's table row by row. min and max are 0 and unused for
// text, path, list and name_map rows. fallback is shown as written, and for seconds rows a test
// checks that it equals the library's default_seconds.
constexpr std::array kValues{
    registry_value{"Spoolward", "nGlusterCommandTimeout", value_kind::seconds, 1, kMaxSeconds, "150",
                   "deadline of every gluster command"},
    registry_value{"Spoolward", "nGlusterHealListingTimeout", value_kind::seconds, 1, kMaxSeconds, "600",
                   "deadline of a heal listing"},
    registry_value{"Spoolward", "nGlusterServiceTimeout", value_kind::seconds, 1, kMaxSeconds, "180",
                   "deadline of service glusterd start and stop"},
    registry_value{"Spoolward", "nGlusterNodeToolTimeout", value_kind::seconds, 1, kMaxSeconds, "300",
                   "deadline of the node tool and the node scripts"},
    registry_value{"Spoolward", "nGlusterLocalCommandTimeout", value_kind::seconds, 1, kMaxSeconds, "120",
                   "deadline of the other local tools"},
    registry_value{"Spoolward", "nGLFSFINITIMEOUT", value_kind::seconds, 1, kMaxSeconds, "60",
                   "bound on the teardown of a libgfapi connection"},
    registry_value{"Spoolward", "nGLFSCLOSETIMEOUT", value_kind::seconds, 1, kMaxSeconds, "600",
                   "close timeout kept in each glfs_file for its callers"},
    registry_value{"Spoolward", "nGlusterFSDebugLevel", value_kind::integer, -1, 2, "0",
                   "the library's log level: -1 failures, 0 progress, 1 detail, 2 tracing"},
    registry_value{"Spoolward", "nGLFSAPIDebugLevel", value_kind::integer, 0, 9, "0",
                   "libgfapi's own log level (GLFSAPI.log); 0 leaves it off"},
    registry_value{"Spoolward", "sFilterVolumes", value_kind::list, 0, 0, "none",
                   "volumes left out of the volume list"},
    registry_value{"Spoolward", "nDisableStrataplexHealThread", value_kind::integer, 0, 1, "0",
                   "1 turns the heal-thread sizing off"},
    registry_value{"Spoolward", "nGlusterdPeerFilesBackupStatus", value_kind::integer, 0, 1, "none",
                   "state of the saved peer-file copy: 0 complete, 1 stale"},
    registry_value{"Spoolward", "sZIVEFirewallConfig", value_kind::text, 0, 0, "none",
                   "peers opened in the firewall, host:count joined by @ (the library writes it)"},
    registry_value{"Spoolward", "sSDFSFWInterfaceList", value_kind::list, 0, 0, "every active zone",
                   "interfaces whose firewalld zones get the rules"},
    registry_value{"Leafwarden", "FilesNotToBackup", value_kind::list, 0, 0, "none",
                   "brick directories of this node (the library writes it)"},
    registry_value{"Base", "dORRERYTEMPDIR", value_kind::path, 0, 0, "/tmp", "directory of the volume-file dump"},
    registry_value{"Host", "sNodeNameMap", value_kind::name_map, 0, 0, "names map to themselves",
                   "pool name to management name"},
};

// Bytes below 0x20 and DEL count as control, so tab and newline are refused. The cast keeps bytes
// of 0x80 and above (UTF-8, for instance) from comparing as negative, so they pass.
bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool is_blank_or_control(char c) {
    return c == ' ' || is_control(c);
}

// Always returns at least one part: "" gives one empty part, "a," gives "a" and "", and ",a" gives
// "" and "a". That is how the checks below catch an empty item at either end. The parts view the
// caller's characters and must not outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::string check_number(const registry_value& value, std::string_view text) {
    // Plain decimal only: the library's reader also takes blanks and a '+',
    // but a value that needs them is more likely a mistake than meant.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    // The sign is dropped only for this digit test, so "-" leaves nothing and is not a whole
    // number, while "-1" passes and is then parsed whole, sign included.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "not a whole number";
    int64_t number = 0;
    const char* end = text.data() + text.size();
    // from_chars reports result_out_of_range for "99999999999999999999", which overflows int64_t;
    // that reads as out of range, like "86401" against 1..86400, which parses but fails the max
    // test.
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end) return "out of range";
    if (number < value.min || number > value.max) return "out of range";
    return {};
}

// Each item must be non-empty and free of spaces and control bytes: "a,,b" and ",a" fail on the
// empty item, "a, b" on the blank.
std::string check_list(std::string_view text) {
    for (std::string_view item : split(text, ',')) {
        if (item.empty()) return "an empty item in the list";
        if (std::any_of(item.begin(), item.end(), is_blank_or_control)) return "a blank or control character";
    }
    return {};
}

// A pair needs exactly one '=' with text on both sides, so "node1", "node1=", "=node1" and "a=b=c"
// are refused. "a=b," is refused too, because split yields a last, empty pair. The blank check
// covers the whole pair.
std::string check_name_map(std::string_view text) {
    for (std::string_view pair : split(text, ',')) {
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == pair.size() ||
            pair.find('=', equals + 1) != std::string_view::npos) {
            return "each pair must be pool-name=management-name";
        }
        if (std::any_of(pair.begin(), pair.end(), is_blank_or_control)) return "a blank or control character";
    }
    return {};
}

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower needs an unsigned char value, and the cast keeps bytes above 0x7f defined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edits (insert, delete, replace) from a to b.
size_t edit_distance(const std::string& a, const std::string& b) {
    // Levenshtein distance kept in one row. Before its update, row[j] holds the previous row's
    // value (the cell above) and row[j-1] already holds the current row's value (the cell to the
    // left). diagonal carries the previous row's value at j-1. Example: "abc" to "abd" costs 1,
    // one substitution.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// The span views the static table, so the rows and the pointers into them stay valid for the life
// of the program.
std::span<const registry_value> registry_values() {
    return kValues;
}

// Exact, case-sensitive match on both section and name. Anything else gives nullptr, which is
// where nearest_value takes over.
const registry_value* find_value(std::string_view section, std::string_view name) {
    for (const registry_value& value : kValues)
        if (section == value.section && name == value.name) return &value;
    return nullptr;
}

const registry_value* nearest_value(std::string_view section, std::string_view name) {
    // Case is ignored; a name in the wrong section counts as near.
    const std::string wanted = lower(name);
    const std::string wanted_section = lower(section);
    const registry_value* best = nullptr;
    // A candidate must score 3 or less to be chosen, and the strict < below keeps the earlier
    // table row on a tie.
    size_t best_distance = 4;  // more edits than this is another name
    for (const registry_value& value : kValues) {
        size_t distance = edit_distance(wanted, lower(value.name));
        // A wrong section adds 1 to an exact name and 2 to any other. Examples:
        // Spoolward/sNodeNameMap scores 0 + 1 = 1 against Host/sNodeNameMap. nGlusterComandTimeout
        // scores 1 in its own section. spoolward/nglustercommandtimeout scores 0, since both sides
        // are lowered.
        if (wanted_section != lower(value.section)) distance += distance == 0 ? 1 : 2;
        if (distance < best_distance) {
            best = &value;
            best_distance = distance;
        }
    }
    return best;
}

// These strings are printed by `zqreg keys` and compared with the reference page's value column,
// so a change here must be made on the page as well. "?" is reached only when kind holds a value
// outside the enumerators.
std::string describe_kind(const registry_value& value) {
    switch (value.kind) {
        case value_kind::seconds:
            return "seconds " + std::to_string(value.min) + ".." + std::to_string(value.max);
        case value_kind::integer:
            return "integer " + std::to_string(value.min) + ".." + std::to_string(value.max);
        case value_kind::text:
            return "text";
        case value_kind::path:
            return "absolute path";
        case value_kind::list:
            return "comma-separated list";
        case value_kind::name_map:
            return "name=name pairs, comma-separated";
    }
    return "?";
}

std::string check_value(const registry_value& value, std::string_view text) {
    // An empty value reads as absent for some readers and as "" for
    // others; `zqreg delete` says which is meant.
    if (text.empty()) return "empty (zqreg delete removes a value)";
    switch (value.kind) {
        case value_kind::seconds:
        case value_kind::integer:
            return check_number(value, text);
        case value_kind::path:
            if (!text.starts_with('/')) return "not an absolute path";
            // A path that starts with '/' still goes through the text kind's control-character
            // check, so "/tmp\nx" is refused.
            [[fallthrough]];
        case value_kind::text:
            if (std::any_of(text.begin(), text.end(), is_control)) return "a control character";
            return {};
        case value_kind::list:
            return check_list(text);
        case value_kind::name_map:
            return check_name_map(text);
    }
    return "unknown kind";
}

}  // namespace zqreg
