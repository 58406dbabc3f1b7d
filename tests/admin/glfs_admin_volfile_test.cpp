// glfs_admin volume files: the parser, the sets under the distribute
// translator, their bricks, and the volume map, on the client volume files
// GlusterFS 10.3 wrote on the local pool and on small hand-made ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"

namespace {

using admin_test::logged;
using admin_test::PoolFakes;

using Strings = std::vector<std::string>;
using StringList = std::list<std::string>;

const char* const kParseTag = "glfs_admin::parse_volume_config_file";
const Strings kCapturedVolumes = {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"};

// Builds the name of a captured client volume file from a volume name, so "vrep" gives
// "vols_vrep_trusted-vrep.tcp-fuse.vol", and resolves it with gluster10::captured_file.
std::string client_file(const std::string& volume) {
    return gluster10::captured_file("vols_" + volume + "_trusted-" + volume + ".tcp-fuse.vol");
}

// A volume file written to the fakes' directory.
std::string write_volfile(PoolFakes& fakes, const std::string& name, const std::string& text) {
    const std::string path = fakes.dir.file(name);
    // Binary mode writes the text byte for byte, so the "\r\n" endings some cases rely on reach
    // the parser as written; the temporary stream is closed and flushed before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The sets and their bricks, as the map of a record.
std::vector<std::pair<std::string, Strings>> map_of(glfs_volume& record) {
    // Flattens the record into (set name, bricks) pairs in the order get_volume_map gives them, so
    // a whole map can be compared in one EXPECT_EQ.
    std::list<glfs_subvol> subvols;
    record.get_volume_map(subvols);
    std::vector<std::pair<std::string, Strings>> out;
    for (const auto& s : subvols)
        out.emplace_back(s.get_subvol_name(), Strings(s.get_bricks().begin(), s.get_bricks().end()));
    return out;
}

// ---- the captured volume files ------------------------------------------------

// Over the files of both releases: 11.1 writes the same translators.
TEST(VolumeFile, CapturedFilesGiveTheBrickOrderOfTheXml) {
    // Runs every capture set against every captured volume; the two SCOPED_TRACE tags name the
    // release and volume in any failure.
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        for (const std::string& volume : kCapturedVolumes) {
            SCOPED_TRACE(volume);
            PoolFakes fakes;
            glfs_admin admin;
            EXPECT_EQ(admin.parse_volume_config_file(
                          captures.captured_file("vols_" + volume + "_trusted-" + volume + ".tcp-fuse.vol")),
                      0);

            StringList sets;
            // The sets come back in file order; their bricks are appended set after set, so the
            // flat list matches the XML brick list only if both the sets and the bricks inside
            // each set keep the file's order.
            ASSERT_EQ(admin.extract_subvolumes(volume, sets), 0);
            Strings bricks;
            for (const std::string& set : sets) {
                StringList set_bricks;
                ASSERT_EQ(admin.extract_subvolbricks(set, set_bricks), 0) << set;
                bricks.insert(bricks.end(), set_bricks.begin(), set_bricks.end());
            }
            // The XML capture describes exactly one volume, hence the size check before xml[0] is
            // used.
            const auto xml = admin_test::parse_volume_xml(captures.capture("volume_info_" + volume + "_xml").out);
            ASSERT_EQ(xml.size(), 1u);
            if (volume == "vdist") {
                // A distribute volume's sets are its client translators: one
                // brick each (its replicaCount is 1).
                EXPECT_EQ(Strings(sets.begin(), sets.end()),
                          (Strings{"vdist-client-0", "vdist-client-1", "vdist-client-2"}));
            }
            // Bricks per set are the disperse count when it is nonzero, otherwise the replica
            // count; for vdistdisp, two sets of three bricks each must give a brick_count of 6.
            const unsigned int per_set = xml[0].disperse_count != 0 ? xml[0].disperse_count : xml[0].replica_count;
            EXPECT_EQ(sets.size() * per_set, xml[0].brick_count);
            EXPECT_EQ(bricks, xml[0].bricks);
        }
    }
}

TEST(VolumeFile, DistributedDisperseSetsInFileOrder) {
    PoolFakes fakes;
    glfs_admin admin;
    // The parse result is not checked here; the captured-files test already checks that it returns
    // 0.
    admin.parse_volume_config_file(client_file("vdistdisp"));
    StringList sets;
    ASSERT_EQ(admin.extract_subvolumes("vdistdisp", sets), 0);
    EXPECT_EQ(Strings(sets.begin(), sets.end()), (Strings{"vdistdisp-disperse-0", "vdistdisp-disperse-1"}));
    StringList bricks;
    ASSERT_EQ(admin.extract_subvolbricks("vdistdisp-disperse-1", bricks), 0);
    EXPECT_EQ(Strings(bricks.begin(), bricks.end()),
              (Strings{"node1:/ws/disk1/vdistdisp-2", "node2:/ws/disk1/vdistdisp-2", "node3:/ws/disk1/vdistdisp-2"}));
    // At level 2, each child of a set is logged as it is visited; client-3 appearing under
    // disperse-1 shows that the second set's bricks come from the clients listed in that section.
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_subvolbricks", 2,
                       "Processing subvolume [ vdistdisp-client-3 ] inside [vdistdisp-disperse-1]"));
}

