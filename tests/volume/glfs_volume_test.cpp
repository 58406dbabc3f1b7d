// glfs_volume record: construction, copies, text conversions, validation,
// the brick-count descriptor and the dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "glfs_volume.h"
#include "support/zq_expect.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

// A volume of `type` holding `bricks` bricks on one host.
glfs_volume make_volume(glfs_volume_type type, unsigned int bricks) {
    // Built through the default constructor, which logs nothing, and typed afterwards, so no
    // factor is preset by type. Each brick gets host node1 and path /ws/bN, which the record keeps
    // as node1:/ws/bN. add_brick is called with its last flag false, unlike the integration test's
    // call that has it fill the brick's port and file system from this node.
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(type);
    for (unsigned int i = 0; i < bricks; ++i) {
        glfs_brick brick("node1", "/ws/b" + std::to_string(i));
        volume.add_brick(brick, false, false);
    }
    return volume;
}

// One row per volume type: the factors the three-argument constructor presets for that type and
// the type line it logs first.
struct CtorCase {
    glfs_volume_type type;
    unsigned int dispersion, redundancy, replication;
    // The distributed-disperse row has no type line, yet it still expects the id line and the
    // three factor lines.
    const char* first_line;  // nullptr: no type line
};

class VolumeConstructor : public ::testing::TestWithParam<CtorCase> {};

// The expected log is built in a fixed order (optional type line, id, dispersion, redundancy,
// replication) and compared whole, so an extra, missing or reordered constructor message fails.
// Filtering by the constructor's tag keeps lines from other methods out of the comparison.
TEST_P(VolumeConstructor, PresetsFactorsByTypeAndLogsThem) {
    const CtorCase& c = GetParam();
    // The fakes exist before the volume, so the constructor's log lines land in fakes.log.
    HostFakes fakes;
    glfs_volume volume("vol1", "id-1", c.type);
    EXPECT_EQ(volume.get_dispersion_factor(), c.dispersion);
    EXPECT_EQ(volume.get_redundancy_factor(), c.redundancy);
    EXPECT_EQ(volume.get_replication_factor(), c.replication);
    std::vector<std::string> expected;
    if (c.first_line) expected.push_back(c.first_line);
    expected.push_back("Volume ID [id-1]");
    expected.push_back("Dispersion factor [" + std::to_string(c.dispersion) + "]");
    expected.push_back("Redundancy factor [" + std::to_string(c.redundancy) + "]");
    expected.push_back("Replication factor [" + std::to_string(c.replication) + "]");
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::glfs_volume"), expected);
}

// Distribute presets no factor, and replicate presets replication 2. Disperse presets dispersion 3
// with redundancy 1, the smallest pair validate_params accepts for that type. Distributed-disperse
// presets none, leaving its factors to be set or decoded later.
INSTANTIATE_TEST_SUITE_P(
    Types, VolumeConstructor,
    ::testing::Values(CtorCase{GLFS_VOL_DISTRIBUTE, 0, 0, 0, "Creating new gluster distribute volume [vol1]"},
                      CtorCase{GLFS_VOL_REPLICATE, 0, 0, 2, "Creating new gluster replication volume [vol1]"},
                      CtorCase{GLFS_VOL_DISPERSE, 3, 1, 0, "Creating new gluster dispersion volume [vol1]"},
                      CtorCase{GLFS_VOL_DISTRIBUTED_DISPERSE, 0, 0, 0, nullptr}));

// A default-built volume writes no log line at construction and value-initializes its type, status
// and transport enums.
TEST(GlfsVolume, DefaultConstructionLogsNothingAndHoldsNothing) {
    HostFakes fakes;
    glfs_volume volume;
    EXPECT_TRUE(fakes.log.lines().empty());
    EXPECT_EQ(volume.get_vol_type(), glfs_volume_type{});
    EXPECT_EQ(volume.get_vol_status(), glfs_volume_status{});
    EXPECT_EQ(volume.get_transport_type(), glfs_transport_type{});
    // The out list is seeded with one brick and must come back empty, so get_brick_list replaces
    // the caller's contents instead of appending to them.
    std::list<glfs_brick> bricks{glfs_brick("x", "/y")};
    volume.get_brick_list(bricks);
    EXPECT_TRUE(bricks.empty());
    EXPECT_EQ(volume.get_num_bricks(), 0u);
    // get_num_bricks logs its answer at level 0 even for an unnamed, empty volume, which is why
    // the log is no longer empty at this point.
    EXPECT_TRUE(fakes.log.contains(0, "Volume [] number of bricks [0]"));
}

