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

namespace {

using admin_test::PoolFakes;

using Strings = std::vector<std::string>;

const Strings kCapturedVolumes = {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"};
const std::string kDaemonDir = "/var/lib/glusterd";

void copy(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << admin_test::read_file(from);
}

class PrivateDaemonDir : public ::testing::Environment {
public:
    void SetUp() override {
        // Before any thread exists: a new mount namespace is per process.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ::mkdir(kDaemonDir.c_str(), 0755);
        ASSERT_EQ(::mount("tmpfs", kDaemonDir.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        ::mkdir((kDaemonDir + "/vols").c_str(), 0755);
        for (const std::string& v : kCapturedVolumes) {
            const std::string dir = kDaemonDir + "/vols/" + v;
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
            copy(admin_test::captured_file("vols_" + v + "_trusted-" + v + ".tcp-fuse.vol"),
                 dir + "/trusted-" + v + ".tcp-fuse.vol");
            copy(admin_test::captured_file("vols_" + v + "_info"), dir + "/info");
        }
    }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateDaemonDir);

admin_test::VolumeXml xml_of(const std::string& volume) {
    const auto xml = admin_test::parse_volume_xml(admin_test::captured("volume_info_" + volume + "_xml").out);
    EXPECT_EQ(xml.size(), 1u);
    return xml.empty() ? admin_test::VolumeXml{} : xml[0];
}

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
        if (volume == "vdist") {  // sets are the clients themselves: named, without bricks
            EXPECT_EQ(sets.size(), 3u);
            EXPECT_TRUE(bricks.empty());
            continue;
        }
        const unsigned int per_set = xml.disperse_count != 0 ? xml.disperse_count : xml.replica_count;
        ASSERT_NE(per_set, 0u);
        EXPECT_EQ(sets.size(), xml.brick_count / per_set);
        for (const auto& set : sets) EXPECT_EQ(set.get_bricks().size(), per_set) << set.get_subvol_name();
        EXPECT_EQ(bricks, xml.bricks);
    }
}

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

TEST(DaemonFiles, InfoFileWithoutIdentifierLeavesItAndOnlyTheFirstLineCounts) {
    const std::string dir = kDaemonDir + "/vols/zq-edge";
    ::mkdir(dir.c_str(), 0755);
    PoolFakes fakes;
    glfs_admin admin;

    std::ofstream(dir + "/info") << "type=2\ncount=3\n volume-id=indented\n";
    std::string id = "earlier";
    EXPECT_EQ(admin.get_volume_id_from_config_file("zq-edge", id), 0);
    EXPECT_EQ(id, "earlier");

    std::ofstream(dir + "/info") << "type=2\nvolume-id= first \nvolume-id=second\n";
    EXPECT_EQ(admin.get_volume_id_from_config_file("zq-edge", id), 0);
    EXPECT_EQ(id, "first");
}

}  // namespace
