// glfs_volume record: construction, copies, text conversions, validation,
// the brick-count descriptor and the dumps.
#include <gtest/gtest.h>

#include <functional>

#include "glfs_volume.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::HostFakes;

// A volume of `type` holding `bricks` bricks on one host.
glfs_volume make_volume(glfs_volume_type type, unsigned int bricks) {
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(type);
    for (unsigned int i = 0; i < bricks; ++i) {
        glfs_brick brick("node1", "/ws/b" + std::to_string(i));
        volume.add_brick(brick, false, false);
    }
    return volume;
}

struct CtorCase {
    glfs_volume_type type;
    unsigned int dispersion, redundancy, replication;
    const char* first_line;  // nullptr: no type line
};

class VolumeConstructor : public ::testing::TestWithParam<CtorCase> {};

TEST_P(VolumeConstructor, PresetsFactorsByTypeAndLogsThem) {
    const CtorCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    Types, VolumeConstructor,
    ::testing::Values(CtorCase{GLFS_VOL_DISTRIBUTE, 0, 0, 0, "Creating new gluster distribute volume [vol1]"},
                      CtorCase{GLFS_VOL_REPLICATE, 0, 0, 2, "Creating new gluster replication volume [vol1]"},
                      CtorCase{GLFS_VOL_DISPERSE, 3, 1, 0, "Creating new gluster dispersion volume [vol1]"},
                      CtorCase{GLFS_VOL_DISTRIBUTED_DISPERSE, 0, 0, 0, nullptr}));

TEST(GlfsVolume, DefaultConstructionLogsNothingAndHoldsNothing) {
    HostFakes fakes;
    glfs_volume volume;
    EXPECT_TRUE(fakes.log.lines().empty());
    EXPECT_EQ(volume.get_vol_type(), glfs_volume_type{});
    EXPECT_EQ(volume.get_vol_status(), glfs_volume_status{});
    EXPECT_EQ(volume.get_transport_type(), glfs_transport_type{});
    std::list<glfs_brick> bricks{glfs_brick("x", "/y")};
    volume.get_brick_list(bricks);
    EXPECT_TRUE(bricks.empty());
    EXPECT_EQ(volume.get_num_bricks(), 0u);
    EXPECT_TRUE(fakes.log.contains(0, "Volume [] number of bricks [0]"));
}

TEST(GlfsVolume, TextConversionsAcceptExactTextsOnly) {
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Distribute"), GLFS_VOL_DISTRIBUTE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Replicate"), GLFS_VOL_REPLICATE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Disperse"), GLFS_VOL_DISPERSE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_type("Distributed-Disperse"), GLFS_VOL_DISTRIBUTED_DISPERSE);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_status("Started"), GLFS_VOL_STARTED);
    EXPECT_EQ(glfs_volume::string_to_glfs_volume_status("Stopped"), GLFS_VOL_STOPPED);
    EXPECT_EQ(glfs_volume::string_to_glfs_transport_type("tcp"), GLFS_TRANSPORT_TCP);
    EXPECT_EQ(glfs_volume::string_to_glfs_transport_type("rdma"), GLFS_TRANSPORT_RDMA);

    struct Bad {
        std::function<void()> call;
        const char* tag;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {[] { glfs_volume::string_to_glfs_volume_type("replicate"); }, "glfs_volume::string_to_glfs_volume_type",
         "Unknown volume type replicate"},
        {[] { glfs_volume::string_to_glfs_volume_type("Distributed-Replicate"); },
         "glfs_volume::string_to_glfs_volume_type", "Unknown volume type Distributed-Replicate"},
        {[] { glfs_volume::string_to_glfs_volume_status("Created"); }, "glfs_volume::string_to_glfs_volume_status",
         "Unknown volume status Created"},
        {[] { glfs_volume::string_to_glfs_transport_type("tcp,rdma"); }, "glfs_volume::string_to_glfs_transport_type",
         "Unknown transport typetcp,rdma"},
    };
    for (const auto& b : bad) {
        try {
            b.call();
            ADD_FAILURE() << "no exception for " << b.message;
        } catch (const ZqException& e) {
            EXPECT_EQ(e.getTag(), b.tag);
            EXPECT_EQ(e.getMessage(), b.message);
            EXPECT_EQ(e.getSourceFile(), "glfs_volume");
        }
    }
}

struct ValidateCase {
    glfs_volume_type type;
    unsigned int dispersion, redundancy, replication, bricks;
    std::vector<std::string> failures;  // logged lines, in order
};

class ValidateParams : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateParams, RunsEveryCheckOfTheType) {
    const ValidateCase& c = GetParam();
    HostFakes fakes;
    glfs_volume volume = make_volume(c.type, c.bricks);
    volume.set_dispersion_factor(c.dispersion);
    volume.set_redundancy_factor(c.redundancy);
    volume.set_replication_factor(c.replication);
    EXPECT_EQ(volume.validate_params(), c.failures.empty());
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::validate_params"), c.failures);
}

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