// Matching is exact and case sensitive: gluster's capitalized texts convert, while lowercase forms
// throw.
TEST(GlfsVolume, TextConversionsAcceptExactTextsOnly) {
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Distribute"), GLFS_VOL_DISTRIBUTE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Replicate"), GLFS_VOL_REPLICATE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Disperse"), GLFS_VOL_DISPERSE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Distributed-Disperse"), GLFS_VOL_DISTRIBUTED_DISPERSE);
    // GlusterFS 10 prints a replicate volume of several sets so, and a
    // volume created and never started as "Created".
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Distributed-Replicate"), GLFS_VOL_REPLICATE);
    // Two texts fold into an existing value: Distributed-Replicate becomes replicate, and Created
    // becomes stopped.
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_status("Started"), GLFS_VOL_STARTED);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_status("Stopped"), GLFS_VOL_STOPPED);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_status("Created"), GLFS_VOL_STOPPED);
    // Transport accepts a single word only; a combined list such as tcp,rdma is rejected below.
    EXPECT_EQ(glfs_volume::string_to_glfs_transport_type("tcp"), GLFS_TRANSPORT_TCP);
    EXPECT_EQ(glfs_volume::string_to_glfs_transport_type("rdma"), GLFS_TRANSPORT_RDMA);

    // Each row pairs a throwing call with the tag of the method that must throw and the exact
    // message, which embeds the rejected text as given.
    struct Bad {
        std::function<void()> call;
        const char* tag;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {[] { glfs_volume::string_to_glfs_volume_type("replicate"); }, "glfs_volume::string_to_glfs_volume_type",
         "Unknown volume type replicate"},
        {[] { glfs_volume::string_to_glfs_volume_type("distributed-replicate"); },
         "glfs_volume::string_to_glfs_volume_type", "Unknown volume type distributed-replicate"},
        {[] { glfs_volume::string_to_glfs_volume_status("created"); }, "glfs_volume::string_to_glfs_volume_status",
         "Unknown volume status created"},
        {[] { glfs_volume::string_to_glfs_transport_type("tcp,rdma"); }, "glfs_volume::string_to_glfs_transport_type",
         "Unknown transport typetcp,rdma"},
    };
    // Every rejection throws from its converting method, with the same last two arguments,
    // "glfs_volume" and -1, for all four texts.
    for (const auto& b : bad) {
        EXPECT_ZQ_THROW_FROM(b.call(), b.tag, b.message, "glfs_volume", -1);
    }
}

// A table row holds the factors set on a make_volume record of the given brick count and the
// messages validate_params must log, in order. An empty list means the volume is valid.
struct ValidateCase {
    glfs_volume_type type;
    unsigned int dispersion, redundancy, replication, bricks;
    std::vector<std::string> failures;  // logged lines, in order
};

class ValidateParams : public ::testing::TestWithParam<ValidateCase> {};

// validate_params does not stop at the first failed check. One disperse row below expects three
// messages from a single call, so every check of the type runs and each failure is logged.
TEST_P(ValidateParams, RunsEveryCheckOfTheType) {
    const ValidateCase& c = GetParam();
    HostFakes fakes;
    glfs_volume volume = make_volume(c.type, c.bricks);
    // The factors are set after the bricks are added, so the checks see this row's values together
    // with the brick count make_volume built.
    volume.set_dispersion_factor(c.dispersion);
    volume.set_redundancy_factor(c.redundancy);
    volume.set_replication_factor(c.replication);
    // The return value is true exactly when no failure line is expected.
    EXPECT_EQ(volume.validate_params(), c.failures.empty());
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::validate_params"), c.failures);
}

