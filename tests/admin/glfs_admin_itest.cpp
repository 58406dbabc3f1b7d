// glfs_admin on the local three-node pool (run on node 1): real glusterd,
// the pool's node tool and node-management script stand-ins, bricks on each
// node's XFS under /ws/disk1. The tests run in order: membership first
// (node 1 starts without peers and ends with nodes 2 and 3), then discovery,
// volume files, a stopped glusterd, and extended attributes. The program
// starts from the pool's base with node 1 alone; every volume made here has
// a name unique to this run and is removed at the end, however it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/pool_base.h"
#include "support/pool_shell.h"
#include "support/pool_volume.h"
#include "support/volume_bricks.h"
#include "support/zq_expect.h"
#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace {

using Strings = std::vector<std::string>;

using pool_shell::connected_peers;
using pool_shell::sh;
using pool_shell::Shell;
using pool_shell::wait_for;

// Evaluated during static initialization, so the pool is brought to its base state before any test
// runs; the pointer itself is never read.
[[maybe_unused]] const auto* const kBase = pool_base::start_from({});

// Built once per process from the pid and the seconds modulo 1000000, so every name made in this
// run shares it and the teardown can derive the same names again; pid 4242 at a time ending in
// 123456 gives "zqa4242t123456".
std::string prefix() {
    static const std::string p =
        "zqa" + std::to_string(getpid()) + "t" + std::to_string(static_cast<long>(time(nullptr)) % 1000000);
    return p;
}

// Path, as node 1 sees it, of node K's own file `path` (the pool keeps each
// node's files under its directory on the host).
std::string node_file(int k, const std::string& path) {
    // __FILE__ holds the path the compiler was given, so cutting at "/tests/admin/" leaves the
    // source root where the pool tool lives.
    const std::string here = __FILE__;  // <source>/tests/admin/glfs_admin_itest.cpp
    const std::string source = here.substr(0, here.rfind("/tests/admin/"));
    // ZQPOOL_DIR, when set, replaces the default pool directory passed to the tool.
    const char* dir = std::getenv("ZQPOOL_DIR");
    const Shell r = sh(source + "/tools/pool/pool --dir " + (dir ? dir : "/var/tmp/zqpool") + " path " +
                       std::to_string(k) + " " + path);
    // EXPECT rather than ASSERT because the helper returns a value; a failure is recorded and the
    // trimmed output is still returned.
    EXPECT_EQ(r.rc, 0) << r.err;
    return zqpx_utils::trim(r.out);
}

// A missing or unreadable file yields an empty string, so a log not yet written counts as having
// length zero in the before/after comparison.
std::string file_text(const std::string& path) {
    const Shell r = sh("cat " + path);
    return r.rc == 0 ? r.out : std::string();
}

// Each non-empty line of `ls -1` is one name; a failed listing gives an empty vector.
Strings listing(const std::string& dir) {
    const Shell r = sh("ls -1 " + dir);
    Strings names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

// Host names of node 1's peers in `gluster peer status`, and how many are
// connected.
Strings peer_names() {
    Strings names;
    const std::regex hostname("Hostname: (\\S+)");
    const std::string out = sh("gluster peer status").out;
    for (std::sregex_iterator it(out.begin(), out.end(), hostname), end; it != end; ++it)
        names.push_back((*it)[1].str());
    std::sort(names.begin(), names.end());
    return names;
}

// Polls with a limit of 60, then asserts the exact count, so more peers than expected also fails;
// callers wrap it in ASSERT_NO_FATAL_FAILURE because an ASSERT here only returns from this helper.
void wait_connected(std::size_t count) {
    wait_for([count] { return connected_peers() >= count; }, 60);
    ASSERT_EQ(connected_peers(), count) << sh("gluster peer status").out;
}

// The value starts as "<absent>" so that a key get_reg_key does not fill shows up under that text
// in a failure message.
std::string status_value() {
    std::string value = "<absent>";
    zqpx_utils::get_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, value);
    return value;
}

