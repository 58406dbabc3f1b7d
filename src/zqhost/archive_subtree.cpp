// Unpacks one directory of a tar archive (a node's saved daemon state) into
// a staging directory, from a descriptor the caller opened once. The archive
// is read twice from its start: a check of every entry, then the
// extraction, so a refused archive writes nothing and the bytes checked are
// the bytes unpacked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_entries.h"
#include "symlink_beneath.h"
#include "tree_beneath.h"
#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

namespace {

using zqpx_archive::join;
using zqpx_archive::Reader;
using zqpx_archive::relative_components;
using zqpx_archive::under_archived_symlink;
using zqpx_symlinks::Components;
using zqpx_symlinks::Node;
using zqpx_symlinks::Resolution;

// Where an entry's name puts it relative to the prefix.
enum class Place { inside, prefix_itself, ancestor, outside };

Place place_of(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
    const size_t common = std::min(parts.size(), prefix.size());
    for (size_t i = 0; i < common; ++i)
        if (parts[i] != prefix[i]) return Place::outside;
    if (parts.size() > prefix.size()) return Place::inside;
    return parts.size() == prefix.size() ? Place::prefix_itself : Place::ancestor;
}

Reader open_at_start(int fd) {
    Reader a = zqpx_archive::new_tar_reader();
    if (!a || ::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK) a.reset();
    return a;
}

std::string named(const char* what, const char* name) {
    return std::string(what) + " [" + (name ? name : "") + "]";
}

// The entries below the prefix as the extraction will leave them (a later
// entry of the same name replaces an earlier one), by their components
// below the prefix, with the archive's name of each for the reasons.
struct Staged {
    std::map<Components, Node> nodes;
    std::map<Components, std::string> names;

    void add(const std::vector<std::string>& parts, size_t skip, Node node, const char* name) {
        const Components path(parts.begin() + static_cast<std::ptrdiff_t>(skip), parts.end());
        // Parents the archive does not name are made as directories.
        for (size_t n = 1; n < path.size(); ++n)
            nodes.emplace(Components(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n)),
                          Node{Node::directory, ""});
        nodes[path] = std::move(node);
        names[path] = name ? name : "";
    }
    Node at(const Components& path) const {
        const auto found = nodes.find(path);
        return found == nodes.end() ? Node{} : found->second;
    }
    std::string name_of(const Components& path) const {
        const auto found = names.find(path);
        return found == names.end() ? "" : found->second;
    }
};

// The tree the extraction will make, before anything is written: no entry
// lies below a symlink, and each symlink, with every other symlink on its
// way followed, leads to an entry below the prefix.
std::string check_symlinks(const Staged& staged) {
    const zqpx_symlinks::Lookup lookup = [&staged](const Components& path) { return staged.at(path); };
    for (const auto& [path, node] : staged.nodes) {
        for (size_t n = 1; n < path.size(); ++n)
            if (staged.at(Components(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n))).kind ==
                Node::symlink)
                return named("entry below an archived symlink", staged.name_of(path).c_str());
        if (node.kind != Node::symlink) continue;
        Components resolved;
        const Resolution r = zqpx_symlinks::resolve_symlink(path, node.target, lookup, resolved);
        if (r != Resolution::inside) return named(zqpx_symlinks::why_not_inside(r), staged.name_of(path).c_str());
    }
    return "";
}