// Replicate needs 2 <= replication <= bricks. Disperse and distributed-disperse need dispersion >=
// 3, redundancy >= 1, redundancy <= dispersion / 2 in integer division, and dispersion <= bricks,
// checked and logged in that order. With dispersion 6 the half is 3, so redundancy 3 passes and 4
// fails. With dispersion 5 the half is 5 / 2 = 2, so redundancy 3 fails. Distribute has no checks
// and passes even with no bricks.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateParams,
    ::testing::Values(
        ValidateCase{GLFS_VOL_REPLICATE, 0, 0, 3, 3, {}},
        ValidateCase{GLFS_VOL_REPLICATE,
                     0,
                     0,
                     1,
                     3,
                     {"Volume [vol1] replication factor [1] cannot be less than minimum value [2]"}},
        ValidateCase{GLFS_VOL_REPLICATE,
                     0,
                     0,
                     4,
                     3,
                     {"Volume [vol1] replication factor [4] cannot be greater than number of bricks [3]"}},
        ValidateCase{GLFS_VOL_DISPERSE, 6, 3, 0, 6, {}},
        ValidateCase{GLFS_VOL_DISPERSE,
                     6,
                     4,
                     0,
                     6,
                     {"Volume [vol1] redundancy factor [4] cannot be greater than half of dispersion factor [6]"}},
        ValidateCase{GLFS_VOL_DISPERSE,
                     5,
                     3,
                     0,
                     5,
                     {"Volume [vol1] redundancy factor [3] cannot be greater than half of dispersion factor [5]"}},
        // 0 is not greater than 2 / 2, so the halving check passes here.
        ValidateCase{GLFS_VOL_DISPERSE,
                     2,
                     0,
                     0,
                     1,
                     {"Volume [vol1] dispersion factor [2] cannot be less than minimum value [3]",
                      "Volume [vol1] redundancy factor [0] cannot be less than minimum value [1]",
                      "Volume [vol1] dispersion factor [2] cannot be greater than number of bricks [1]"}},
        // Distributed-disperse is created as disperse, so it is checked the same.
        ValidateCase{GLFS_VOL_DISTRIBUTED_DISPERSE, 6, 2, 0, 12, {}},
        ValidateCase{GLFS_VOL_DISTRIBUTED_DISPERSE,
                     6,
                     2,
                     0,
                     4,
                     {"Volume [vol1] dispersion factor [6] cannot be greater than number of bricks [4]"}},
        ValidateCase{GLFS_VOL_DISTRIBUTE, 0, 0, 0, 0, {}}));

// validate_params reads the brick count through get_num_bricks, which logs under its own tag.
// Exactly one such line means the count is taken once per validation.
TEST(GlfsVolume, ValidateLogsTheBrickCountFirst) {
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_REPLICATE, 2);
    volume.set_replication_factor(2);
    EXPECT_TRUE(volume.validate_params());
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::get_num_bricks"),
              std::vector<std::string>{"Volume [vol1] number of bricks [2]"});
}

// Each row holds a descriptor as gluster prints it under Number of Bricks, the four factors
// expected afterwards, and the message thrown, if any.
struct FactorCase {
    glfs_volume_type type;
    const char* desc;
    unsigned int distribution, dispersion, redundancy, replication;
    const char* error;  // nullptr: succeeds
};

class ExtractVolumeFactors : public ::testing::TestWithParam<FactorCase> {};

TEST_P(ExtractVolumeFactors, DecodesDescriptor) {
    const FactorCase& c = GetParam();
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(c.type);
    volume.set_replication_factor(7);  // must survive a disperse decode
    volume.set_brick_count_desc(c.desc);
    // On failure, extract_volume_factors both throws and logs at level 0 the same message followed
    // by the descriptor in brackets, for example Failed to detect delimiter {)} in the supplied
    // string [1 x (4 + 2 = 6].
    if (c.error) {
        EXPECT_ZQ_THROW_FROM(volume.extract_volume_factors(), "glfs_volume::extract_volume_factors", c.error,
                             "glfs_volume", -1);
        EXPECT_TRUE(fakes.log.contains(0, std::string(c.error) + " in the supplied string [" + c.desc + "]"));
    } else {
        EXPECT_EQ(volume.extract_volume_factors(), 0);
    }
    // The factors are checked on failure too, so the values a partial decode leaves behind are
    // part of what the table pins.
    EXPECT_EQ(volume.get_distribution_factor(), c.distribution);
    EXPECT_EQ(volume.get_dispersion_factor(), c.dispersion);
    EXPECT_EQ(volume.get_redundancy_factor(), c.redundancy);
    EXPECT_EQ(volume.get_replication_factor(), c.replication);
}