// The search resumes one character after each hit, so overlapping hits count: "aaa" holds "aa"
// twice.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// ---- membership ----------------------------------------------------------------

TEST(AdminOnPool, ListConstructorProbesTheNodesAndSavesPeerFilesOnEach) {
    // Return codes are ignored here; the next line checks that no peer is left.
    for (const std::string& peer : peer_names()) sh("gluster peer detach " + peer + " --mode=script");
    ASSERT_TRUE(peer_names().empty()) << "node 1 must start without peers";
    // Indexed by node number 1 to 3; slot 0 is unused.
    std::string logs_before[4];
    // Only log text written after this snapshot is counted below, through substr past the old
    // length.
    for (int k = 1; k <= 3; ++k) logs_before[k] = file_text(node_file(k, "/var/log/zqpool/zqavahi.log"));
    // Setting "unset" first means a final "0" can only have been written during this test.
    zqpx_utils::set_reg_key(S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY, "unset");

    // An unknown host and a repeated node2 are included; the expected probed set holds just node2
    // and node3 once each.
    std::list<std::string> hosts = {"node2", "zq-no-such-host", "node3", "node2"};
    glfs_admin admin(hosts);

    EXPECT_EQ(admin.probed_peers, (std::set<std::string>{"node2", "node3"}));
    ASSERT_NO_FATAL_FAILURE(wait_connected(2));
    EXPECT_EQ(peer_names(), (Strings{"node2", "node3"}));

    // Each probe asked every node then listed for a copy of its peer files:
    // node 2 twice (after each probe), node 3 once, node 1 twice.
    const int expected_requests[4] = {0, 2, 2, 1};
    for (int k = 1; k <= 3; ++k) {
        // Drops the part of the log that existed before the test.
        const std::string log = file_text(node_file(k, "/var/log/zqpool/zqavahi.log")).substr(logs_before[k].size());
        EXPECT_EQ(count_of(log, "backup_peer_files: copied"), static_cast<std::size_t>(expected_requests[k]))
            << "node " << k << ":\n"
            << log;
        // The copy holds peer files of the live directory (which may have
        // grown since, as glusterd tells the nodes about each other).
        const Strings copy = listing(node_file(k, "/ws/ddb/glusterd/peers"));
        // std::includes requires both listings sorted, which ls provides by default.
        const Strings live = listing(node_file(k, "/var/lib/glusterd/peers"));
        EXPECT_FALSE(copy.empty()) << "node " << k;
        EXPECT_TRUE(std::includes(live.begin(), live.end(), copy.begin(), copy.end())) << "node " << k;
    }
    // The probe marked the copy stale ("1"); the copy on this node that
    // followed completed and stored "0".
    EXPECT_EQ(status_value(), "0");
}

// Relies on the previous test leaving node 1 with two connected peers.
TEST(AdminOnPool, DetachReallyRemovesThePeer) {
    ASSERT_NO_FATAL_FAILURE(wait_connected(2));
    glfs_admin admin;
    EXPECT_EQ(admin.detach_peer("node3"), 0);
    EXPECT_EQ(peer_names(), Strings{"node2"});

    // With this node's copy unable to complete, the stale mark stays.
    sh("rm -rf /ws/ddb/glusterd && mkdir -p /ws/ddb && touch /ws/ddb/glusterd");
    // /ws/ddb/glusterd is now a plain file, so the peer-file copy cannot be written and the status
    // stays at the stale mark.
    EXPECT_EQ(admin.detach_peers(), 0);
    EXPECT_TRUE(peer_names().empty());
    EXPECT_EQ(status_value(), "1");
    // Removes the blocking file so the copies after the probes below can complete.
    sh("rm -f /ws/ddb/glusterd");

    // Re-probing restores the two-peer pool that the later tests expect.
    EXPECT_EQ(admin.peer_probe("node2"), 0);
    EXPECT_EQ(admin.peer_probe("node3"), 0);
    ASSERT_NO_FATAL_FAILURE(wait_connected(2));
    EXPECT_EQ(status_value(), "0");
}

