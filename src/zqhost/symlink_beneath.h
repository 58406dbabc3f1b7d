// Where a symlink leads inside a directory tree, worked out component by
// component the way the kernel does it (every symlink met on the way is
// followed, ".." climbs one directory, at most 40 symlinks per lookup), but
// over a tree given by a lookup function: the entries of an archive before
// anything is written, or a directory on disk where openat2 is missing.
// The walk never leaves the tree's root: ".." above it, an absolute target,
// and a symlink that leads back to the root itself or to one of its own
// ancestors (a directory that contains itself) are all reported.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zqpx_symlinks {

using Components = std::vector<std::string>;

// What a path below the root is.
struct Node {
    enum Kind { missing, directory, other, symlink } kind = missing;
    std::string target;  // of a symlink
};
using Lookup = std::function<Node(const Components& path)>;

enum class Resolution { inside, outside, loop, dangling };

// The kernel's own bound on symlinks followed in one lookup (MAXSYMLINKS).
constexpr int kMaxSymlinks = 40;

// The path's text split at "/", empty and "." components dropped.
inline std::deque<std::string> split_path(const std::string& text) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Resolves the symlink at `link` (components from the root) whose text is
// `target`. `inside` puts the entry it leads to in `resolved`. A path that
// runs into nothing, or goes on below something that is not a directory,
// is `dangling`.
inline Resolution resolve_symlink(const Components& link, const std::string& target, const Lookup& lookup,
                                  Components& resolved) {
    if (link.empty()) return Resolution::outside;
    Components at(link.begin(), link.end() - 1);
    int followed = 1;
    std::string text = target;
    std::deque<std::string> pending;
    for (;;) {
        if (text.empty()) return Resolution::dangling;
        if (text[0] == '/') return Resolution::outside;
        std::deque<std::string> parts = split_path(text);
        pending.insert(pending.begin(), parts.begin(), parts.end());
        text.clear();
        while (!pending.empty() && text.empty()) {
            const std::string part = pending.front();
            pending.pop_front();
            if (part == "..") {
                if (at.empty()) return Resolution::outside;
                at.pop_back();
                continue;
            }
            at.push_back(part);
            const Node node = lookup(at);
            if (node.kind == Node::missing) return Resolution::dangling;
            if (node.kind == Node::symlink) {
                if (++followed > kMaxSymlinks) return Resolution::loop;
                at.pop_back();
                text = node.target;
            } else if (node.kind == Node::other && !pending.empty()) {
                return Resolution::dangling;
            }
        }
        if (text.empty()) break;
    }
    if (at.empty()) return Resolution::outside;  // the root itself
    // A symlink to a directory that holds it makes a tree without end.
    if (at.size() < link.size() && std::equal(at.begin(), at.end(), link.begin())) return Resolution::loop;
    resolved = at;
    return Resolution::inside;
}

// The words a reason uses for each outcome but `inside`.
inline const char* why_not_inside(Resolution r) {
    switch (r) {
        case Resolution::outside:
            return "symlink leaving the directory";
        case Resolution::loop:
            return "symlink loop";
        case Resolution::dangling:
            return "symlink to nothing in the directory";
        case Resolution::inside:
            break;
    }
    return "";
}

}  // namespace zqpx_symlinks