// The count before x is the distribution factor. For disperse, the number between ( and + is first
// stored as dispersion; the number between + and ) then becomes the redundancy and is added to the
// dispersion. So 2 x (8 + 4) = 24 gives distribution 2, dispersion 8 + 4 = 12 and redundancy 4,
// which is why 1 x (4 + 2 = 6 stops with dispersion still 4. For replicate, the count between x
// and = is the replication factor, and a parenthesized set sums to it: 2 x (2 + 1) = 6 gives
// replication 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractVolumeFactors,
    ::testing::Values(FactorCase{GLFS_VOL_DISPERSE, "1 x (4 + 2) = 6", 1, 6, 2, 7, nullptr},
                      FactorCase{GLFS_VOL_DISPERSE, "2 x (8 + 4) = 24", 2, 12, 4, 7, nullptr},
                      FactorCase{GLFS_VOL_DISTRIBUTED_DISPERSE, "3 x (2 + 1) = 9", 3, 3, 1, 7, nullptr},
                      // Replicate: the set count too ("Distributed-Replicate"
                      // reads as replicate); an arbiter set counts all its bricks.
                      FactorCase{GLFS_VOL_REPLICATE, "1 x 3 = 3", 1, 0, 0, 3, nullptr},
                      FactorCase{GLFS_VOL_REPLICATE, "2 x 2 = 4", 2, 0, 0, 2, nullptr},
                      FactorCase{GLFS_VOL_REPLICATE, "1 x (2 + 1) = 3", 1, 0, 0, 3, nullptr},
                      FactorCase{GLFS_VOL_REPLICATE, "2 x (2 + 1) = 6", 2, 0, 0, 3, nullptr},
                      FactorCase{GLFS_VOL_REPLICATE, "1 x (2 1) = 3", 1, 0, 0, 7, "Failed to detect delimiter {+}"},
                      FactorCase{GLFS_VOL_REPLICATE, "1 x (2 + 1 = 3", 1, 0, 0, 7, "Failed to detect delimiter {)}"},
                      // A distribute volume's descriptor is never read.
                      FactorCase{GLFS_VOL_DISTRIBUTE, "garbage", 0, 0, 0, 7, nullptr},
                      FactorCase{glfs_volume_type{}, "1 x 3 = 3", 0, 0, 0, 7, nullptr},
                      // Factors decoded before the missing delimiter keep their values.
                      FactorCase{GLFS_VOL_DISPERSE, "6", 6, 0, 0, 7, "Failed to detect delimiter {(}"},
                      FactorCase{GLFS_VOL_DISPERSE, "1 x (4 2) = 6", 1, 0, 0, 7, "Failed to detect delimiter {+}"},
                      FactorCase{GLFS_VOL_DISPERSE, "1 x (4 + 2 = 6", 1, 4, 0, 7, "Failed to detect delimiter {)}"},
                      FactorCase{GLFS_VOL_REPLICATE, "3 = 3", 3, 0, 0, 7, "Failed to detect delimiter {x}"},
                      FactorCase{GLFS_VOL_REPLICATE, "1 x 3", 1, 0, 0, 7, "Failed to detect delimiter {=}"},
                      // Delimiters out of order read nothing past the text.
                      FactorCase{GLFS_VOL_DISPERSE, "1 ) + ( 2", 1, 0, 0, 7, nullptr}));

// With the registry debug level at 2, the disperse decode logs three lines. The first holds the
// whole descriptor with the distribution, the second the text between ( and + with the data count,
// and the third the text between + and ) with the redundancy. The sliced texts keep their spaces,
// [4 ] and [ 2], and still parse as numbers.
TEST(GlfsVolume, DisperseDecodeLogsEachStep) {
    HostFakes fakes;
    fakes.registry->set("Spoolward", "nGlusterFSDebugLevel", "2");
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(GLFS_VOL_DISPERSE);
    volume.set_brick_count_desc("2 x (4 + 2) = 12");
    volume.extract_volume_factors();
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::extract_volume_factors"),
              (std::vector<std::string>{
                  "Volume [vol1] dispersion desc [2 x (4 + 2) = 12] distribution factor [2]",
                  "Volume [vol1] dispersion desc [4 ] dispersion factor [4]",
                  "Volume [vol1] dispersion desc [ 2] redundancy factor [2]",
              }));
    // Each step line is logged at level 2, so all three are debug lines.
    for (const auto& l : fakes.log.lines_with_tag("glfs_volume::extract_volume_factors")) EXPECT_EQ(l.level, 2);
}

