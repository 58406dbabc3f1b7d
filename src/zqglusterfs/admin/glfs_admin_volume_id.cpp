// The volume identity in setfattr's raw-byte form.
#include "glfs_admin_volume_id.h"

#include "zqhost/zqpx_utils.h"

namespace glfs_admin_volume_id {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool to_xattr_hex(std::string_view id, std::string& hex) {
    // Passed as text, setfattr would store the 36 characters themselves,
    // and the brick process would refuse a directory whose identity is not
    // the volume's 16 bytes.
    if (id.size() != 36) return false;
    std::string bytes = "0x";
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_here) {
            if (id[i] != '-') return false;
            continue;
        }
        if (!is_hex_digit(id[i])) return false;
        bytes += lower(id[i]);
    }
    hex = bytes;
    return true;
}

std::string xattr_hex_to_bytes(std::string_view hex) {
    auto value = [](char c) { return c <= '9' ? c - '0' : lower(c) - 'a' + 10; };
    std::string bytes;
    for (std::size_t i = 2; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return bytes;
}

std::string bytes_to_xattr_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex = "0x";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

std::string info_value(std::string_view info, std::string_view key) {
    std::size_t start = 0;
    while (start < info.size()) {
        std::size_t end = info.find('\n', start);
        if (end == std::string_view::npos) end = info.size();
        const std::string_view line = info.substr(start, end - start);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return zqpx_utils::trim(std::string(line.substr(key.size() + 1)));
        start = end + 1;
    }
    return "";
}

bool has_self_heal_daemon(std::string_view info) {
    // GlusterFS's cluster types: 0 none (distribute), 2 replicate,
    // 4 disperse; its self-heal daemon serves the last two.
    const std::string type = info_value(info, "type");
    return type == "2" || type == "4";
}

}  // namespace glfs_admin_volume_id
