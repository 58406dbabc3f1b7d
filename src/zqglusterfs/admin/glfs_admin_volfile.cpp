// glfs_admin: the GlusterFS volume file parser, the volume map built from
// its translator graph, and the volume identifier of a volume's info file.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "glfs_admin.h"
#include "glfs_admin_internal.h"
#include "glfs_command.h"
#include "zqhost/zqpx_utils.h"

namespace {

const std::string kVolsDir = std::string(S_VAR_GLUSTERD_DIR) + "vols/";

// zqpx_utils::trim's set, and the white space a stream extraction of words
// skips.
constexpr std::string_view kWhitespace = " \t\r\n\v\f";

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kWhitespace) - first + 1);
}

// The second and third words of `line`, empty when it has fewer (the first
// is the keyword the line was recognised by).
struct operands {
    std::string first;
    std::string second;
};

operands operands_of(std::string_view line) {
    std::string_view words[3];
    std::size_t count = 0;
    std::size_t start = line.find_first_not_of(kWhitespace);
    while (start != std::string_view::npos && count < 3) {
        std::size_t end = line.find_first_of(kWhitespace, start);
        if (end == std::string_view::npos) end = line.size();
        words[count++] = line.substr(start, end - start);
        start = line.find_first_not_of(kWhitespace, end);
    }
    return {std::string(words[1]), std::string(words[2])};
}

// The file's bytes; whatever cannot be opened or read (a missing file, a
// directory) reads as empty from that point on.
std::string read_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string client_volume_file(const std::string& volume) {
    return kVolsDir + volume + "/trusted-" + volume + ".tcp-fuse.vol";
}

// GlusterFS names a client translator's type so; under the distribute
// translator of a pure distribute volume each brick's client stands alone.
constexpr const char* kClientType = "protocol/client";

}  // namespace

namespace glfs_admin_internal {

void forget_volume_sections(std::map<std::string, xlator_info>& xlators, const std::string& volume) {
    // The graph of a volume file hangs from its top section (named as the
    // volume) and, for the map, from "<volume>-dht": every section reached
    // from those by "subvolumes" came from an earlier parse of its file.
    std::set<std::string> reached;
    std::vector<std::string> pending = {volume, volume + "-dht"};
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const auto section = xlators.find(name);
        if (section == xlators.end() || !reached.insert(name).second) continue;
        pending.insert(pending.end(), section->second.subvolumes.begin(), section->second.subvolumes.end());
    }
    for (const std::string& name : reached) xlators.erase(name);
}

}  // namespace glfs_admin_internal

namespace {}  // namespace

namespace glfs_admin_internal {

void parse_volume_config_text(std::string_view text, std::map<std::string, xlator_info>& xlators, glfs_debug& log) {
    static const char* const tag = "glfs_admin::parse_volume_config_file";
    xlator_info current;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        if (line.starts_with("volume ")) {
            current = xlator_info();
            current.name = operands_of(line).first;
            log.logMessage(tag, 2, "Detected new xlator [%s]", current.name.c_str());
        } else if (line.starts_with("type ")) {
            current.type = operands_of(line).first;
        } else if (line.starts_with("option ")) {
            operands option = operands_of(line);
            log.logMessage(tag, 2, "Detected new <key,value> pair <%s,%s>", option.first.c_str(),
                           option.second.c_str());
            // A repeated key keeps its first value.
            current.options.emplace(std::move(option.first), std::move(option.second));
        } else if (line.starts_with("end-volume")) {
            // Moved rather than copied; the name stays, so a repeated
            // "end-volume" finds it taken, as it would a copied record.
            if (xlators.find(current.name) == xlators.end()) {
                std::string name = current.name;
                xlators.emplace(name, std::move(current));
                current = xlator_info();
                current.name = std::move(name);
            }
        } else if (line.starts_with("subvolumes ")) {
            // Blanks only, as the word split of this line always was: a tab
            // stays inside a name.
            std::vector<std::string> children = glfs_output::split_fields(std::string(line), " ");
            current.subvolumes.assign(std::make_move_iterator(children.begin() + 1),
                                      std::make_move_iterator(children.end()));
        }
    }
}

}  // namespace glfs_admin_internal

int glfs_admin::parse_volume_config_file(std::string path) {
    glfs_admin_internal::parse_volume_config_text(read_file(path), xlators, log);
    return 0;
}