TEST(GlfsVolume, ValidateLogsTheBrickCountFirst) {
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_REPLICATE, 2);
    volume.set_replication_factor(2);
    EXPECT_TRUE(volume.validate_params());
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::get_num_bricks"),
              std::vector<std::string>{"Volume [vol1] number of bricks [2]"});
}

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
    if (c.error) {
        try {
            volume.extract_volume_factors();
            ADD_FAILURE() << "no exception";
        } catch (const ZqException& e) {
            EXPECT_EQ(e.getMessage(), c.error);
            EXPECT_EQ(e.getTag(), "glfs_volume::extract_volume_factors");
            EXPECT_EQ(e.getSourceFile(), "glfs_volume");
        }
        EXPECT_TRUE(fakes.log.contains(0, std::string(c.error) + " in the supplied string [" + c.desc + "]"));
    } else {
        EXPECT_EQ(volume.extract_volume_factors(), 0);
    }
    EXPECT_EQ(volume.get_distribution_factor(), c.distribution);
    EXPECT_EQ(volume.get_dispersion_factor(), c.dispersion);
    EXPECT_EQ(volume.get_redundancy_factor(), c.redundancy);
    EXPECT_EQ(volume.get_replication_factor(), c.replication);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractVolumeFactors,
    ::testing::Values(FactorCase{GLFS_VOL_DISPERSE, "1 x (4 + 2) = 6", 1, 6, 2, 7, nullptr},
                      FactorCase{GLFS_VOL_DISPERSE, "2 x (8 + 4) = 24", 2, 12, 4, 7, nullptr},
                      FactorCase{GLFS_VOL_DISTRIBUTED_DISPERSE, "3 x (2 + 1) = 9", 3, 3, 1, 7, nullptr},
                      FactorCase{GLFS_VOL_REPLICATE, "1 x 3 = 3", 0, 0, 0, 3, nullptr},
                      FactorCase{GLFS_VOL_REPLICATE, "2 x 2 = 4", 0, 0, 0, 2, nullptr},
                      // A distribute volume's descriptor is never read.
                      FactorCase{GLFS_VOL_DISTRIBUTE, "garbage", 0, 0, 0, 7, nullptr},
                      FactorCase{glfs_volume_type{}, "1 x 3 = 3", 0, 0, 0, 7, nullptr},
                      // Factors decoded before the missing delimiter keep their values.
                      FactorCase{GLFS_VOL_DISPERSE, "6", 6, 0, 0, 7, "Failed to detect delimiter {(}"},
                      FactorCase{GLFS_VOL_DISPERSE, "1 x (4 2) = 6", 1, 0, 0, 7, "Failed to detect delimiter {+}"},
                      FactorCase{GLFS_VOL_DISPERSE, "1 x (4 + 2 = 6", 1, 4, 0, 7, "Failed to detect delimiter {)}"},
                      FactorCase{GLFS_VOL_REPLICATE, "3 = 3", 0, 0, 0, 7, "Failed to detect delimiter {x}"},
                      FactorCase{GLFS_VOL_REPLICATE, "1 x 3", 0, 0, 0, 7, "Failed to detect delimiter {=}"},
                      // Delimiters out of order read nothing past the text.
                      FactorCase{GLFS_VOL_DISPERSE, "1 ) + ( 2", 1, 0, 0, 7, nullptr}));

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
    for (const auto& l : fakes.log.lines_with_tag("glfs_volume::extract_volume_factors")) EXPECT_EQ(l.level, 2);
}

TEST(GlfsVolume, ReplicateDecodeLogsAtLevelZero) {
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("vol1");
    volume.set_vol_type(GLFS_VOL_REPLICATE);
    volume.set_brick_count_desc("1 x 3 = 3");
    volume.extract_volume_factors();
    EXPECT_TRUE(fakes.log.contains(0, "Volume [vol1] replication desc [ 3 ] replication factor [3]"));
}

TEST(GlfsVolume, CopyAndAssignmentCarryTheRecord) {
    HostFakes fakes;
    glfs_volume volume = make_volume(GLFS_VOL_DISPERSE, 3);
    volume.set_vol_id("id-9");
    volume.set_vol_status(GLFS_VOL_STARTED);
    volume.set_transport_type(GLFS_TRANSPORT_TCP);
    volume.set_brick_count_desc("1 x (2 + 1) = 3");
    volume.extract_volume_factors();
    std::list<std::string> set{"node1:/ws/b0", "node1:/ws/b1"};
    volume.add_subvol("vol1-disperse-0", set);
    // Give the source a block-device manager; the copies must not share it
    // (a shared one would be deleted twice).
    volume.to_blkdev("/");

    glfs_volume copy(volume);
    glfs_volume assigned;
    assigned.to_blkdev("/");
    assigned = volume;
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
    EXPECT_TRUE(fakes.log.contains(0, "Mount path [/ws/b0]"));
}

TEST(GlfsVolume, LogInfoSkipsUnsetValues) {
    HostFakes fakes;
    glfs_volume volume;
    volume.set_vol_name("v");
    volume.log_info();
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_volume::log_info"),
              (std::vector<std::string>{"##########################################", "Volume: [v]", "Volume ID: []",
                                        "Brick count: 0", "Volume State: 0"}));
}

struct DisplayCase {
    glfs_volume_type type;
    glfs_transport_type transport;
    glfs_volume_status status;
    const char* expected;
};

class DisplayInfo : public ::testing::TestWithParam<DisplayCase> {};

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
    volume.display_info();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
}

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