// ---- volumes ---------------------------------------------------------------------

struct PoolVolume {
    // Appended to the run prefix to form the volume name.
    std::string suffix;
    std::string create_args;  // between the name and the bricks
    int sets;                 // brick directories per node
    // Whether the volume is started after creation; "dist" is left in the "Created" state.
    bool start;
};

// Bricks per volume are sets times three: "distrep" has six, which gluster groups into two replica
// sets of three.
const std::vector<PoolVolume> kVolumes = {
    {"dist", "", 1, false},
    {"rep", "replica 3", 1, true},
    {"disp", "disperse 3 redundancy 1", 1, true},
    {"distrep", "replica 3", 2, true},
    {"distdisp", "disperse 3 redundancy 1", 2, true},
    {"arb", "replica 3 arbiter 1", 1, true},
};

std::string volume_name(const std::string& suffix) {
    return prefix() + "-" + suffix;
}

// Creates the volumes once for the tests below; deletes them when the
// program ends.
class PoolVolumes : public ::testing::Environment {
public:
    // Static so that several tests can call create() and only the first builds the volumes.
    static bool created;

    // The flag is set before any gluster call, so a failed ASSERT is not retried by later tests
    // and TearDown still removes whatever was made. Bricks are ordered set by set, node 1 to 3
    // within each, e.g. "node1:/ws/disk1/<name>-1 node2:…-1 node3:…-1 node1:…-2 …", which is the
    // grouping gluster uses for replica and disperse sets.
    static void create() {
        if (created) return;
        created = true;
        for (const auto& v : kVolumes) {
            const std::string name = volume_name(v.suffix);
            std::string bricks;
            for (int s = 1; s <= v.sets; ++s)
                for (int k = 1; k <= 3; ++k)
                    bricks += " node" + std::to_string(k) + ":/ws/disk1/" + name + "-" + std::to_string(s);
            const Shell c = sh("gluster volume create " + name + " " + v.create_args + bricks);
            ASSERT_EQ(c.rc, 0) << c.out << c.err;
            if (v.start) {
                const Shell s = sh("gluster volume start " + name);
                ASSERT_EQ(s.rc, 0) << s.err;
            }
        }
        // Gives the distributed-disperse volume two non-default options.
        const std::string distdisp = volume_name("distdisp");
        for (const char* option : {"performance.cache-size 256MB", "auth.allow node1,node2,node3"})
            ASSERT_EQ(sh("gluster volume set " + distdisp + " " + option).rc, 0);
    }

    // gtest calls this once after all tests; it removes every name in kVolumes whether or not its
    // creation succeeded.
    void TearDown() override {
        if (!created) return;
        for (const auto& v : kVolumes) pool_volume::remove(volume_name(v.suffix));
    }
};
bool PoolVolumes::created = false;
// Registered during static initialization so it is in place before the tests run; gtest takes
// ownership of the environment object.
[[maybe_unused]] const auto* const kPoolVolumes = ::testing::AddGlobalTestEnvironment(new PoolVolumes);

// Expects exactly one volume in the XML; when none is parsed it returns a default record so the
// field comparisons fail instead of indexing an empty vector.
admin_test::VolumeXml xml_info(const std::string& name) {
    const auto xml = admin_test::parse_volume_xml(sh("gluster volume info " + name + " --xml").out);
    EXPECT_EQ(xml.size(), 1u) << name;
    return xml.empty() ? admin_test::VolumeXml{} : xml[0];
}

// GlusterFS 10's texts as the model reads them: a replicate volume of
// several sets is "Distributed-Replicate", one never started "Created".
glfs_volume_type type_of(const std::string& text) {
    // Unknown text maps to the value-initialized enum, which the scan test treats as "refused".
    if (text == "Distribute") return GLFS_VOL_DISTRIBUTE;
    if (text == "Replicate" || text == "Distributed-Replicate") return GLFS_VOL_REPLICATE;
    if (text == "Disperse") return GLFS_VOL_DISPERSE;
    if (text == "Distributed-Disperse") return GLFS_VOL_DISTRIBUTED_DISPERSE;
    return glfs_volume_type{};
}