// The parser keeps one xlator_info per section in admin.xlators, keyed by the section name, with
// its type, an option map and the list of child names.
TEST(VolumeFile, TranslatorRecordsOfACapturedFile) {
    PoolFakes fakes;
    glfs_admin admin;
    admin.parse_volume_config_file(client_file("vdistrep"));
    const xlator_info& client = admin.xlators.at("vdistrep-client-4");
    EXPECT_EQ(client.name, "vdistrep-client-4");
    EXPECT_EQ(client.type, "protocol/client");
    EXPECT_EQ(client.options.at("remote-host"), "node2");
    EXPECT_EQ(client.options.at("remote-subvolume"), "/ws/disk1/vdistrep-2");
    // Fourteen option lines in that section give fourteen entries, one per option line.
    EXPECT_EQ(client.options.size(), 14u);
    // A client section has no subvolumes line, so its child list stays empty.
    EXPECT_TRUE(client.subvolumes.empty());
    EXPECT_EQ(admin.xlators.at("vdistrep-dht").subvolumes,
              (StringList{"vdistrep-replicate-0", "vdistrep-replicate-1"}));
    // The file has fifteen sections, and each one became a record.
    EXPECT_EQ(admin.xlators.size(), 15u);
    EXPECT_TRUE(logged(fakes, kParseTag, 2, "Detected new xlator [vdistrep-client-0]"));
    EXPECT_TRUE(logged(fakes, kParseTag, 2, "Detected new <key,value> pair <remote-host,node1>"));
}

// ---- hand-made edge cases ------------------------------------------------------

const char* const kTwoSets =
    "# written by hand\n"
    "volume hv-client-0\n    type protocol/client\n    option remote-host n1\n"
    "    option remote-subvolume /b/0\nend-volume\n\n"
    "volume hv-client-1\n    type protocol/client\n    option remote-host n2\n"
    "    option remote-subvolume /b/1\nend-volume\n"
    "volume hv-client-2\n\ttype protocol/client\n\toption remote-host n1\n\toption remote-subvolume /b/2\nend-volume\n"
    "volume hv-client-3\n    type protocol/client\n    option remote-host n2\n    option remote-subvolume /b/3\r\n"
    "end-volume\r\n"
    "volume hv-replicate-0\n    type cluster/replicate\n    subvolumes hv-client-0 hv-client-1\nend-volume\n"
    "volume hv-replicate-1\n    type cluster/replicate\n    subvolumes hv-client-2 hv-client-3\nend-volume\n";

// Sets found under hv-dht, with their bricks, go into a glfs_volume record through add_subvol, as
// a caller building a volume map would do.
TEST(VolumeFile, ReplicaSetsUnderDistributeGiveHostColonDirectory) {
    PoolFakes fakes;
    const std::string path = write_volfile(fakes, "two.vol",
                                           std::string(kTwoSets) +
                                               "volume hv-dht\n    type cluster/distribute\n"
                                               "    subvolumes hv-replicate-0 hv-replicate-1\nend-volume\n");
    glfs_admin admin;
    admin.parse_volume_config_file(path);
    glfs_volume record;
    StringList sets;
    ASSERT_EQ(admin.extract_subvolumes("hv", sets), 0);
    for (const auto& set : sets) {
        StringList bricks;
        ASSERT_EQ(admin.extract_subvolbricks(set, bricks), 0);
        record.add_subvol(set, bricks);
    }
    // Each brick is remote-host, a colon, then remote-subvolume, so hv-client-0 gives "n1:/b/0";
    // hv-client-2's tab-indented lines and hv-client-3's "\r\n" endings still give "n1:/b/2" and
    // "n2:/b/3".
    EXPECT_EQ(map_of(record),
              (std::vector<std::pair<std::string, Strings>>{{"hv-replicate-0", {"n1:/b/0", "n2:/b/1"}},
                                                            {"hv-replicate-1", {"n1:/b/2", "n2:/b/3"}}}));
}

