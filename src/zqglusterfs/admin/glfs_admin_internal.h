// Helpers shared by the glfs_admin source files.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "glfs_admin.h"

namespace glfs_admin_internal {

// The source file every glfs_admin exception names.
inline const char* const kSourceFile = "glfs_admin";

// Stores "1" (copy stale) as S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY; a failed
// write is logged under `tag` and is not fatal. Returns the write's result.
int mark_peer_files_stale(glfs_debug& log, const char* tag);

// Every name `gluster volume list` prints, trimmed, in its order: the
// internal volume and the filtered ones included. Logs and throws as
// glfs_admin::list_volumes does under `tag`.
std::vector<std::string> read_volume_names(glfs_debug& log, const char* tag);

// Adds the translator sections of volume-file text to `xlators` (the parse
// of glfs_admin::parse_volume_config_file, on bytes already read).
void parse_volume_config_text(std::string_view text, std::map<std::string, xlator_info>& xlators, glfs_debug& log);

// The volume-id of a volume's info file at `path` (what
// glfs_admin::get_volume_id_from_config_file reads for a volume of this
// node): 0, with `id` empty when the file has no such line; 1 when the line
// cannot be read as name=value.
int volume_id_from_info_file(const std::string& path, std::string& id, glfs_debug& log);

// What glfs_admin::add_single_extended_attribute does once it knows the
// attribute's value on `path` (`current`, as its log shows it; empty: not
// set): a value that is there stays, otherwise setfattr sets `value`.
// Logs and throws under that member's tag. 0, or throws ZqException
// carrying setfattr's standard error.
int add_extended_attribute(glfs_debug& log, const std::string& name, const std::string& value, const std::string& path,
                           const std::string& current);

}  // namespace glfs_admin_internal