// The replicate decode logs its slice, the text between x and =, at level 0, with no registry
// setting made.
TEST(GlfsVolume, ReplicateDecodeLogsAtLevelZero) {
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(GLFS_VOL_REPLICATE);
    volume.set_brick_count_desc("1 x 3 = 3");
    volume.extract_volume_factors();
    EXPECT_TRUE(fakes.log.contains(0, "Volume [vol1] replication desc [ 3 ] replication factor [3]"));
}

// Copy construction and assignment must both carry every value set here: id, status, transport,
// decoded factors, bricks and the subvolume map.
TEST(GlfsVolume, CopyAndAssignmentCarryTheRecord) {
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_DISPERSE, 3);
    volume.set_vol_id("id-9");
    volume.set_vol_status(GLFS_VOL_STARTED);
    volume.set_transport_type(GLFS_TRANSPORT_TCP);
    volume.set_brick_count_desc("1 x (2 + 1) = 3");
    // Decoding 1 x (2 + 1) = 3 gives distribution 1, dispersion 2 + 1 = 3 and redundancy 1, the
    // values checked in each copy below.
    volume.extract_volume_factors();
    std::list<std::string> set{"node1:/ws/b0", "node1:/ws/b1"};
    // add_subvol stores a named set of brick texts, and get_volume_map returns it with the bricks
    // in the order given.
    volume.add_subvol("vol1-disperse-0", set);
    // Give the source a block-device manager; the copies must not share it
    // (a shared one would be deleted twice).
    volume.to_blkdev("/");

    glfs_volume copy(volume);
    glfs_volume assigned;
    // assigned already owns a manager before the assignment, so the assignment has to deal with a
    // target that holds one.
    assigned.to_blkdev("/");
    assigned = volume;
    // The same checks run on both the copy and the assigned target.
    for (glfs_volume* v : {&copy, &assigned}) {
        EXPECT_EQ(v->get_vol_name(), "vol1");
        EXPECT_EQ(v->get_vol_id(), "id-9");
        EXPECT_EQ(v->get_vol_type(), GLFS_VOL_DISPERSE);
        EXPECT_EQ(v->get_vol_status(), GLFS_VOL_STARTED);
        EXPECT_EQ(v->get_transport_type(), GLFS_TRANSPORT_TCP);
        EXPECT_EQ(v->get_dispersion_factor(), 3u);
        EXPECT_EQ(v->get_redundancy_factor(), 1u);
        EXPECT_EQ(v->get_distribution_factor(), 1u);
        EXPECT_EQ(v->get_brick_count_desc(), "1 x (2 + 1) = 3");
        EXPECT_EQ(v->get_num_bricks(), 3u);
        std::list<glfs_brick> bricks;
        v->get_brick_list(bricks);
        ASSERT_EQ(bricks.size(), 3u);
        EXPECT_EQ(bricks.back().get_brick_path(), "node1:/ws/b2");
        std::list<glfs_subvol> map;
        v->get_volume_map(map);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.front().get_bricks(), set);
        // Each object allocates and owns its own manager.
        EXPECT_NO_THROW(v->to_blkdev("/"));
    }
    assigned = assigned;  // self-assignment keeps the record
    EXPECT_EQ(assigned.get_vol_id(), "id-9");
}

