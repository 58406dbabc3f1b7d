// The volume-file parser and the volume map built from its sections.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "support/fuzz_host.h"

namespace {

bool same(const std::map<std::string, xlator_info>& a, const std::map<std::string, xlator_info>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.name != j->second.name || i->second.type != j->second.type ||
            i->second.options != j->second.options || i->second.subvolumes != j->second.subvolumes)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzzhost::Host::instance().set_input(input);
    glfs_admin admin;
    glfs_admin_internal::parse_volume_config_text(input, admin.xlators, admin.log);

    // A section is stored under its own name; reading the same text again
    // adds nothing and changes nothing (the first record of a name stays).
    for (const auto& [name, xlator] : admin.xlators)
        if (name != xlator.name) __builtin_trap();
    const std::map<std::string, xlator_info> first = admin.xlators;
    glfs_admin_internal::parse_volume_config_text(input, admin.xlators, admin.log);
    if (!same(first, admin.xlators)) __builtin_trap();

    // The map of every distribute translator: each brick is host:directory.
    const std::string suffix = "-dht";
    for (const auto& entry : first) {
        const std::string& name = entry.first;
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::list<std::string> sets;
        if (admin.extract_subvolumes(name.substr(0, name.size() - suffix.size()), sets) != 0) continue;
        glfs_volume record;
        for (const std::string& set : sets) {
            std::list<std::string> bricks;
            if (admin.extract_subvolbricks(set, bricks) != 0) break;
            for (const std::string& brick : bricks)
                if (brick.find(':') == std::string::npos) __builtin_trap();
            record.add_subvol(set, bricks);
        }
    }
    return 0;
}
