// A volume's identity as its info file writes it ("volume-id=" followed by
// UUID text) and as a brick directory must carry it: the 16 raw bytes of
// the extended attribute trusted.glusterfs.volume-id. And the other line of
// the info file node replacement needs: the volume's type.
#pragma once

#include <string>
#include <string_view>

namespace glfs_admin_volume_id {

// Converts UUID text (8-4-4-4-12 hexadecimal digits, either case, nothing
// around them) to setfattr's form of the 16 bytes: "0x" and 32 lower-case
// hexadecimal digits. False, with `hex` untouched, for any other text.
bool to_xattr_hex(std::string_view id, std::string& hex);

// The bytes that to_xattr_hex's form stands for (what a brick directory's
// attribute holds), to compare with what is read back.
std::string xattr_hex_to_bytes(std::string_view hex);

// The other way: setfattr's "0x" form of raw attribute bytes, lower-case.
std::string bytes_to_xattr_hex(std::string_view bytes);

// The value of the first line of info-file text `info` that reads
// key + "=" + value, trimmed; empty when no line does.
std::string info_value(std::string_view info, std::string_view key);

// True when the info file's "type=" names a volume that has a self-heal
// daemon: replicate (2) or disperse (4). Distribute (0) has none.
bool has_self_heal_daemon(std::string_view info);

}  // namespace glfs_admin_volume_id