int glfs_admin::extract_subvolumes(std::string volume, std::list<std::string>& subvolumes) {
    static const char* const tag = "glfs_admin::extract_subvolumes";
    const auto dht = xlators.find(volume + "-dht");
    if (dht == xlators.end()) {
        log.logMessage(tag, -1, "Failed to find DHT translator while parsing config file information for volume [%s]",
                       volume.c_str());
        return -1;
    }
    for (const std::string& child : dht->second.subvolumes) {
        if (child.find("readdir-ahead") == std::string::npos) {
            subvolumes.push_back(child);
            continue;
        }
        // A per-set translator between the distribute translator and the
        // set: the set is its first child.
        const auto between = xlators.find(child);
        if (between == xlators.end()) {
            log.logMessage(tag, -1,
                           "Failed to find child translator [%s] while parsing config file information for volume [%s]",
                           child.c_str(), volume.c_str());
            return -1;
        }
        if (between->second.subvolumes.empty()) {
            log.logMessage(
                tag, -1, "Failed to find subvolumes inside [%s] while parsing config file information for volume [%s]",
                child.c_str(), volume.c_str());
            return -1;
        }
        const std::string& set = between->second.subvolumes.front();
        log.logMessage(tag, 2, "Found subvolume [%s] inside [%s] while parsing config file information for volume [%s]",
                       set.c_str(), child.c_str(), volume.c_str());
        subvolumes.push_back(set);
    }
    return 0;
}

int glfs_admin::extract_brick_info(xlator_info& client, std::string& brick) {
    static const char* const tag = "glfs_admin::extract_brick_info";
    const auto host = client.options.find("remote-host");
    if (host == client.options.end()) {
        log.logMessage(tag, -1, "Failed to find remote-host among the options");
        return -1;
    }
    brick = host->second + ":";
    const auto directory = client.options.find("remote-subvolume");
    if (directory == client.options.end()) {
        log.logMessage(tag, -1, "Failed to find remote-subvolume among the options");
        return -1;
    }
    brick += directory->second;
    return 0;
}

int glfs_admin::extract_subvolbricks(std::string subvolume, std::list<std::string>& bricks) {
    static const char* const tag = "glfs_admin::extract_subvolbricks";
    const auto set = xlators.find(subvolume);
    if (set == xlators.end()) {
        log.logMessage(tag, -1, "Failed to find the childs for sub volume [%s]", subvolume.c_str());
        return -1;
    }
    if (set->second.type == kClientType) {
        // A brick of a pure distribute volume: a set of one.
        std::string brick;
        if (extract_brick_info(set->second, brick) != 0) {
            log.logMessage(tag, -1, "Failed to extract brick information for client [%s]", subvolume.c_str());
            return -1;
        }
        bricks.push_back(std::move(brick));
        return 0;
    }
    for (const std::string& child : set->second.subvolumes) {
        log.logMessage(tag, 2, "Processing subvolume [ %s ] inside [%s]", child.c_str(), subvolume.c_str());
        const auto client = xlators.find(child);
        if (client == xlators.end()) {
            log.logMessage(tag, -1, "Failed to find the client translators inside sub volume [%s] translator [%s]",
                           subvolume.c_str(), child.c_str());
            return -1;
        }
        std::string brick;
        if (extract_brick_info(client->second, brick) != 0) {
            log.logMessage(tag, -1, "Failed to extract brick information for client [%s]", child.c_str());
            return -1;
        }
        bricks.push_back(std::move(brick));
    }
    return 0;
}

int glfs_admin::extract_volume_map(std::string volume, glfs_volume& record) {
    static const char* const tag = "glfs_admin::extract_volume_map";
    const std::string path = client_volume_file(volume);
    // The file as it is now: an extension or a brick replacement since an
    // earlier call on this object must show in the map.
    glfs_admin_internal::forget_volume_sections(xlators, volume);
    parse_volume_config_file(path);
    std::list<std::string> sets;
    const int found = extract_subvolumes(volume, sets);
    if (found != 0) {
        log.logMessage(tag, -1, "Failed to extract subvolumes for config file [%s]", path.c_str());
        return found;
    }
    for (const std::string& set : sets) {
        std::list<std::string> bricks;
        const int result = extract_subvolbricks(set, bricks);
        if (result != 0) {
            log.logMessage(tag, -1, "Failed to extract bricks for subvolume [%s]", set.c_str());
            return result;
        }
        record.add_subvol(set, bricks);
    }
    return 0;
}

int glfs_admin::get_volume_id_from_config_file(std::string volume, std::string& id) {
    return glfs_admin_internal::volume_id_from_info_file(kVolsDir + volume + "/info", id, log);
}

int glfs_admin_internal::volume_id_from_info_file(const std::string& path, std::string& id, glfs_debug& log) {
    static const char* const tag = "glfs_admin::get_volume_id_from_config_file";
    for (const std::string& line : glfs_output::split_lines(read_file(path))) {
        if (!line.starts_with("volume-id=")) continue;
        std::string name;
        std::string value;
        if (zqpx_utils::get_name_value_pair(line, '=', name, value) != 0) {
            log.logMessage(tag, 0, "Failed to extract name:value pair from [%s]", line.c_str());
            return 1;
        }
        log.logMessage(tag, 2, "name:value pair [%s=%s]", name.c_str(), value.c_str());
        id = value;
        return 0;
    }
    return 0;
}