// The whole archive, before anything is written: every entry must be one
// the extraction may write. Empty when it is; otherwise why not.
std::string check_entries(int fd, const std::vector<std::string>& prefix) {
    Reader a = open_at_start(fd);
    if (!a) return "not a readable tar archive";
    std::set<std::string> symlinks;
    Staged staged;
    std::vector<std::string> parts, link_parts;
    struct archive_entry* entry = nullptr;
    int r;
    size_t inside = 0;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const char* name = archive_entry_pathname(entry);
        if (name && name[0] == '/') return named("absolute name", name);
        if (!relative_components(name, parts)) return named("name with \"..\"", name);
        if (under_archived_symlink(parts, symlinks)) return named("entry below an archived symlink", name);
        const Place place = place_of(parts, prefix);
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        Node node{type == AE_IFDIR ? Node::directory : Node::other, ""};
        if (place == Place::ancestor || place == Place::prefix_itself) {
            if (type != AE_IFDIR || hardlink) return named("entry that is not a directory", name);
        } else if (place == Place::outside) {
            return named("entry outside the directory", name);
        } else if (hardlink) {
            if (hardlink[0] == '/' || !relative_components(hardlink, link_parts) ||
                place_of(link_parts, prefix) != Place::inside || under_archived_symlink(link_parts, symlinks))
                return named("hard link leaving the directory", name);
            // A hard link to a symlink is a second symlink somewhere else,
            // where its text may lead elsewhere.
            const Components linked(link_parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), link_parts.end());
            if (staged.at(linked).kind != Node::other) return named("hard link to something not a file", name);
            node.kind = Node::other;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // Resolved against the staged tree, an absolute target would
            // name the live system instead.
            if (!target || target[0] == '/') return named("symlink leaving the directory", name);
            node = Node{Node::symlink, target};
        } else if (type != AE_IFDIR && type != AE_IFREG) {
            return named("entry that is neither a file, a directory nor a link", name);
        }
        if (place == Place::inside) {
            ++inside;
            staged.add(parts, prefix.size(), node, name);
        }
        const std::string whole = join(parts, parts.size());
        if (type == AE_IFLNK && !hardlink)
            symlinks.insert(whole);
        else
            symlinks.erase(whole);
        // Reading the data too finds a truncated archive now, not half-way
        // through the extraction.
        if (!zqpx_archive::read_through(a.get())) return named("damaged or truncated data of", name);
    }
    if (r != ARCHIVE_EOF) return std::string("damaged or truncated archive: ") + archive_error_string(a.get());
    if (inside == 0) return "nothing below the directory";
    return check_symlinks(staged);
}

std::string below(const std::string& root, const std::vector<std::string>& parts, size_t skip) {
    std::string out = root;
    for (size_t i = skip; i < parts.size(); ++i) out += "/" + parts[i];
    return out;
}

}  // namespace

int unpack_subtree(int archive_fd, const std::string& prefix, const std::string& destination, std::string& reason) {
    std::vector<std::string> prefix_parts;
    struct stat st {};
    if (archive_fd < 0 || !relative_components(prefix.c_str(), prefix_parts) || prefix_parts.empty() ||
        destination.empty() || destination[0] != '/' || ::lstat(destination.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        reason = "no archive, directory or destination to unpack to";
        return -1;
    }
    reason = check_entries(archive_fd, prefix_parts);
    if (!reason.empty()) return -1;

    Reader in = open_at_start(archive_fd);
    zqpx_archive::Writer out(archive_write_disk_new(), zqpx_archive::free_writer);
    if (!in || !out) {
        reason = "the archive cannot be read again";
        return -1;
    }
    // Owners, modes, times and ACLs come back as they were saved. Extended
    // attributes and file flags do not: a capability is as good as a setuid
    // bit, and an immutable flag would keep the staging directory from ever
    // being removed.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_OWNER |
                                                  ARCHIVE_EXTRACT_ACL | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(out.get());

    std::vector<std::string> parts, link_parts;
    struct archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (!relative_components(archive_entry_pathname(entry), parts) ||
            place_of(parts, prefix_parts) != Place::inside)
            continue;  // the directory itself and its parents stay as the destination has them
        archive_entry_copy_pathname(entry, below(destination, parts, prefix_parts.size()).c_str());
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            relative_components(hardlink, link_parts);
            archive_entry_copy_hardlink(entry, below(destination, link_parts, prefix_parts.size()).c_str());
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN ||
            (archive_entry_size(entry) > 0 && !zqpx_archive::copy_data(in.get(), out.get())) ||
            archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            reason = std::string("cannot write [") + archive_entry_pathname(entry) +
                     "]: " + (archive_error_string(out.get()) ? archive_error_string(out.get()) : "unknown error");
            return -1;
        }
    }
    if (r != ARCHIVE_EOF || archive_write_close(out.get()) < ARCHIVE_WARN) {
        reason = "the archive changed while it was unpacked";
        return -1;
    }
    // The check above reasons about the entries; this asks the kernel about
    // what was written, and so also sees anything the destination held.
    reason = zqpx_tree::find_symlink_leaving(destination);
    return reason.empty() ? 0 : -1;
}

}  // namespace zqpx_utils
