// Tar archives made entry by entry with libarchive, for the tests of what
// unpacks them (kinds of entries `tar` itself will not make on demand:
// devices, setuid files, hard links to any name). Tests that use it link
// libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace tar_writer {

struct Entry {
    enum Kind { file, dir, symlink, hardlink, chardev, fifo } kind;
    std::string name;
    std::string data;  // contents, or the link target
    int mode = 0644;
};

// Writes `entries` in order as a pax tar archive at `path`, gzip-compressed
// when `gzip`.
inline void write(const std::string& path, const std::vector<Entry>& entries, bool gzip = false) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        archive_entry_set_perm(ae, static_cast<mode_t>(e.mode));
        switch (e.kind) {
            case Entry::file:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
                break;
            case Entry::dir:
                archive_entry_set_filetype(ae, AE_IFDIR);
                break;
            case Entry::symlink:
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_symlink(ae, e.data.c_str());
                break;
            case Entry::hardlink:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_hardlink(ae, e.data.c_str());
                break;
            case Entry::chardev:
                archive_entry_set_filetype(ae, AE_IFCHR);
                archive_entry_set_rdev(ae, makedev(1, 3));
                break;
            case Entry::fifo:
                archive_entry_set_filetype(ae, AE_IFIFO);
                break;
        }
        ASSERT_EQ(archive_write_header(a, ae), ARCHIVE_OK) << e.name;
        if (e.kind == Entry::file && !e.data.empty()) {
            ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
        }
        archive_entry_free(ae);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

}  // namespace tar_writer