glfs_volume_status status_of(const std::string& text) {
    if (text == "Started") return GLFS_VOL_STARTED;
    if (text == "Stopped" || text == "Created") return GLFS_VOL_STOPPED;
    return glfs_volume_status{};
}

// The brick names GlusterFS lists, as the xml gives them.
Strings set_bricks(glfs_volume& record, std::size_t& sets) {
    std::list<glfs_subvol> subvols;
    record.get_volume_map(subvols);
    sets = subvols.size();
    Strings bricks;
    for (const auto& set : subvols) bricks.insert(bricks.end(), set.get_bricks().begin(), set.get_bricks().end());
    return bricks;
}

using volume_bricks::brick_names;

TEST(AdminOnPool, ScanMatchesTheXmlOfEveryVolume) {
    ASSERT_NO_FATAL_FAILURE(PoolVolumes::create());
    glfs_admin admin;
    ASSERT_EQ(admin.scan_volumes(false), 0);

    Strings listed;
    // `gluster volume list` prints one name per line, including volumes not created by this run,
    // so the whole list is compared.
    std::istringstream list(sh("gluster volume list").out);
    for (std::string line; std::getline(list, line);) listed.push_back(zqpx_utils::trim(line));
    Strings scanned;
    // `scanned` is not sorted, so the equality holds only if admin.volumes iterates in name order.
    for (const auto& entry : admin.volumes) scanned.push_back(entry.first);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(scanned, listed);

    for (const auto& v : kVolumes) {
        const std::string name = volume_name(v.suffix);
        SCOPED_TRACE(name);
        // Asserted first so that the operator[] on the next line reads an existing entry.
        ASSERT_EQ(admin.volumes.count(name), 1u);
        glfs_volume& volume = admin.volumes[name];
        const auto xml = xml_info(name);
        EXPECT_EQ(volume.get_vol_name(), xml.name);
        EXPECT_EQ(volume.get_vol_id(), xml.id);
        // Every type and status has its value: nothing GlusterFS printed
        // was refused.
        EXPECT_NE(volume.get_vol_type(), glfs_volume_type{}) << xml.type;
        EXPECT_NE(volume.get_vol_status(), glfs_volume_status{}) << xml.status;
        EXPECT_EQ(volume.get_vol_type(), type_of(xml.type)) << xml.type;
        EXPECT_EQ(volume.get_vol_status(), status_of(xml.status)) << xml.status;
        EXPECT_EQ(volume.get_transport_type(), GLFS_TRANSPORT_TCP);
        EXPECT_EQ(volume.get_num_bricks(), xml.brick_count);
        // (GlusterFS ends an arbiter's brick line in " (arbiter)"; the
        // brick-line reader is checked on the other volumes.)
        if (v.suffix != "arb") {
            EXPECT_EQ(brick_names(volume), xml.bricks);
        }
        // Replicate covers "distrep" and "arb" too; for "distrep" the XML gives replica 3 and
        // distribution 2.
        if (volume.get_vol_type() == GLFS_VOL_REPLICATE) {
            EXPECT_EQ(volume.get_replication_factor(), xml.replica_count);
            EXPECT_EQ(volume.get_distribution_factor(), xml.dist_count);
            EXPECT_TRUE(volume.validate_params());
        }
        // For "distdisp" the XML gives disperse 3, redundancy 1 and distribution 2.
        if (volume.get_vol_type() == GLFS_VOL_DISPERSE || volume.get_vol_type() == GLFS_VOL_DISTRIBUTED_DISPERSE) {
            EXPECT_EQ(volume.get_dispersion_factor(), xml.disperse_count);
            EXPECT_EQ(volume.get_redundancy_factor(), xml.redundancy_count);
            EXPECT_EQ(volume.get_distribution_factor(), xml.dist_count);
        }
    }
}

