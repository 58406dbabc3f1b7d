/*
 * Implements the shared test helpers. The XML reader uses regular expressions of its own: one
 * pattern cuts out each <volume> block, and the first plain-text element of a given tag is then
 * read inside that block. The other pieces are the node1 pool fakes, an exact search of logged
 * lines, the two node-tool command lines, and a registry that passes reads through and refuses
 * writes while it is alive.
 */
#include "admin_test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace admin_test {

namespace {

// Returns the text of the first <tag>...</tag> in the block, or "" when there is none. [^<]* makes
// an element that holds markup count as absent.
std::string element(const std::string& block, const std::string& tag) {
    std::smatch m;
    if (std::regex_search(block, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">"))) return m[1].str();
    return "";
}

// An absent element reads as 0; text that is not a number makes std::stoul throw.
unsigned int number(const std::string& block, const std::string& tag) {
    const std::string text = element(block, tag);
    return text.empty() ? 0u : static_cast<unsigned int>(std::stoul(text));
}

}  // namespace

std::vector<VolumeXml> parse_volume_xml(const std::string& xml) {
    std::vector<VolumeXml> volumes;
    // The lazy match ends each block at its first </volume>, and [\s\S] lets it run across
    // newlines.
    const std::regex volume_block("<volume>([\\s\\S]*?)</volume>");
    // Takes the first <name> directly after each <brick ...> opening, with only text between them.
    const std::regex brick_name("<brick [^>]*>[^<]*<name>([^<]*)</name>");
    for (std::sregex_iterator it(xml.begin(), xml.end(), volume_block), end; it != end; ++it) {
        const std::string block = (*it)[1].str();
        VolumeXml v;
        v.name = element(block, "name");
        v.id = element(block, "id");
        v.status = element(block, "statusStr");
        v.type = element(block, "typeStr");
        v.brick_count = number(block, "brickCount");
        v.dist_count = number(block, "distCount");
        v.replica_count = number(block, "replicaCount");
        v.disperse_count = number(block, "disperseCount");
        v.redundancy_count = number(block, "redundancyCount");
        v.transport = number(block, "transport");
        // b runs over the block only, so each volume gets its own bricks, in document order.
        for (std::sregex_iterator b(block.begin(), block.end(), brick_name); b != end; ++b)
            v.bricks.push_back((*b)[1].str());
        volumes.push_back(v);
    }
    return volumes;
}

PoolFakes::PoolFakes() {
    // Debug level 2, so the level-2 messages of the class reach the log and can be checked.
    registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
    // Not the pool's 127.1.1.K: every loopback address counts as this node.
    resolver.set_local("node1", "10.1.1.1");
    for (const char* node : {"node2", "node3"}) resolver.add_host(node, std::string("10.1.1.") + node[4]);
}

// Both the level and the whole message must match on a single line under the tag.
bool logged(const PoolFakes& fakes, const std::string& tag, int level, const std::string& message) {
    for (const auto& line : fakes.log.lines_with_tag(tag))
        if (line.level == level && line.message == message) return true;
    return false;
}

std::string write_file_command(const std::string& node) {
    return "/usr/local/bin/arch write-file " + node + " /tmp/zqavahi_command";
}

std::string execute_command(const std::string& node) {
    return "/usr/local/bin/arch manage tessellan execute " + node + " zqavahi.py /tmp/zqavahi_command";
}

namespace {

zqhost::HostBackends registry_only(zqhost::RegistryStore* registry) {
    zqhost::HostBackends backends;
    backends.registry = registry;
    return backends;
}

}  // namespace

// scope_ is declared after inner_ and installs this object as the only registry replaced for its
// lifetime.
ReadOnlyRegistry::ReadOnlyRegistry(zqhost::RegistryStore& inner) : inner_(inner), scope_(registry_only(this)) {}

bool ReadOnlyRegistry::get(const std::string& section, const std::string& name, std::string& value) {
    return inner_.get(section, name, value);
}

// Writes report failure without reaching the inner store, which stays unchanged.
bool ReadOnlyRegistry::set(const std::string&, const std::string&, const std::string&) {
    return false;
}

bool ReadOnlyRegistry::remove(const std::string&, const std::string&) {
    return false;
}

std::vector<zqhost::RegistryEntry> ReadOnlyRegistry::list(const std::string& section) {
    return inner_.list(section);
}

}  // namespace admin_test
