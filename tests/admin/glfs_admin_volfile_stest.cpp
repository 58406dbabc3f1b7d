// glfs_admin reading the daemon's own files at their real paths: the test
// runs in a mount namespace of its own with a fresh tmpfs on
// /var/lib/glusterd, holding the volume files and info files GlusterFS 10.3
// wrote on the local pool. Needs root; the host's directory is not touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"

namespace {

using admin_test::PoolFakes;

using Strings = std::vector<std::string>;

// Each name has a captured client volume file and info file, which the environment copies into the
// daemon directory.
const Strings kCapturedVolumes = {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"};
const std::string kDaemonDir = "/var/lib/glusterd";

void copy(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << gluster10::read_file(from);
}

// Registered as a global environment, so SetUp runs once before every test in this file.
class PrivateDaemonDir : public ::testing::Environment {
public:
    void SetUp() override {
        // Before any thread exists: a new mount namespace is per process.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        // Mounts are made private recursively so the tmpfs below neither propagates to nor shows
        // in the host's namespace.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ::mkdir(kDaemonDir.c_str(), 0755);
        // The tmpfs hides whatever the host keeps in the daemon directory, and every write below
        // lands on it.
        ASSERT_EQ(::mount("tmpfs", kDaemonDir.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        ::mkdir((kDaemonDir + "/vols").c_str(), 0755);
        for (const std::string& v : kCapturedVolumes) {
            const std::string dir = kDaemonDir + "/vols/" + v;
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
            copy(gluster10::captured_file("vols_" + v + "_trusted-" + v + ".tcp-fuse.vol"),
                 dir + "/trusted-" + v + ".tcp-fuse.vol");
            copy(gluster10::captured_file("vols_" + v + "_info"), dir + "/info");
        }
    }
};

// AddGlobalTestEnvironment takes ownership of the object; the returned pointer is kept only so the
// call runs during static initialization.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateDaemonDir);

// Parses the captured XML volume info of one volume and expects exactly one volume in it; with
// none it returns an empty VolumeXml, so later comparisons fail instead of reading out of range.
admin_test::VolumeXml xml_of(const std::string& volume) {
    const auto xml = admin_test::parse_volume_xml(gluster10::capture("volume_info_" + volume + "_xml").out);
    EXPECT_EQ(xml.size(), 1u);
    return xml.empty() ? admin_test::VolumeXml{} : xml[0];
}

// Bricks per set come from the disperse count when it is nonzero, else from the replica count: 6
// bricks with replica 3 give 2 sets of 3. Bricks flattened in set order must match the XML's brick
// order exactly.
TEST(DaemonFiles, VolumeMapOfEveryTypeFollowsTheXmlBrickOrder) {
    for (const std::string& volume : kCapturedVolumes) {
        SCOPED_TRACE(volume);
        PoolFakes fakes;
        glfs_admin admin;
        glfs_volume record;
        ASSERT_EQ(admin.extract_volume_map(volume, record), 0);

        std::list<glfs_subvol> sets;
        record.get_volume_map(sets);
        const auto xml = xml_of(volume);
        Strings bricks;
        for (const auto& set : sets) bricks.insert(bricks.end(), set.get_bricks().begin(), set.get_bricks().end());
        // A distribute volume's sets are the clients themselves, one brick
        // each (replicaCount 1).
        const unsigned int per_set = xml.disperse_count != 0 ? xml.disperse_count : xml.replica_count;
        // Guards the division below against a zero count.
        ASSERT_NE(per_set, 0u);
        EXPECT_EQ(sets.size(), xml.brick_count / per_set);
        for (const auto& set : sets) EXPECT_EQ(set.get_bricks().size(), per_set) << set.get_subvol_name();
        EXPECT_EQ(bricks, xml.bricks);
    }
}

// The identifier read from each info file must equal the XML id, and the read must leave a level-2
// line naming the pair.
TEST(DaemonFiles, VolumeIdentifierIsTheXmlId) {
    for (const std::string& volume : kCapturedVolumes) {
        PoolFakes fakes;
        glfs_admin admin;
        std::string id;
        EXPECT_EQ(admin.get_volume_id_from_config_file(volume, id), 0) << volume;
        EXPECT_EQ(id, xml_of(volume).id) << volume;
        bool logged = false;
        for (const auto& line : fakes.log.lines_with_tag("glfs_admin::get_volume_id_from_config_file"))
            logged = logged || (line.level == 2 && line.message == "name:value pair [volume-id=" + id + "]");
        EXPECT_TRUE(logged) << volume;
    }
}

// Covers two cases: a volume-id line that does not start at column one is not found, so the call
// still returns 0 and leaves id as it was; when the key is present twice, only the first line
// counts, with its surrounding spaces trimmed (" first " becomes "first").
TEST(DaemonFiles, InfoFileWithoutIdentifierLeavesItAndOnlyTheFirstLineCounts) {
    const std::string dir = kDaemonDir + "/vols/zq-edge";
    ::mkdir(dir.c_str(), 0755);
    PoolFakes fakes;
    glfs_admin admin;

    // The leading space on this line keeps it from counting as the identifier.
    std::ofstream(dir + "/info") << "type=2\ncount=3\n volume-id=indented\n";
    std::string id = "earlier";
    EXPECT_EQ(admin.get_volume_id_from_config_file("zq-edge", id), 0);
    EXPECT_EQ(id, "earlier");

    std::ofstream(dir + "/info") << "type=2\nvolume-id= first \nvolume-id=second\n";
    EXPECT_EQ(admin.get_volume_id_from_config_file("zq-edge", id), 0);
    EXPECT_EQ(id, "first");
}

// ---- the map read afresh on every call ------------------------------------------

using SetMap = std::vector<std::pair<std::string, Strings>>;

// Flattens a record's map into ordered pairs of set name and bricks, so whole maps compare with
// one EXPECT_EQ.
SetMap map_of(glfs_volume& record) {
    std::list<glfs_subvol> subvols;
    record.get_volume_map(subvols);
    SetMap out;
    for (const auto& s : subvols)
        out.emplace_back(s.get_subvol_name(), Strings(s.get_bricks().begin(), s.get_bricks().end()));
    return out;
}

// Builds one section in volume-file syntax: a client section naming its remote host and directory.
std::string client_section(const std::string& name, const std::string& host, const std::string& dir) {
    return "volume " + name + "\n    type protocol/client\n    option remote-host " + host +
           "\n    option remote-subvolume " + dir + "\nend-volume\n";
}

std::string set_section(const std::string& name, const std::string& children) {
    return "volume " + name + "\n    type cluster/replicate\n    subvolumes " + children + "\nend-volume\n";
}

// Tops the file with a distribute translator over the given children and an io-stats translator
// named after the volume above it.
std::string dht_and_top(const std::string& volume, const std::string& children) {
    return "volume " + volume + "-dht\n    type cluster/distribute\n    subvolumes " + children +
           "\nend-volume\nvolume " + volume + "\n    type debug/io-stats\n    subvolumes " + volume +
           "-dht\nend-volume\n";
}

// Writes the client volume file of `volume` where glusterd keeps it.
void write_client_file(const std::string& volume, const std::string& text) {
    // mkdir's result is ignored, since the directory may already exist from an earlier write.
    const std::string dir = kDaemonDir + "/vols/" + volume;
    ::mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/trusted-" + volume + ".tcp-fuse.vol", std::ios::trunc) << text;
}

// One glfs_admin sees a volume grow by a set, then one brick replaced, then
// the file gone: each call maps the file as it is then. A volume whose name
// begins with the first one's keeps its own sections throughout.
TEST(DaemonFiles, VolumeMapFollowsTheFileFromCallToCall) {
    // zq-grow-x begins with zq-grow, so the maps of zq-grow must never take in zq-grow-x's
    // sections, and the reverse.
    PoolFakes fakes;
    const std::string one_set = client_section("zq-grow-client-0", "n1", "/b/0") +
                                client_section("zq-grow-client-1", "n2", "/b/1") +
                                set_section("zq-grow-replicate-0", "zq-grow-client-0 zq-grow-client-1");
    write_client_file("zq-grow", one_set + dht_and_top("zq-grow", "zq-grow-replicate-0"));
    write_client_file(
        "zq-grow-x", client_section("zq-grow-x-client-0", "n9", "/x") + dht_and_top("zq-grow-x", "zq-grow-x-client-0"));
    glfs_admin admin;
    glfs_volume other;
    // Mapped first so its translators are in admin.xlators before any zq-grow call; that they
    // survive is checked at the end.
    ASSERT_EQ(admin.extract_volume_map("zq-grow-x", other), 0);

    glfs_volume before;
    ASSERT_EQ(admin.extract_volume_map("zq-grow", before), 0);
    EXPECT_EQ(map_of(before), (SetMap{{"zq-grow-replicate-0", {"n1:/b/0", "n2:/b/1"}}}));

    // Extended by a second set.
    const std::string second_set = client_section("zq-grow-client-2", "n3", "/b/2") +
                                   client_section("zq-grow-client-3", "n1", "/b/3") +
                                   set_section("zq-grow-replicate-1", "zq-grow-client-2 zq-grow-client-3");
    write_client_file("zq-grow",
                      one_set + second_set + dht_and_top("zq-grow", "zq-grow-replicate-0 zq-grow-replicate-1"));
    glfs_volume extended;
    ASSERT_EQ(admin.extract_volume_map("zq-grow", extended), 0);
    EXPECT_EQ(map_of(extended), (SetMap{{"zq-grow-replicate-0", {"n1:/b/0", "n2:/b/1"}},
                                        {"zq-grow-replicate-1", {"n3:/b/2", "n1:/b/3"}}}));

    // A brick replaced: the same section name with another brick.
    write_client_file("zq-grow", client_section("zq-grow-client-0", "n4", "/b/new") +
                                     client_section("zq-grow-client-1", "n2", "/b/1") +
                                     set_section("zq-grow-replicate-0", "zq-grow-client-0 zq-grow-client-1") +
                                     second_set + dht_and_top("zq-grow", "zq-grow-replicate-0 zq-grow-replicate-1"));
    glfs_volume replaced;
    ASSERT_EQ(admin.extract_volume_map("zq-grow", replaced), 0);
    EXPECT_EQ(map_of(replaced), (SetMap{{"zq-grow-replicate-0", {"n4:/b/new", "n2:/b/1"}},
                                        {"zq-grow-replicate-1", {"n3:/b/2", "n1:/b/3"}}}));

    // Gone: no map from what an earlier call read.
    ASSERT_EQ(::unlink((kDaemonDir + "/vols/zq-grow/trusted-zq-grow.tcp-fuse.vol").c_str()), 0);
    glfs_volume gone;
    // With the file removed the call returns -1 and the record stays empty; nothing comes from
    // what earlier calls read.
    EXPECT_EQ(admin.extract_volume_map("zq-grow", gone), -1);
    EXPECT_TRUE(map_of(gone).empty());

    // The zq-grow calls left zq-grow-x's client entry and its remote-host option in admin.xlators.
    EXPECT_EQ(admin.xlators.at("zq-grow-x-client-0").options.at("remote-host"), "n9");
    glfs_volume other_again;
    ASSERT_EQ(admin.extract_volume_map("zq-grow-x", other_again), 0);
    EXPECT_EQ(map_of(other_again), (SetMap{{"zq-grow-x-client-0", {"n9:/x"}}}));
}

// A pure distribute volume: each child of the distribute translator is a
// client, a set of one brick; a client without its directory fails the map.
TEST(DaemonFiles, PureDistributeVolumeMapsOneBrickSets) {
    // Both children of the distribute translator are clients, so each becomes a set named after
    // itself with one brick.
    PoolFakes fakes;
    write_client_file("zq-dist", client_section("zq-dist-client-0", "n1", "/d/0") +
                                     client_section("zq-dist-client-1", "n2", "/d/1") +
                                     dht_and_top("zq-dist", "zq-dist-client-0 zq-dist-client-1"));
    glfs_admin admin;
    glfs_volume record;
    ASSERT_EQ(admin.extract_volume_map("zq-dist", record), 0);
    EXPECT_EQ(map_of(record), (SetMap{{"zq-dist-client-0", {"n1:/d/0"}}, {"zq-dist-client-1", {"n2:/d/1"}}}));

    // This client section has no remote-subvolume option, so its brick cannot be built and the
    // whole map fails.
    write_client_file("zq-dist-bad",
                      "volume zq-dist-bad-client-0\n    type protocol/client\n    option remote-host n1\nend-volume\n" +
                          dht_and_top("zq-dist-bad", "zq-dist-bad-client-0"));
    glfs_volume bad;
    EXPECT_EQ(admin.extract_volume_map("zq-dist-bad", bad), -1);
    EXPECT_TRUE(map_of(bad).empty());
    // The failure is logged at level -1 by extract_subvolbricks, naming the client.
    EXPECT_TRUE(admin_test::logged(fakes, "glfs_admin::extract_subvolbricks", -1,
                                   "Failed to extract brick information for client [zq-dist-bad-client-0]"));
}

// Sets mapped before a failure stay in the record.
TEST(DaemonFiles, SetsAddedBeforeAFailureStay) {
    PoolFakes fakes;
    // The distribute translator lists zq-half-missing, which has no section: the first set is
    // mapped, then the call fails on the second.
    write_client_file("zq-half", client_section("zq-half-client-0", "n1", "/h/0") +
                                     set_section("zq-half-replicate-0", "zq-half-client-0") +
                                     dht_and_top("zq-half", "zq-half-replicate-0 zq-half-missing"));
    glfs_admin admin;
    glfs_volume record;
    EXPECT_EQ(admin.extract_volume_map("zq-half", record), -1);
    // The set mapped before the failure stays in the record.
    EXPECT_EQ(map_of(record), (SetMap{{"zq-half-replicate-0", {"n1:/h/0"}}}));
    EXPECT_TRUE(admin_test::logged(fakes, "glfs_admin::extract_volume_map", -1,
                                   "Failed to extract bricks for subvolume [zq-half-missing]"));
}

}  // namespace