TEST(AdminOnPool, FilteredVolumesAreLeftOut) {
    ASSERT_NO_FATAL_FAILURE(PoolVolumes::create());
    const std::string dist = volume_name("dist");
    const std::string rep = volume_name("rep");
    // A comma-separated list of volume names to leave out.
    ASSERT_EQ(zqpx_utils::set_reg_key("sFilterVolumes", dist + "," + rep), 0);
    glfs_admin admin;
    std::list<std::string> names;
    const int result = admin.list_volumes(names);
    // Cleared right after the call, before any check, so later tests see no filter.
    zqpx_utils::set_reg_key("sFilterVolumes", "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), dist), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), rep), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), volume_name("disp")), 1);
}

TEST(AdminOnPool, DetectedPortsOfThisNodesBricksAreTheStatusPorts) {
    ASSERT_NO_FATAL_FAILURE(PoolVolumes::create());
    const std::string name = volume_name("rep");
    // Captures the path of node 1's first brick and the nearest port after it; the lazy match
    // stops at that brick's own port.
    const std::regex node1_port("<hostname>node1</hostname>\\s*<path>([^<]*)</path>[\\s\\S]*?<port>([0-9]+)</port>");
    std::smatch m;
    std::string status;
    // Brick processes can still report port 0 just after start, so the status is polled until a
    // nonzero port appears.
    wait_for(
        [&] {
            status = sh("gluster volume status " + name + " --xml").out;
            return std::regex_search(status, m, node1_port) && m[2].str() != "0";
        },
        30);
    // Searched again so `m` refers to the last fetched status, and fails if the brick never
    // appeared.
    ASSERT_TRUE(std::regex_search(status, m, node1_port)) << status;

    glfs_admin admin;
    glfs_volume volume;
    ASSERT_EQ(admin.extract_volume_info(name, volume, true), 0);
    std::list<glfs_brick> bricks;
    volume.get_brick_list(bricks);
    ASSERT_FALSE(bricks.empty());
    // The first brick is node 1's because the bricks were created in node order.
    EXPECT_EQ(bricks.front().get_brick_path(), "node1:" + m[1].str());
    EXPECT_EQ(bricks.front().get_port_num(), std::stoul(m[2].str()));
    EXPECT_TRUE(bricks.front().get_is_online());
}

TEST(AdminOnPool, VolumeMapFollowsTheXmlBrickOrder) {
    ASSERT_NO_FATAL_FAILURE(PoolVolumes::create());
    // A distribute volume maps to one-brick sets; an arbiter set holds all
    // three bricks.
    const struct {
        const char* suffix;
        std::size_t sets, per_set;
    } cases[] = {{"distrep", 2, 3}, {"distdisp", 2, 3}, {"dist", 3, 1}, {"arb", 1, 3}};
    for (const auto& c : cases) {
        const std::string name = volume_name(c.suffix);
        SCOPED_TRACE(name);
        glfs_admin admin;
        glfs_volume record;
        ASSERT_EQ(admin.extract_volume_map(name, record), 0);
        std::list<glfs_subvol> sets;
        record.get_volume_map(sets);
        EXPECT_EQ(sets.size(), c.sets);
        for (const auto& set : sets) EXPECT_EQ(set.get_bricks().size(), c.per_set) << set.get_subvol_name();
        std::size_t count = 0;
        EXPECT_EQ(set_bricks(record, count), xml_info(name).bricks);
    }
}

// One glfs_admin maps a volume, the volume grows by a replica set and has
// a brick replaced, and the same object maps it again.
TEST(AdminOnPool, VolumeMapOfTheSameAdminFollowsExtensionAndReplacement) {
    // Not part of kVolumes; the Guard below removes it when this test ends.
    const std::string name = volume_name("grow");
    // For example brick(2, "a") gives "node2:/ws/disk1/<prefix>-grow-a".
    const auto brick = [&](int node, const std::string& dir) {
        return "node" + std::to_string(node) + ":/ws/disk1/" + name + "-" + dir;
    };
    const pool_volume::Guard cleanup(name);
    Shell r =
        sh("gluster volume create " + name + " replica 3 " + brick(1, "a") + " " + brick(2, "a") + " " + brick(3, "a"));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    ASSERT_EQ(sh("gluster volume start " + name).rc, 0);

    // The same object maps the volume three times, so state kept from an earlier map would show up
    // as wrong bricks.
    glfs_admin admin;
    glfs_volume before;
    ASSERT_EQ(admin.extract_volume_map(name, before), 0);
    std::size_t sets = 0;
    EXPECT_EQ(set_bricks(before, sets), (Strings{brick(1, "a"), brick(2, "a"), brick(3, "a")}));
    EXPECT_EQ(sets, 1u);

    // Three more bricks on a replica 3 volume form a second replica set.
    r = sh("gluster volume add-brick " + name + " " + brick(1, "b") + " " + brick(2, "b") + " " + brick(3, "b"));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    glfs_volume extended;
    ASSERT_EQ(admin.extract_volume_map(name, extended), 0);
    EXPECT_EQ(set_bricks(extended, sets), xml_info(name).bricks);
    EXPECT_EQ(sets, 2u);

    // Uses gluster's "commit force" form of replace-brick.
    r = sh("gluster volume replace-brick " + name + " " + brick(2, "a") + " " + brick(2, "c") + " commit force");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    glfs_volume replaced;
    ASSERT_EQ(admin.extract_volume_map(name, replaced), 0);
    const Strings now = set_bricks(replaced, sets);
    EXPECT_EQ(now, xml_info(name).bricks);
    EXPECT_EQ(std::count(now.begin(), now.end(), brick(2, "c")), 1);
    EXPECT_EQ(std::count(now.begin(), now.end(), brick(2, "a")), 0);
}

TEST(AdminOnPool, VolumeIdentifierFromTheInfoFileIsTheVolumeId) {
    ASSERT_NO_FATAL_FAILURE(PoolVolumes::create());
    glfs_admin admin;
    for (const auto& v : kVolumes) {
        const std::string name = volume_name(v.suffix);
        std::string id;
        // Reads the id from glusterd's stored configuration rather than from the CLI, then
        // compares it with the XML id.
        EXPECT_EQ(admin.get_volume_id_from_config_file(name, id), 0) << name;
        EXPECT_EQ(id, xml_info(name).id) << name;
    }
}

TEST(AdminOnPool, VolumeDeletedAfterTheListFailsItsExtraction) {
    const std::string name = volume_name("gone");
    ASSERT_EQ(sh("gluster volume create " + name + " node1:/ws/disk1/" + name).rc, 0);
    glfs_admin admin;
    std::list<std::string> names;
    ASSERT_EQ(admin.list_volumes(names), 0);
    ASSERT_EQ(std::count(names.begin(), names.end(), name), 1);
    // Deleted after the list was taken, so the name is still in `names` but no longer exists.
    ASSERT_EQ(sh("gluster --mode=script volume delete " + name).rc, 0);
    // Clears the brick directory left behind by the delete.
    sh("rm -rf /ws/disk1/" + name);

    glfs_volume volume;
    // Extraction reports 1 and leaves the record's name empty.
    EXPECT_EQ(admin.extract_volume_info(name, volume, false), 1);
    EXPECT_EQ(volume.get_vol_name(), "");
}

TEST(AdminOnPool, StoppedDaemonIsAFailureEverywhere) {
    ASSERT_NO_FATAL_FAILURE(PoolVolumes::create());
    ASSERT_EQ(sh("service glusterd stop").rc, 0);
    glfs_admin admin;
    // The scan fails inside list_volumes, whose exception carries this tag and message.
    EXPECT_ZQ_THROW_TAG(admin.scan_volumes(false), " glfs_admin::list_volumes",
                        "Failed to execute command gluster volume list");
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info(volume_name("rep"), volume, false), 1);
    std::list<std::string> peers;
    EXPECT_EQ(admin.get_peers(peers), 1);
    EXPECT_TRUE(peers.empty());
    // With no peer list to read, detach_peers returns -1.
    EXPECT_EQ(admin.detach_peers(), -1);

    ASSERT_EQ(sh("service glusterd start").rc, 0);
    // Waits until glusterd answers again and both peers reconnect, so the following tests start
    // from a working pool.
    wait_for([] { return sh("gluster volume list").rc == 0; }, 60);
    ASSERT_NO_FATAL_FAILURE(wait_connected(2));
}