// A readdir-ahead section between the distribute section and a set is stepped through, and only
// its first child counts; "extra" has no section of its own and is neither taken nor treated as an
// error.
TEST(VolumeFile, ReaddirAheadBetweenDistributeAndSetsGivesItsFirstChild) {
    PoolFakes fakes;
    const std::string path = write_volfile(
        fakes, "rda.vol",
        std::string(kTwoSets) +
            "volume hv-readdir-ahead-0\n    type performance/readdir-ahead\n    subvolumes hv-replicate-0 extra\n"
            "end-volume\n"
            "volume hv-readdir-ahead-1\n    type performance/readdir-ahead\n    subvolumes hv-replicate-1\nend-volume\n"
            "volume hv-dht\n    type cluster/distribute\n    subvolumes hv-readdir-ahead-0 hv-readdir-ahead-1\n"
            "end-volume\n");
    glfs_admin admin;
    admin.parse_volume_config_file(path);
    StringList sets;
    ASSERT_EQ(admin.extract_subvolumes("hv", sets), 0);
    EXPECT_EQ(sets, (StringList{"hv-replicate-0", "hv-replicate-1"}));
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_subvolumes", 2,
                       "Found subvolume [hv-replicate-0] inside [hv-readdir-ahead-0] while parsing config file "
                       "information for volume [hv]"));
}

struct SubvolumeFailure {
    const char* name;
    // The children written on the subvolumes line of hv-dht.
    std::string dht_children;
    std::string extra;  // sections added to the file
    // The message expected at level -1 from extract_subvolumes.
    std::string message;
    Strings appended;  // entries appended before the failure
};

TEST(VolumeFile, SubvolumeFailuresAreLoggedMinusOne) {
    const char* const tail = "while parsing config file information for volume [hv]";
    // In the first case, hv-replicate-0 is listed directly and appended before the missing
    // hv-readdir-ahead-1 stops the walk, so a failure can leave earlier sets in the output list;
    // in the second case, the readdir-ahead section has no subvolumes line, so nothing is
    // appended.
    const std::vector<SubvolumeFailure> cases = {
        {"readdir-ahead section missing",
         "hv-replicate-0 hv-readdir-ahead-1",
         "",
         std::string("Failed to find child translator [hv-readdir-ahead-1] ") + tail,
         {"hv-replicate-0"}},
        {"readdir-ahead without children",
         "hv-readdir-ahead-0",
         "volume hv-readdir-ahead-0\n    type performance/readdir-ahead\nend-volume\n",
         std::string("Failed to find subvolumes inside [hv-readdir-ahead-0] ") + tail,
         {}},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        const std::string path = write_volfile(
            fakes, "f.vol",
            std::string(kTwoSets) + c.extra + "volume hv-dht\n    subvolumes " + c.dht_children + "\nend-volume\n");
        glfs_admin admin;
        admin.parse_volume_config_file(path);
        StringList sets;
        // Both kinds of failure return -1.
        EXPECT_EQ(admin.extract_subvolumes("hv", sets), -1) << c.name;
        EXPECT_EQ(Strings(sets.begin(), sets.end()), c.appended) << c.name;
        EXPECT_TRUE(logged(fakes, "glfs_admin::extract_subvolumes", -1, c.message)) << c.name;
    }
}