// Every field a volume shows, one "name value" text per field, so that two
// volumes compare field by field.
std::vector<std::string> fields_of(glfs_volume& v) {
    // Enums and numbers print as decimal text. get_brick_port is asked for the bare path /ws/b1,
    // without a host part.
    std::vector<std::string> fields = {
        "name " + v.get_vol_name(),
        "id " + v.get_vol_id(),
        "type " + std::to_string(v.get_vol_type()),
        "status " + std::to_string(v.get_vol_status()),
        "transport " + std::to_string(v.get_transport_type()),
        "dispersion " + std::to_string(v.get_dispersion_factor()),
        "redundancy " + std::to_string(v.get_redundancy_factor()),
        "replication " + std::to_string(v.get_replication_factor()),
        "distribution " + std::to_string(v.get_distribution_factor()),
        "count desc " + v.get_brick_count_desc(),
        "state " + std::to_string(v.get_vol_state()),
        "bricks " + std::to_string(v.get_num_bricks()),
        "port of /ws/b1 " + std::to_string(v.get_brick_port("/ws/b1")),
    };
    std::list<glfs_brick> bricks;
    v.get_brick_list(bricks);
    // Each brick becomes one space-joined line. Empty text fields still add their separator, so a
    // brick with no details ends in three blanks.
    for (const glfs_brick& b : bricks)
        fields.push_back("brick " + b.get_brick_path() + " " + std::to_string(b.get_state()) + " " +
                         std::to_string(b.get_port_num()) + " " + std::to_string(b.get_is_online()) + " " +
                         std::to_string(b.get_pid()) + " " + b.get_file_system() + " " + b.get_blk_dev() + " " +
                         b.get_mount_options());
    // Subvolumes follow the bricks, each given as its name and then its brick texts.
    std::list<glfs_subvol> subvols;
    v.get_volume_map(subvols);
    for (const glfs_subvol& sv : subvols) {
        std::string text = "subvol " + sv.get_subvol_name();
        for (const std::string& b : sv.get_bricks()) text += " " + b;
        fields.push_back(text);
    }
    return fields;
}

TEST(GlfsVolume, CopiesCarryEveryField) {
    HostFakes fakes;
    const char* const ps = "ps -ww -C glusterfsd -o uid=,pid=,args=";
    // The fake runner answers the exact daemon-listing command with a single glusterfsd line: uid
    // 0, pid 7, brick /ws/b1 on port 49152.
    fakes.runner.on_exact(ps,
                          ScriptedResponse{0, "    0       7 glusterfsd --brick-name /ws/b1 --brick-port 49152\n", ""});
    // Every field set to something other than its default, through the
    // public interface (the volume state has no setter and stays 0).
    glfs_volume source("vol1", "id-7", GLFS_VOL_DISTRIBUTED_DISPERSE);
    source.set_vol_status(GLFS_VOL_STARTED);
    source.set_transport_type(GLFS_TRANSPORT_RDMA);
    source.set_brick_count_desc("2 x (4 + 2) = 12");
    // extract_volume_factors runs before set_replication_factor, so replication ends at 5.
    // Distribution 2, dispersion 6 and redundancy 2 come from decoding 2 x (4 + 2) = 12.
    source.extract_volume_factors();
    source.set_replication_factor(5);
    // The first brick carries every detail. The second, built from a single host:path text, keeps
    // its defaults, which is why its line ends in zeros and blanks.
    glfs_brick first("node1", "/ws/b1");
    first.set_port_num(49152);
    first.set_is_online(true);
    first.set_file_system("xfs");
    first.set_blk_dev("loop3");
    first.set_mount_options("rw,noatime");
    source.add_brick(first, false, false);
    glfs_brick second("node2:/ws/b2");
    source.add_brick(second, false, false);
    // The reported count is set to 9 although only two bricks are held, so the count is stored
    // apart from the list, and the copies must carry it as stored.
    source.set_num_bricks(9);
    std::list<std::string> set{"node1:/ws/b1", "node2:/ws/b2"};
    source.add_subvol("vol1-disperse-0", set);
    // The expected brick lines still show pid 0 after this scan, so the scan does not write the
    // daemon's pid into the brick records.
    ASSERT_EQ(source.detect_brick_daemons(), 0);
    const std::vector<std::string> expected = fields_of(source);
    // Both bricks show state 1 although no state was set on either.
    EXPECT_EQ(expected, (std::vector<std::string>{
                            "name vol1",
                            "id id-7",
                            "type 4",
                            "status 1",
                            "transport 2",
                            "dispersion 6",
                            "redundancy 2",
                            "replication 5",
                            "distribution 2",
                            "count desc 2 x (4 + 2) = 12",
                            "state 0",
                            "bricks 9",
                            "port of /ws/b1 49152",
                            "brick node1:/ws/b1 1 49152 1 0 xfs loop3 rw,noatime",
                            "brick node2:/ws/b2 1 0 0 0   ",
                            "subvol vol1-disperse-0 node1:/ws/b1 node2:/ws/b2",
                        }));

    glfs_volume copy(source);
    // The target starts as a different replicate volume, so every field must be overwritten, not
    // merged.
    glfs_volume assigned("other", "id-0", GLFS_VOL_REPLICATE);
    assigned = source;
    EXPECT_EQ(fields_of(copy), expected);
    EXPECT_EQ(fields_of(assigned), expected);
    // The daemon scan counts as done in the copies too.
    EXPECT_EQ(copy.detect_brick_daemons(), 0);
    EXPECT_EQ(assigned.detect_brick_daemons(), 0);
    // The runner saw the ps command only once, from the source's scan; neither copy ran it again.
    EXPECT_EQ(fakes.runner.commands(), std::vector<std::string>{ps});
}