// ---- extended attributes -------------------------------------------------------------

std::string hex_attributes(const std::string& path) {
    // `-m trusted` matches attribute names beginning with "trusted", `-e hex` prints values in
    // hex, and stderr is dropped so a path with none of them gives "".
    return sh("getfattr -d -m trusted -e hex -- " + path + " 2>/dev/null").out;
}

TEST(AdminOnPool, AttributesOnAnXfsBrickDirectory) {
    const std::string dir = "/ws/disk1/" + prefix() + "-xattr";
    // The "-dash" subdirectory is used later for the relative-path case.
    ASSERT_EQ(sh("mkdir -p " + dir + "/-dash").rc, 0);
    // Confirms the directory is on XFS, as a brick would be.
    ASSERT_EQ(sh("stat -f -c %T " + dir).out, "xfs\n");
    glfs_admin admin;
    const std::string id = "0x6c0781e402c24dc68c5b7f13ca997706";
    const std::string gfid = "0x00000000000000000000000000000001";

    EXPECT_EQ(admin.add_single_extended_attribute("trusted.glusterfs.volume-id", id, dir), 0);
    EXPECT_EQ(admin.add_single_extended_attribute("trusted.gfid", gfid, dir), 0);
    EXPECT_EQ(admin.add_single_extended_attribute("trusted.gfid", "0x02", dir), 0);  // set already: kept
    const std::string shown = hex_attributes(dir);
    EXPECT_NE(shown.find("trusted.glusterfs.volume-id=" + id + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("trusted.gfid=" + gfid + "\n"), std::string::npos) << shown;

    // getfattr's own form (base64 for bytes), all after the first "=",
    // padding included.
    const std::string plain = sh("getfattr -n trusted.gfid " + dir + " 2>/dev/null").out;
    EXPECT_NE(plain.find("trusted.gfid=0sAAAAAAAAAAAAAAAAAAAAAQ==\n"), std::string::npos) << plain;
    EXPECT_EQ(admin.get_extended_attribute("trusted.gfid", dir), "0sAAAAAAAAAAAAAAAAAAAAAQ==\n");

    // Removes the trusted attributes, after which getfattr shows nothing and the lookup returns
    // "".
    EXPECT_EQ(admin.remove_extended_attributes(dir), 0);
    EXPECT_EQ(hex_attributes(dir), "");
    EXPECT_EQ(admin.get_extended_attribute("trusted.gfid", dir), "");

    // A relative path that begins with "-" is a path to the tools.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    EXPECT_EQ(admin.add_single_extended_attribute("trusted.gfid", gfid, "-dash"), 0);
    EXPECT_NE(hex_attributes(dir + "/-dash").find("trusted.gfid=" + gfid), std::string::npos);
    EXPECT_EQ(admin.remove_extended_attributes("-dash"), 0);
    EXPECT_EQ(hex_attributes(dir + "/-dash"), "");
    ASSERT_EQ(::chdir("/"), 0);

    // A missing path makes add_single_extended_attribute throw a ZqException tagged with its name
    // and carrying the system error text.
    try {
        admin.add_single_extended_attribute("trusted.gfid", gfid, dir + "/missing");
        ADD_FAILURE() << "no exception";
    } catch (const ZqException& e) {
        EXPECT_EQ(e.getTag(), "glfs_admin::add_single_extended_attribute");
        EXPECT_NE(e.getMessage().find("No such file or directory"), std::string::npos) << e.getMessage();
    }
    // Removes the test directory and its subdirectory.
    sh("rm -rf " + dir);
}

}  // namespace
