// String, name, file and system utilities of the host.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "zqhost/export.h"

namespace zqpx_utils {

// Whitespace (blank, tab, CR, LF, VT, FF) removed from both ends.
ZQHOST_API std::string trim(const std::string& s);
// The given characters removed from the left / right end.
ZQHOST_API std::string trim_left(const std::string& s, const std::string& chars);
ZQHOST_API std::string trim_right(const std::string& s, const std::string& chars);

// Splits `text` (modified, as strtok would) at any of `delimiters` and
// appends the non-empty pieces, untrimmed, in order.
ZQHOST_API void tokenize(char* text, const char* delimiters, std::list<std::string>& pieces);
ZQHOST_API void tokenize(char* text, const char* delimiters, std::vector<std::string>& pieces);

// Splits `line` at its first ':' (or `separator`) into trimmed name and
// value. 0 on success, non-zero when the separator is absent.
ZQHOST_API int get_name_value_pair(const std::string& line, std::string& name, std::string& value);
ZQHOST_API int get_name_value_pair(const std::string& line, char separator, std::string& name, std::string& value);

// Leading decimal number after leading blanks; the rest is ignored. 0 when
// there is none.
ZQHOST_API unsigned int string_to_uint(const std::string& s);
ZQHOST_API std::string uint_to_string(unsigned int n);
// True for a non-empty text of decimal digits only.
ZQHOST_API bool is_number(const std::string& text);
ZQHOST_API bool is_present(const std::list<std::string>& list, const std::string& s);
ZQHOST_API bool is_present(const std::vector<std::string>& list, const std::string& s);

// Name services (zqhost::resolver()).
ZQHOST_API int resolve_hname(const std::string& host, std::string& address);
ZQHOST_API bool is_loop_back_hname(const std::string& host);
ZQHOST_API int get_ws_hname(std::string& name, std::string& address);

// Storage-pool name <-> management (data-protection) name, through the
// registry value Host/sNodeNameMap ("pool1=mgmt1,pool2=mgmt2"). A name that
// is not mapped maps to itself.
ZQHOST_API std::string sp_to_dp(const std::string& name);
ZQHOST_API std::string dp_to_sp(const std::string& name);

// 0 when both directories hold the same files with the same contents, -1
// when `live_dir` holds every file of `copy_dir` (unchanged) and more, any
// other value otherwise (including a directory that cannot be read).
ZQHOST_API int compare_files_in_dirs(const std::string& copy_dir, const std::string& live_dir);

// Unpacks a tar archive (compressed or not) under `destination`. Refuses
// entries with "..", absolute escapes, and extraction through symlinks.
// 0 on success.
ZQHOST_API int uncompress(const std::string& archive, const std::string& destination);

// Unpacks the directory `prefix` ("var/lib/glusterd") of the tar archive
// open on `archive_fd` (compressed or not; read from its start, twice) into
// the existing directory `destination`: entry prefix/x lands at
// destination/x. Accepted below the prefix: directories, regular files, hard
// links to files below it, and symlinks with a relative target that, with
// every archived symlink on its way followed, leads to an entry of the
// archive below the prefix (not to the prefix itself nor to a directory
// holding the link); entries for the prefix itself and its parent
// directories are skipped. Anything else refuses the whole archive before
// anything is written: an entry outside the prefix, an absolute name, "..",
// an entry below an archived symlink, a device, FIFO or socket, a hard link
// or symlink that leaves the prefix, a symlink loop or a symlink to nothing,
// a damaged or truncated archive, an archive with nothing below the prefix.
// Once unpacked, every symlink in `destination` is resolved once more by the
// kernel beneath it, and one that leads out refuses the archive. Setuid and
// setgid bits are dropped; extended attributes and file flags are not
// restored. 0 on success; otherwise -1 and `reason` says why (what was
// written by then stays in `destination`).
ZQHOST_API int unpack_subtree(int archive_fd, const std::string& prefix, const std::string& destination,
                              std::string& reason);

// Names of the loaded kernel modules. No module list gives an empty list.
// 0 on success.
ZQHOST_API int get_lkm_list(std::list<std::string>& modules);

// Block device, file-system type and mount options of the file system that
// holds `directory`. 0 on success.
ZQHOST_API int get_dir_bdev(const std::string& directory, std::string& block_device, std::string& file_system,
                            std::list<std::string>& mount_options);
// Mount options joined with ",".
ZQHOST_API std::string create_file_sys_args(const std::list<std::string>& mount_options);

// Runs `command` and appends each line of its standard output (without the
// line end) to `lines`. 0 when the command exited with status 0.
// `max_line_hint` is accepted for the host's interface.
ZQHOST_API int popen(const std::string& command, std::list<std::string>& lines, int max_line_hint);

// String values by name alone (section zqhost::kNamedValueSection). 0 on
// success.
ZQHOST_API int get_reg_key(const std::string& name, std::string& value);
ZQHOST_API int set_reg_key(const std::string& name, const std::string& value);

}  // namespace zqpx_utils