// A sysfs tree holding one empty block device `name`.
std::string sysfs_with(const HostFakes& fakes, const std::string& root, const std::string& name) {
    // The function writes dev, size and ro attribute files under root/block/name and returns the
    // root, which the fake sysfs table is pointed at. Each call uses a fresh root, so switching
    // roots changes what a new enumeration finds.
    const std::string dir = fakes.dir.file(root) + "/block/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/dev") << "250:9\n";
    std::ofstream(dir + "/size") << "0\n";
    std::ofstream(dir + "/ro") << "0\n";
    return fakes.dir.file(root);
}

TEST(GlfsVolume, CopiesNeverShareTheBlockDeviceManager) {
    HostFakes fakes;
    fakes.tables.mount_info = fakes.dir.file("mountinfo");
    // The mount table is empty, so no device is mounted.
    std::ofstream(fakes.tables.mount_info) << "";
    fakes.tables.sysfs = sysfs_with(fakes, "first", "zqfirst0");
    glfs_volume source = make_volume(GLFS_VOL_DISTRIBUTE, 1);
    // parse_blkdev makes the source's manager enumerate now, while sysfs holds only zqfirst0.
    ASSERT_EQ(source.parse_blkdev(), 0);
    glfs_volume assigned;
    // assigned also enumerates under first. It must not keep that manager after the assignment,
    // since it later sees zqsecond0 and not zqfirst0.
    ASSERT_EQ(assigned.parse_blkdev(), 0);
    glfs_volume copy(source);
    assigned = source;

    // A manager lists the devices of its first enumeration; the copies
    // make theirs now, so they see the devices of today.
    fakes.tables.sysfs = sysfs_with(fakes, "second", "zqsecond0");
    zqpx_blkdev record;
    EXPECT_EQ(source.get_blkdev("zqfirst0", record), 0);
    EXPECT_NE(source.get_blkdev("zqsecond0", record), 0);
    for (glfs_volume* v : {&copy, &assigned}) {
        // Neither copy inherited the source's device list; each lists only the device present at
        // its own first lookup.
        EXPECT_NE(v->get_blkdev("zqfirst0", record), 0);
        EXPECT_EQ(v->get_blkdev("zqsecond0", record), 0);
    }

    // Assigning a volume to itself keeps its manager.
    fakes.tables.sysfs = sysfs_with(fakes, "third", "zqthird0");
    assigned = assigned;
    // Self-assignment kept the manager that enumerated under second, so the device added under
    // third stays unseen.
    EXPECT_EQ(assigned.get_blkdev("zqsecond0", record), 0);
    EXPECT_NE(assigned.get_blkdev("zqthird0", record), 0);
}

// The record is dumped under log_info in a fixed order: separator, name, id, type in capitals, the
// type's factors, transport, status, brick count and state. Each brick is then logged under
// another tag. Decoding 2 x (4 + 2) = 12 yields distribution 2, and dispersion and redundancy
// agree with the values set before.
TEST(GlfsVolume, LogInfoDumpsRecordThenBricks) {
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_DISTRIBUTED_DISPERSE, 1);
    volume.set_vol_id("id-2");
    volume.set_dispersion_factor(6);
    volume.set_redundancy_factor(2);
    volume.set_brick_count_desc("2 x (4 + 2) = 12");
    volume.extract_volume_factors();
    volume.set_transport_type(GLFS_TRANSPORT_RDMA);
    volume.set_vol_status(GLFS_VOL_STOPPED);
    volume.log_info();
    EXPECT_EQ(
        fakes.log.messages_with_tag("glfs_volume::log_info"),
        (std::vector<std::string>{"##########################################", "Volume: [vol1]", "Volume ID: [id-2]",
                                  "Volume Type: DISTRIBUTED DISPERSE", "Dispersion Factor: 6", "Redundancy Factor: 2",
                                  "Distribution Factor: 2", "Transport Type: rdma", "Status: Stopped", "Brick count: 1",
                                  "Volume State: 0"}));
    // A brick's line shows its path without the host part, /ws/b0.
    EXPECT_TRUE(fakes.log.contains(0, "Mount path [/ws/b0]"));
}