TEST(VolumeFile, BrickFailuresAreLoggedMinusOne) {
    PoolFakes fakes;
    const std::string path =
        write_volfile(fakes, "bad.vol",
                      "volume c-ok\n    option remote-host n1\n    option remote-subvolume /b/ok\nend-volume\n"
                      "volume c-nodir\n    option remote-host n2\nend-volume\n"
                      "volume c-nohost\n    option remote-subvolume /b/x\nend-volume\n"
                      "volume set-nodir\n    subvolumes c-ok c-nodir c-ok\nend-volume\n"
                      "volume set-missing\n    subvolumes c-ok c-gone\nend-volume\n");
    glfs_admin admin;
    admin.parse_volume_config_file(path);

    StringList bricks;
    // set-nodir lists c-ok, c-nodir, c-ok; the first child gives "n1:/b/ok", the second fails, and
    // the walk stops there, so the third child is never appended.
    EXPECT_EQ(admin.extract_subvolbricks("set-nodir", bricks), -1);
    EXPECT_EQ(bricks, StringList{"n1:/b/ok"});
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::extract_brick_info", -1, "Failed to find remote-subvolume among the options"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_subvolbricks", -1,
                       "Failed to extract brick information for client [c-nodir]"));

    bricks.clear();
    // Here c-gone is named as a child but has no section.
    EXPECT_EQ(admin.extract_subvolbricks("set-missing", bricks), -1);
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_subvolbricks", -1,
                       "Failed to find the client translators inside sub volume [set-missing] translator [c-gone]"));
    // set-gone has no section at all, so there are no children to walk.
    EXPECT_EQ(admin.extract_subvolbricks("set-gone", bricks), -1);
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::extract_subvolbricks", -1, "Failed to find the childs for sub volume [set-gone]"));

    std::string brick = "untouched";
    // extract_brick_info writes the host and the colon before it looks for the directory, so
    // c-nodir leaves "n2:" behind, while c-nohost fails on the host before the output is touched.
    EXPECT_EQ(admin.extract_brick_info(admin.xlators.at("c-nodir"), brick), -1);
    EXPECT_EQ(brick, "n2:");  // the host and the colon are set before the directory is looked up
    brick = "untouched";
    EXPECT_EQ(admin.extract_brick_info(admin.xlators.at("c-nohost"), brick), -1);
    EXPECT_EQ(brick, "untouched");
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_brick_info", -1, "Failed to find remote-host among the options"));
}

// Each line of this file exercises one parser rule: comment lines, extra words after a name or
// type, repeated or lone option keys, tab versus space separators, unknown statements, a repeated
// section name, and a section with no end-volume.
TEST(VolumeFile, LineRulesOfTheParser) {
    PoolFakes fakes;
    const std::string path =
        write_volfile(fakes, "rules.vol",
                      "#volume commented\n"
                      "volume  first \t ignored-word\n"
                      "    type cluster/x  more\n"
                      "    option key value with blanks\n"
                      "    option key second\n"
                      "    option\tlonely\n"  // a tab after option: not an option line
                      "    option only-key\n"
                      "    subvolumes a\tb  c\n"
                      "    unknown-statement here\n"
                      "end-volume trailing\n"
                      "volume first\n    type other/type\nend-volume\n"  // same name again: the first record stays
                      "volume unclosed\n    type never/stored\n");
    glfs_admin admin;
    EXPECT_EQ(admin.parse_volume_config_file(path), 0);

    // Only "first" is stored: the second "first" section leaves the earlier record in place, and
    // "unclosed" never reaches end-volume.
    ASSERT_EQ(admin.xlators.size(), 1u);
    const xlator_info& first = admin.xlators.at("first");
    EXPECT_EQ(first.type, "cluster/x");
    // Only the word after the key is kept, so "value with blanks" gives "value"; the later "key
    // second" does not replace it, and "only-key" gets an empty value.
    EXPECT_EQ(first.options, (std::map<std::string, std::string>{{"key", "value"}, {"only-key", ""}}));
    // Children are split on spaces only, so the tab stays inside "a\tb", and the double space adds
    // no empty entry.
    EXPECT_EQ(first.subvolumes, (StringList{"a\tb", "c"}));
    // The repeated key is still logged as detected, even though its value is not stored.
    EXPECT_TRUE(logged(fakes, kParseTag, 2, "Detected new <key,value> pair <key,second>"));
}

// A second parse on the same object adds new sections but does not overwrite existing ones; only a
// fresh object sees the rewritten remote-host.
TEST(VolumeFile, RecordsOfEarlierParsesStay) {
    PoolFakes fakes;
    const std::string path = write_volfile(fakes, "v.vol", "volume x\n    option remote-host old\nend-volume\n");
    glfs_admin admin;
    admin.parse_volume_config_file(path);
    write_volfile(fakes, "v.vol", "volume x\n    option remote-host new\nend-volume\nvolume y\nend-volume\n");
    admin.parse_volume_config_file(path);
    EXPECT_EQ(admin.xlators.at("x").options.at("remote-host"), "old");
    EXPECT_EQ(admin.xlators.count("y"), 1u);

    glfs_admin fresh;
    fresh.parse_volume_config_file(path);
    EXPECT_EQ(fresh.xlators.at("x").options.at("remote-host"), "new");
}

