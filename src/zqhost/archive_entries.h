// What the tar unpackers share: a libarchive reader, entry names as path
// components, and copying an entry's data.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zqpx_archive {

using Reader = std::unique_ptr<struct archive, void (*)(struct archive*)>;
using Writer = std::unique_ptr<struct archive, void (*)(struct archive*)>;

inline void free_reader(struct archive* a) {
    archive_read_free(a);
}
inline void free_writer(struct archive* a) {
    archive_write_free(a);
}

// A reader for tar, compressed or not, with nothing opened yet.
inline Reader new_tar_reader() {
    Reader a(archive_read_new(), free_reader);
    if (a) {
        archive_read_support_filter_all(a.get());
        archive_read_support_format_tar(a.get());
    }
    return a;
}

// The entry name as components: leading "/", empty and "." components
// dropped. False for a name with "..".
inline bool relative_components(const char* name, std::vector<std::string>& parts) {
    parts.clear();
    if (!name) return false;
    const std::string s(name);
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

// The first `count` components joined by "/".
inline std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += "/";
        out += parts[i];
    }
    return out;
}

// True when a proper prefix of `parts` names a symlink the archive made.
inline bool under_archived_symlink(const std::vector<std::string>& parts, const std::set<std::string>& symlinks) {
    for (size_t n = 1; n < parts.size(); ++n)
        if (symlinks.count(join(parts, n))) return true;
    return false;
}

// Copies the current entry's data from `in` to `out`; false on a read or
// write failure (a truncated archive among them).
inline bool copy_data(struct archive* in, struct archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r;
    while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return false;
    }
    return r == ARCHIVE_EOF;
}

// Reads the current entry's data to its end; false when it cannot be read
// whole (a truncated or damaged archive).
inline bool read_through(struct archive* in) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r;
    while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    }
    return r == ARCHIVE_EOF;
}

}  // namespace zqpx_archive