// Type, factor, transport and status lines are skipped while unset. Name, id, brick count and
// state always print, even when empty or zero.
TEST(GlfsVolume, LogInfoSkipsUnsetValues) {
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("v");
    volume.log_info();
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::log_info"),
              (std::vector<std::string>{"##########################################", "Volume: [v]", "Volume ID: []",
                                        "Brick count: 0", "Volume State: 0"}));
}

// Each row gives a type, transport and status for display_info and the exact text it must write to
// stdout.
struct DisplayCase {
    glfs_volume_type type;
    glfs_transport_type transport;
    glfs_volume_status status;
    const char* expected;
};

class DisplayInfo : public ::testing::TestWithParam<DisplayCase> {};

// All three factors are set in every row, so each expected text shows which factors that type
// prints.
TEST_P(DisplayInfo, PrintsTypeFactorsTransportStatus) {
    const DisplayCase& c = GetParam();
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_id("id");
    volume.set_vol_type(c.type);
    volume.set_transport_type(c.transport);
    volume.set_vol_status(c.status);
    volume.set_dispersion_factor(6);
    volume.set_redundancy_factor(2);
    volume.set_replication_factor(3);
    ::testing::internal::CaptureStdout();
    // display_info writes to stdout, not to the log, so stdout is captured around the call.
    volume.display_info();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
}

// Distribute prints no factor, and replicate prints only the replication factor. Disperse and
// distributed-disperse print dispersion, redundancy and distribution; distribution reads 0 because
// no descriptor was decoded. Unset transport and status print no lines, as the disperse row shows.
// Status prints in lowercase, unlike in log_info, and the distributed-disperse type line uses a
// space, not a tab, after its label.
INSTANTIATE_TEST_SUITE_P(
    Types, DisplayInfo,
    ::testing::Values(DisplayCase{GLFS_VOL_DISTRIBUTE, GLFS_TRANSPORT_TCP, GLFS_VOL_STARTED,
                                  "\tVolume:\tvol1\n\t\tVolume Id:\tid\n\t\tVolume Type:\tDistribute\n"
                                  "\t\tTransport Type:\ttcp\n\t\tStatus:\tstarted\n"},
                      DisplayCase{GLFS_VOL_REPLICATE, GLFS_TRANSPORT_RDMA, GLFS_VOL_STOPPED,
                                  "\tVolume:\tvol1\n\t\tVolume Id:\tid\n\t\tVolume Type:\tReplicate\n"
                                  "\t\tReplication factor:\t3\n\t\tTransport Type:\trdma\n\t\tStatus:\tstopped\n"},
                      DisplayCase{
                          GLFS_VOL_DISPERSE, glfs_transport_type{}, glfs_volume_status{},
                          "\tVolume:\tvol1\n\t\tVolume Id:\tid\n\t\tVolume Type:\tDisperse\n"
                          "\t\tDispersion factor:\t6\n\t\tRedundancy factor:\t2\n\t\tDistribution factor:\t0\n"},
                      DisplayCase{GLFS_VOL_DISTRIBUTED_DISPERSE, GLFS_TRANSPORT_TCP, GLFS_VOL_STARTED,
                                  "\tVolume:\tvol1\n\t\tVolume Id:\tid\n\t\tVolume Type: DISTRIBUTED DISPERSE\n"
                                  "\t\tDispersion factor:\t6\n\t\tRedundancy factor:\t2\n\t\tDistribution factor:\t0\n"
                                  "\t\tTransport Type:\ttcp\n\t\tStatus:\tstarted\n"}));

}  // namespace
