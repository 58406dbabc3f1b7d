// Unpacks tar archives (compressed or not) under a destination directory.
// Every entry lands under the destination: ".." is refused, absolute names
// are taken relative to it, and nothing is extracted through a symlink,
// whether it was on disk already or came earlier in the same archive.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive_entries.h"
#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

namespace {

using namespace zqpx_archive;

Reader open_archive(const std::string& path) {
    Reader a = new_tar_reader();
    if (a && archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) a.reset();
    return a;
}

// First pass, before anything is written: refuse the whole archive when one
// entry could land outside the destination.
bool names_are_safe(const std::string& path) {
    Reader a = open_archive(path);
    if (!a) return false;
    std::set<std::string> symlinks;
    std::vector<std::string> parts, link_parts;
    struct archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (!relative_components(archive_entry_pathname(entry), parts)) return false;
        if (under_archived_symlink(parts, symlinks)) return false;
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            if (!relative_components(hardlink, link_parts) || link_parts.empty()) return false;
            if (under_archived_symlink(link_parts, symlinks)) return false;
        }
        std::string name = join(parts, parts.size());
        if (archive_entry_filetype(entry) == AE_IFLNK)
            symlinks.insert(name);
        else
            symlinks.erase(name);  // replaced by what this entry extracts
    }
    return r == ARCHIVE_EOF;
}

std::string below(const std::string& root, const std::vector<std::string>& parts) {
    return (root == "/" ? root : root + "/") + join(parts, parts.size());
}

}  // namespace

int uncompress(const std::string& archive, const std::string& destination) {
    if (archive.empty() || destination.empty()) return -1;
    // The destination itself is trusted: resolved once so that the symlink
    // checks below apply only to what the archive adds.
    char resolved[PATH_MAX];
    struct stat st {};
    if (!realpath(destination.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    const std::string root(resolved);

    if (!names_are_safe(archive)) return -1;

    Reader in = open_archive(archive);
    Reader out(archive_write_disk_new(), free_writer);
    if (!in || !out) return -1;
    // A metadata restore needs owners, permissions, times, ACLs, file flags
    // and extended attributes back as they were. Names are made absolute
    // under `root` here, so the absolute-path refusal does not apply; ".."
    // and symlinks on disk are still refused by libarchive as a second line.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_OWNER |
                                                  ARCHIVE_EXTRACT_ACL | ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_XATTR |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(out.get());

    std::vector<std::string> parts, link_parts;
    struct archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (!relative_components(archive_entry_pathname(entry), parts)) return -1;
        // An entry for the destination itself ("./") would re-own or re-mode
        // the destination ("/" in a restore); it is left as it is.
        if (parts.empty()) continue;
        archive_entry_copy_pathname(entry, below(root, parts).c_str());
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            if (!relative_components(hardlink, link_parts) || link_parts.empty()) return -1;
            archive_entry_copy_hardlink(entry, below(root, link_parts).c_str());
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return -1;
        if (archive_entry_size(entry) > 0 && !copy_data(in.get(), out.get())) return -1;
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return -1;
    }
    if (r != ARCHIVE_EOF) return -1;
    return archive_write_close(out.get()) < ARCHIVE_WARN ? -1 : 0;
}

}  // namespace zqpx_utils
