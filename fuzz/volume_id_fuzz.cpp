// The volume identity of an info file, as node replacement reads it (the
// "volume-id=" line split at its first "=", both sides trimmed) and turns
// it into the 16 bytes a brick directory carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "glfs_admin_volume_id.h"
#include "glfs_command.h"
#include "support/fuzz_host.h"
#include "zqhost/zqpx_utils.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An accepted identity is "0x" and 32 lower-case digits that spell the
// text's digits in order; a refused one leaves the output alone.
void check(std::string_view id) {
    std::string hex = "unset";
    if (!glfs_admin_volume_id::to_xattr_hex(id, hex)) {
        if (hex != "unset") __builtin_trap();
        return;
    }
    if (id.size() != 36 || hex.size() != 34 || hex.compare(0, 2, "0x") != 0) __builtin_trap();
    std::size_t digit = 2;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (id[i] != '-') __builtin_trap();
            continue;
        }
        const int value = hex_value(hex[digit]);
        if (value < 0 || hex[digit] != "0123456789abcdef"[value] || hex_value(id[i]) != value) __builtin_trap();
        ++digit;
    }
    if (digit != 34) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Host::instance();
    const std::string input(reinterpret_cast<const char*>(data), size);
    check(input);
    for (const std::string& line : glfs_output::split_lines(input)) {
        if (line.rfind("volume-id=", 0) != 0) continue;
        std::string name;
        std::string value;
        if (zqpx_utils::get_name_value_pair(line, '=', name, value) != 0) continue;
        check(value);
    }
    return 0;
}
