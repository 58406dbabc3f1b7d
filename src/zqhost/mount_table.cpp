/*
 * Reads a mount table file through libmount and turns each entry, in forward table order, into a
 * MountEntry. Each entry carries its target, source, file system type, split option list and
 * device number. The libmount table and iterator are held in unique_ptrs with libmount's release
 * functions, so every return path frees them.
 */
#include "mount_table.h"

#include <libmount/libmount.h>

#include <memory>

namespace zqhost::detail {

namespace {

// A null field from libmount, such as an entry with no source, becomes an empty string.
std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

// Splits with libmount's own option parser so that quoted values holding
// commas (SELinux contexts) stay whole.
std::list<std::string> split_options(const char* optstr) {
    std::list<std::string> options;
    if (!optstr) return options;
    // The cursor has to point into writable storage of its own, so the options are parsed from a
    // copy.
    std::string copy(optstr);
    char* cursor = copy.data();
    char *name = nullptr, *value = nullptr;
    size_t name_size = 0, value_size = 0;
    // Any nonzero return ends the loop, both at the end of the string and on a parse error.
    while (mnt_optstr_next_option(&cursor, &name, &name_size, &value, &value_size) == 0) {
        std::string option(name, name_size);
        // An option without a value stays a bare name. For example, "rw,mode=755" gives "rw" and
        // "mode=755".
        if (value) option += "=" + std::string(value, value_size);
        options.push_back(option);
    }
    return options;
}

}  // namespace

bool read_mount_table(const std::string& path, std::vector<MountEntry>& entries) {
    std::unique_ptr<libmnt_table, void (*)(libmnt_table*)> table(mnt_new_table_from_file(path.c_str()),
                                                                 mnt_unref_table);
    if (!table) return false;
    std::unique_ptr<libmnt_iter, void (*)(libmnt_iter*)> iter(mnt_new_iter(MNT_ITER_FORWARD), mnt_free_iter);
    if (!iter) return false;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        MountEntry e;
        e.target = text(mnt_fs_get_target(fs));
        e.source = text(mnt_fs_get_source(fs));
        e.fs_type = text(mnt_fs_get_fstype(fs));
        e.options = split_options(mnt_fs_get_options(fs));
        // This is 0 for tables that carry no device number, and callers treat 0 as unknown.
        e.devno = mnt_fs_get_devno(fs);
        entries.push_back(std::move(e));
    }
    // Entries are appended to what the caller passed in. Any nonzero return from mnt_table_next_fs
    // ends the loop, so this still returns true for an empty table or one cut short.
    return true;
}

}  // namespace zqhost::detail