// A path that does not exist and a path that is a directory both return 0 and add no records.
TEST(VolumeFile, MissingFileReadsAsEmpty) {
    PoolFakes fakes;
    glfs_admin admin;
    EXPECT_EQ(admin.parse_volume_config_file(fakes.dir.file("none.vol")), 0);
    EXPECT_EQ(admin.parse_volume_config_file(fakes.dir.path()), 0);  // a directory
    EXPECT_TRUE(admin.xlators.empty());
}

// ---- the volume map and the identifier from the daemon's files -----------------

std::string daemon_dir(const std::string& volume) {
    // S_VAR_GLUSTERD_DIR is joined directly to "vols/", so it must end with a slash; the expected
    // log path in the next test shows the resulting layout.
    return std::string(S_VAR_GLUSTERD_DIR) + "vols/" + volume;
}

TEST(VolumeMap, MissingVolumeFileShowsAsMissingDistributeTranslator) {
    PoolFakes fakes;
    const std::string volume = "zq-no-such-volume";
    struct stat st;
    // The stat check makes sure the daemon has no directory for this volume, so its volume file
    // cannot be read.
    ASSERT_NE(::stat(daemon_dir(volume).c_str(), &st), 0);
    glfs_admin admin;
    glfs_volume record;
    // The volume file is missing and reads as empty, so no distribute section is found:
    // extract_subvolumes logs the failure, extract_volume_map logs the file path, and the record's
    // map stays empty.
    EXPECT_EQ(admin.extract_volume_map(volume, record), -1);
    EXPECT_TRUE(map_of(record).empty());
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::extract_subvolumes", -1,
               "Failed to find DHT translator while parsing config file information for volume [" + volume + "]"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_volume_map", -1,
                       "Failed to extract subvolumes for config file [/var/lib/glusterd/vols/" + volume + "/trusted-" +
                           volume + ".tcp-fuse.vol]"));
}

TEST(VolumeMap, AVolumeWhoseFileIsGoneHasNoMapEvenWhenParsedBefore) {
    // The map reads the volume's file afresh: sections an earlier parse on
    // the same object left in `xlators` do not answer for it. (That sets
    // found before a failure stay in the record is shown where the volume
    // file can be at its real path, glfs_admin_volfile_stest.)
    PoolFakes fakes;
    struct stat st;
    // If the host had a vdistrep volume, the map would be read from its real file and this test
    // would check nothing.
    ASSERT_NE(::stat(daemon_dir("vdistrep").c_str(), &st), 0) << "this test needs the host without that volume";
    glfs_admin admin;
    // Two captured files are parsed into the same object, so both volumes' sections sit in xlators
    // before the map is asked for.
    admin.parse_volume_config_file(client_file("vdistrep"));
    admin.parse_volume_config_file(client_file("vrep"));
    ASSERT_EQ(admin.xlators.count("vdistrep-dht"), 1u);
    glfs_volume record;
    EXPECT_EQ(admin.extract_volume_map("vdistrep", record), -1);
    EXPECT_TRUE(map_of(record).empty());
    EXPECT_TRUE(logged(fakes, "glfs_admin::extract_subvolumes", -1,
                       "Failed to find DHT translator while parsing config file information for volume [vdistrep]"));
    // Only that volume's sections went; another volume's stay.
    for (const auto& [name, section] : admin.xlators) EXPECT_FALSE(name.starts_with("vdistrep")) << name;
    // vrep's sections came from the second parse and survive the failed map of vdistrep.
    EXPECT_EQ(admin.xlators.count("vrep-dht"), 1u);
    EXPECT_EQ(admin.xlators.count("vrep-client-2"), 1u);
}

TEST(VolumeId, MissingInfoFileLeavesTheIdentifier) {
    PoolFakes fakes;
    glfs_admin admin;
    std::string id = "earlier";
    // A missing info file returns 0 and leaves the caller's identifier unchanged.
    EXPECT_EQ(admin.get_volume_id_from_config_file("zq-no-such-volume", id), 0);
    EXPECT_EQ(id, "earlier");
}

}  // namespace
