// glfs_admin volume discovery: list_volumes, extract_volume_info,
// scan_volumes, list_volumes with records, create_filter_list. Readers are
// fed what GlusterFS 10.3 printed on the local pool (tests/data/gluster10);
// the readers of real listings run over 11.1's too (tests/data/gluster11).
#include <gtest/gtest.h>

#include <errno.h>

#include "glfs_admin.h"
#include "glfs_brick_daemons.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"
#include "support/volume_bricks.h"
#include "support/zq_expect.h"

namespace {

using admin_test::logged;
using admin_test::PoolFakes;
using gluster10::capture;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// The fake runner matches this exact string, so any difference in spacing or wording would leave
// the command without a scripted response.
const char* const kList = "gluster volume list";
// The leading blank is part of the tag. list_volumes(names) logs and throws under it, while
// list_volumes with records uses the unblanked "glfs_admin::list_volumes", as ListVolumeRecords
// expects.
const char* const kListTag = " glfs_admin::list_volumes";
const char* const kInfoTag = "glfs_admin::extract_volume_info";
const char* const kScanTag = "glfs_admin::scan_volumes";
// The glusterd_down captures print this text on standard output with exit status 1, and the tests
// expect it verbatim inside the "output [...]" log line.
const char* const kConnectionFailed = "Connection failed. Please check if gluster daemon is operational.";
// Kept in name order. ListVolumeRecords checks the record listing against this order, and
// script_captured_pool scripts one info command per entry.
const Strings kCapturedVolumes = {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"};

// The list is turned into a vector so EXPECT_EQ compares whole sequences at once and prints both
// on a mismatch.
Strings as_vector(const std::list<std::string>& names) {
    return Strings(names.begin(), names.end());
}

using volume_bricks::brick_names;

// A `gluster volume info` text of one volume with the given brick lines.
std::string info_text(const std::string& type_line, const Strings& brick_lines) {
    // Opens with a blank line and always carries the same ID, status and "Number of Bricks: 1 x 3
    // = 3", whatever brick lines are passed. Only the type line and the brick list vary, and
    // "Options Reconfigured:" with one option closes the list.
    std::string text = " \nVolume Name: hv\n" + type_line +
                       "\nVolume ID: 11111111-2222-3333-4444-555555555555\nStatus: Started\nSnapshot Count: 0\n"
                       "Number of Bricks: 1 x 3 = 3\nTransport-type: tcp\nBricks:\n";
    for (const auto& line : brick_lines) text += line + "\n";
    return text + "Options Reconfigured:\nnfs.disable: on\n";
}

// The "<absent>" sentinel tells a never-written key from one written empty. This relies on get
// leaving the value alone when the key is missing, which is what the CreateFilterList cases
// expect.
std::string filter_value(PoolFakes& fakes) {
    std::string value = "<absent>";
    fakes.registry->get("Leafwarden", "FilesNotToBackup", value);
    return value;
}

// The node1 brick is the one the fakes treat as this node's. In BrickLinesCountOnlyUnderBricks
// only node1's directory reaches the filter list.
const Strings kThreeBricks = {"Brick1: node1:/ws/disk1/hv", "Brick2: node2:/ws/disk1/hv", "Brick3: node3:/ws/disk1/hv"};

// ---- list_volumes(names) ----------------------------------------------------

TEST(ListVolumes, NamesOfTheCapturedPool) {
    // Runs once for each capture set, so the same expectations hold for the 10.3 and 11.1 listings
    // alike.
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        PoolFakes fakes;
        fakes.runner.on_exact(kList, captures.capture("volume_list"));
        glfs_admin admin;
        // Pre-filled with "stale" to show that list_volumes replaces the caller's list instead of
        // appending to it.
        std::list<std::string> names = {"stale"};

        EXPECT_EQ(admin.list_volumes(names), 0);

        EXPECT_EQ(as_vector(names), kCapturedVolumes);
        EXPECT_EQ(fakes.runner.commands(), Strings{kList});
        // One sleep of 100 follows each command that started. ScanVolumes counts 6 of them for 1
        // list and 5 info commands.
        EXPECT_EQ(fakes.sleeper.sleeps(), std::vector<unsigned int>{100});
        const Strings log = fakes.log.messages_with_tag(kListTag);  // the tag has a leading blank
        // Six messages: the one announcing the command plus one "Found a volume" line for each of
        // the five captured volumes.
        ASSERT_EQ(log.size(), 6u);
        EXPECT_EQ(log[0], "Will extract the list of gluster volumes using command [gluster volume list]");
        EXPECT_EQ(log[1], "Found a volume [vdisp]");
        EXPECT_EQ(log[5], "Found a volume [vrep]");
        // Without the leading blank the tag matches nothing, so every list_volumes message carries
        // the blanked tag.
        EXPECT_TRUE(fakes.log.messages_with_tag("glfs_admin::list_volumes").empty());
    }
}

TEST(ListVolumes, EmptyPoolListsNothing) {
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        PoolFakes fakes;
        // "No volumes present in cluster" comes on standard error, exit 0.
        fakes.runner.on_exact(kList, captures.capture("volume_list_none"));
        glfs_admin admin;
        std::list<std::string> names;
        // An empty standard output with exit 0 is a successful listing of zero names; the
        // standard-error text is not read as a name.
        EXPECT_EQ(admin.list_volumes(names), 0);
        EXPECT_TRUE(names.empty());
    }
}

// One registry filter value and the names expected to survive it.
struct FilterCase {
    const char* name;
    const char* filter;  // nullptr: value absent
    Strings expected;
};

TEST(ListVolumes, FilterValueAndInternalVolumeLeaveNamesOut) {
    // The filter is split on commas and each piece must equal a whole name. Pieces are not
    // trimmed, so " vrep" removes nothing, and empty pieces match nothing.
    const std::vector<FilterCase> cases = {
        {"no value", nullptr, {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"}},
        {"two names", "vdist,vrep", {"vdisp", "vdistdisp", "vdistrep"}},
        {"a blank after the comma matches nothing", "vdist, vrep", {"vdisp", "vdistdisp", "vdistrep", "vrep"}},
        {"empty pieces are dropped", ",,vdisp,", {"vdist", "vdistdisp", "vdistrep", "vrep"}},
        {"prefix is not a match", "vdis", {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"}},
        {"empty value", "", {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"}},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        ScriptedResponse list = capture("volume_list");
        // livefsvol is added at both ends, the second time padded with blanks. It is dropped in
        // every case, even with no filter set, so trimming happens before the name is compared.
        list.out = "livefsvol\n" + list.out + "  livefsvol  \n";  // trimmed before it is compared
        fakes.runner.on_exact(kList, list);
        // With nullptr the Spoolward/sFilterVolumes key stays unset, which must behave the same as
        // the empty value.
        if (c.filter != nullptr) fakes.registry->set("Spoolward", "sFilterVolumes", c.filter);
        glfs_admin admin;
        std::list<std::string> names;
        EXPECT_EQ(admin.list_volumes(names), 0) << c.name;
        EXPECT_EQ(as_vector(names), c.expected) << c.name;
    }
}

TEST(ListVolumes, NamesAreTrimmedAndLongLinesStayWhole) {
    PoolFakes fakes;
    const std::string long_name(5000, 'v');  // longer than the 4096-byte buffer lines were read into
    // Spaces and tabs around "a1" are trimmed, the 5000-byte name comes back in one piece, and a
    // final line without a line end still counts as a name.
    fakes.runner.on_exact(kList, ScriptedResponse{0, "  a1 \t\n" + long_name + "\nlast-without-line-end", ""});
    glfs_admin admin;
    std::list<std::string> names;
    EXPECT_EQ(admin.list_volumes(names), 0);
    EXPECT_EQ(as_vector(names), (Strings{"a1", long_name, "last-without-line-end"}));
}

TEST(ListVolumes, FailingCommandIsNotAListing) {
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        PoolFakes fakes;
        fakes.runner.on_exact(kList, captures.capture("glusterd_down_volume_list"));  // exit 1, message on stdout
        glfs_admin admin;
        std::list<std::string> names = {"stale"};

        // The exception carries the blanked tag, and its message names the command without
        // brackets, whereas the log line puts it in brackets.
        EXPECT_ZQ_THROW_FROM(admin.list_volumes(names), kListTag, "Failed to execute command gluster volume list",
                             "glfs_admin", -1);

        // The stale entry is gone even though the call threw, so the list is emptied before the
        // command's status is checked.
        EXPECT_TRUE(names.empty());
        EXPECT_TRUE(logged(fakes, kListTag, 0, "Failed to execute command [gluster volume list]"));
        EXPECT_TRUE(logged(
            fakes, kListTag, 0,
            std::string("Command [gluster volume list] exited with status [1] output [") + kConnectionFailed + "]"));
        // The "Connection failed" text of the failed run is never taken for a volume name.
        for (const auto& message : fakes.log.messages_with_tag(kListTag))
            EXPECT_EQ(message.find("Found a volume"), std::string::npos) << message;
    }
}

TEST(ListVolumes, CommandThatCannotStartThrowsBeforeWaiting) {
    PoolFakes fakes;
    // failed_start(ENOENT) scripts a command that cannot be started at all, as distinct from one
    // that runs and exits nonzero.
    fakes.runner.on_exact(kList, ScriptedResponse::failed_start(ENOENT));
    glfs_admin admin;
    std::list<std::string> names;
    EXPECT_ZQ_THROW_TAG(admin.list_volumes(names), kListTag, "Failed to execute command gluster volume list");
    EXPECT_TRUE(logged(fakes, kListTag, 0, "Failed to execute command [gluster volume list]"));
    // No sleep is recorded, so the pause follows only a command that did start.
    EXPECT_TRUE(fakes.sleeper.sleeps().empty());
}

// ---- extract_volume_info ----------------------------------------------------

glfs_volume_type type_of(const std::string& text) {
    // Distributed-Replicate maps to the same replicate type as Replicate, while
    // Distributed-Disperse keeps a type of its own.
    if (text == "Distribute") return GLFS_VOL_DISTRIBUTE;
    if (text == "Replicate" || text == "Distributed-Replicate") return GLFS_VOL_REPLICATE;
    if (text == "Disperse") return GLFS_VOL_DISPERSE;
    if (text == "Distributed-Disperse") return GLFS_VOL_DISTRIBUTED_DISPERSE;
    return glfs_volume_type{};  // the model knows no other type: the line is skipped
}

glfs_volume_status status_of(const std::string& text) {
    if (text == "Started") return GLFS_VOL_STARTED;
    if (text == "Stopped" || text == "Created") return GLFS_VOL_STOPPED;  // "Created": never started
    return glfs_volume_status{};
}

// The record read from `gluster volume info V` against `--xml` of the same
// moment, read independently.
void expect_matches_xml(glfs_volume& volume, const admin_test::VolumeXml& xml) {
    SCOPED_TRACE(xml.name);
    EXPECT_EQ(volume.get_vol_name(), xml.name);
    EXPECT_EQ(volume.get_vol_id(), xml.id);
    EXPECT_EQ(volume.get_vol_type(), type_of(xml.type));
    EXPECT_EQ(volume.get_vol_status(), status_of(xml.status));
    // The parsed XML keeps the transport as a number, where 0 means tcp and any other value rdma.
    EXPECT_EQ(volume.get_transport_type(), xml.transport == 0 ? GLFS_TRANSPORT_TCP : GLFS_TRANSPORT_RDMA);
    EXPECT_EQ(volume.get_num_bricks(), xml.brick_count);
    EXPECT_EQ(brick_names(volume), xml.bricks);
    switch (volume.get_vol_type()) {
        case GLFS_VOL_REPLICATE:
            EXPECT_EQ(volume.get_replication_factor(), xml.replica_count);
            EXPECT_EQ(volume.get_distribution_factor(), xml.dist_count);
            break;
        case GLFS_VOL_DISPERSE:
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            EXPECT_EQ(volume.get_dispersion_factor(), xml.disperse_count);
            EXPECT_EQ(volume.get_redundancy_factor(), xml.redundancy_count);
            EXPECT_EQ(volume.get_distribution_factor(), xml.dist_count);
            break;
        default:
            EXPECT_EQ(volume.get_replication_factor(), 0u);
            EXPECT_EQ(volume.get_dispersion_factor(), 0u);
    }
}

TEST(ExtractVolumeInfo, EveryCapturedTypeMatchesItsXml) {
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        for (const std::string& name : kCapturedVolumes) {
            PoolFakes fakes;
            // The command is the fixed prefix plus the bare name; these captured names need no
            // shell quoting.
            fakes.runner.on_exact("gluster volume info " + name, captures.capture("volume_info_" + name));
            glfs_admin admin;
            glfs_volume volume;
            // With false as the last argument no brick daemon listing runs first. The test with
            // true further down shows that listing being run before the info command.
            EXPECT_EQ(admin.extract_volume_info(name, volume, false), 0) << name;

            // The XML capture taken at the same moment is parsed by admin_test on its own, so the
            // text reader is checked against an independent source.
            const auto xml = admin_test::parse_volume_xml(captures.capture("volume_info_" + name + "_xml").out);
            ASSERT_EQ(xml.size(), 1u) << name;
            expect_matches_xml(volume, xml[0]);
            EXPECT_EQ(fakes.sleeper.sleeps(), std::vector<unsigned int>{100}) << name;
            EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume info " + name});
        }
    }
}

// GlusterFS 10 texts the model once refused (11.1 prints them alike): vdist was created and never
// started ("Status: Created"), vdistrep is "Distributed-Replicate" (2 x 3),
// varb an arbiter volume ("Replicate", "1 x (2 + 1) = 3"). Each reads
// whole, and a distributed-replicate volume asks for the replicate heal
// option.
TEST(ExtractVolumeInfo, Gluster10TextsReadWhole) {
    for (const gluster10::capture_set& captures : gluster10::kCaptureSets) {
        SCOPED_TRACE(captures.release);
        struct Case {
            const char* volume;
            glfs_volume_type type;
            glfs_volume_status status;
            unsigned int distribution, replication, bricks;
        };
        const std::vector<Case> cases = {
            {"vdist", GLFS_VOL_DISTRIBUTE, GLFS_VOL_STOPPED, 0, 0, 3},
            {"vdistrep", GLFS_VOL_REPLICATE, GLFS_VOL_STARTED, 2, 3, 6},
            {"varb", GLFS_VOL_REPLICATE, GLFS_VOL_STARTED, 1, 3, 3},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.volume);
            PoolFakes fakes;
            fakes.runner.on_exact(std::string("gluster volume info ") + c.volume,
                                  captures.capture(std::string("volume_info_") + c.volume));
            glfs_admin admin;
            glfs_volume volume;
            EXPECT_EQ(admin.extract_volume_info(c.volume, volume, false), 0);
            for (const auto& line : fakes.log.lines_with_tag(kInfoTag))
                EXPECT_FALSE(line.message.starts_with("Failed to extract some parameters")) << line.message;
            EXPECT_EQ(volume.get_vol_type(), c.type);
            EXPECT_EQ(volume.get_vol_status(), c.status);
            EXPECT_EQ(volume.get_distribution_factor(), c.distribution);
            EXPECT_EQ(volume.get_replication_factor(), c.replication);
            EXPECT_EQ(volume.get_num_bricks(), c.bricks);
            const auto xml =
                admin_test::parse_volume_xml(captures.capture(std::string("volume_info_") + c.volume + "_xml").out);
            ASSERT_EQ(xml.size(), 1u);
            EXPECT_EQ(volume.get_vol_id(), xml[0].id);
            // The XML gives a replica count of 1 for volumes without replication, which the record
            // holds as 0.
            EXPECT_EQ(volume.get_replication_factor(), xml[0].replica_count == 1 ? 0u : xml[0].replica_count);
            // GlusterFS ends an arbiter brick's line in " (arbiter)"; the brick
            // is the name before it, as the XML has it.
            expect_matches_xml(volume, xml[0]);
            // validate_params must accept each of these records as read.
            EXPECT_TRUE(volume.validate_params());
        }

        PoolFakes fakes;
        fakes.runner.on_exact("gluster volume info vdistrep", captures.capture("volume_info_vdistrep"));
        // This is the one command set_heal_threads(50) is scripted to run. A refused or different
        // command would show in the command list checked next.
        fakes.runner.on_exact("gluster volume set vdistrep cluster.shd-max-threads 2", ScriptedResponse{});
        glfs_admin admin;
        glfs_volume volume;
        ASSERT_EQ(admin.extract_volume_info("vdistrep", volume, false), 0);
        // The distributed-replicate record takes the replicate path and issues the shd-max-threads
        // setting with the value 2.
        EXPECT_EQ(volume.set_heal_threads(50), 0);
        EXPECT_EQ(fakes.runner.commands(),
                  (Strings{"gluster volume info vdistrep", "gluster volume set vdistrep cluster.shd-max-threads 2"}));
    }
}

TEST(ExtractVolumeInfo, UnknownTypeIsSkippedAndTheRestIsRead) {
    PoolFakes fakes;
    // "Type: Tier" is not mapped, so the type stays value-initialized while the status, ID,
    // transport and bricks are still read.
    fakes.runner.on_exact("gluster volume info hv", ScriptedResponse{0, info_text("Type: Tier", kThreeBricks), ""});
    glfs_admin admin;
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info("hv", volume, false), 0);
    EXPECT_EQ(volume.get_vol_type(), glfs_volume_type{});
    EXPECT_EQ(volume.get_vol_status(), GLFS_VOL_STARTED);
    EXPECT_EQ(volume.get_vol_id(), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(volume.get_transport_type(), GLFS_TRANSPORT_TCP);
    EXPECT_EQ(brick_names(volume), (Strings{"node1:/ws/disk1/hv", "node2:/ws/disk1/hv", "node3:/ws/disk1/hv"}));
}

TEST(ExtractVolumeInfo, LogsEachPairAndTheCommandAtLevelTwo) {
    PoolFakes fakes;
    fakes.runner.on_exact("gluster volume info vrep", capture("volume_info_vrep"));
    glfs_admin admin;
    glfs_volume volume;
    // The return value is ignored here; only the logged pairs are checked.
    admin.extract_volume_info("vrep", volume, false);
    const Strings log = fakes.log.messages_with_tag(kInfoTag);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "Volume [vrep] information will be extracted using command [gluster volume info vrep]");
    // Each line is logged as name:value with the blank after the colon dropped. A heading such as
    // "Bricks:" logs with an empty value.
    EXPECT_EQ(log[1], "name:value pair [Volume Name:vrep]");
    EXPECT_TRUE(logged(fakes, kInfoTag, 2, "name:value pair [Bricks:]"));
    EXPECT_TRUE(logged(fakes, kInfoTag, 2, "name:value pair [Brick1:node1:/ws/disk1/vrep]"));
    EXPECT_TRUE(logged(fakes, kInfoTag, 2, "name:value pair [nfs.disable:on]"));
}

// An option value may hold line ends: gluster stores it as it stands and
// prints the rest of it as lines of their own after "Options
// Reconfigured:" (option_text/volume_info_vtext_line_end: "user.x" set to
// "x\nBrick9: localhost:/etc"). Only the list under "Bricks:" names
// bricks, so no such line becomes a brick, nor a directory this node's
// backup leaves out.
TEST(ExtractVolumeInfo, BrickLinesCountOnlyUnderBricks) {
    const Strings captured_bricks = {"node1:/ws/disk1/vtext", "node2:/ws/disk1/vtext", "node3:/ws/disk1/vtext"};
    PoolFakes fakes;
    fakes.runner.on_exact("gluster volume info vtext", capture("option_text/volume_info_vtext_line_end"));
    glfs_admin admin;
    glfs_volume volume;
    // Guards that the capture still holds the injected brick line, so the test cannot pass without
    // it.
    ASSERT_NE(capture("option_text/volume_info_vtext_line_end").out.find("\nBrick9: localhost:/etc\n"),
              std::string::npos);

    EXPECT_EQ(admin.extract_volume_info("vtext", volume, false), 0);

    EXPECT_EQ(brick_names(volume), captured_bricks);
    EXPECT_EQ(volume.get_num_bricks(), 3u);
    const Strings names = brick_names(volume);
    // create_filter_list is given the names read from the volume. Only node1's directory is
    // stored, and "/etc" from the option text never appears.
    EXPECT_EQ(admin.create_filter_list({names.begin(), names.end()}), 0);
    EXPECT_EQ(filter_value(fakes), "/ws/disk1/vtext");

    // The same with lines a value could add anywhere after the list: a
    // second "Bricks:" heading, brick lines before the first one.
    struct Case {
        const char* name;
        std::string before_bricks;  // after "Transport-type:"
        std::string options;        // after "Options Reconfigured:"
    };
    const std::vector<Case> cases = {
        {"a second Bricks heading", "", "user.x: x\nBricks:\nBrick9: localhost:/etc\n"},
        {"brick line before the list", "Brick9: localhost:/etc\n", "nfs.disable: on\n"},
        {"brick line right after the list's end", "", "Brick4: localhost:/etc\n"},
    };
    for (const auto& c : cases) {
        PoolFakes hand;
        // No leading blank line here, and "Number of Bricks: 3" has no "x" layout. The brick list
        // is still the only thing counted.
        const std::string text =
            "Volume Name: hv\nType: Distribute\nStatus: Started\nNumber of Bricks: 3\nTransport-type: tcp\n" +
            c.before_bricks +
            "Bricks:\nBrick1: node1:/ws/disk1/hv\nBrick2: node2:/ws/disk1/hv\nBrick3: node3:/ws/disk1/hv\n"
            "Options Reconfigured:\n" +
            c.options;
        hand.runner.on_exact("gluster volume info hv", ScriptedResponse{0, text, ""});
        glfs_admin reader;
        glfs_volume hv;
        EXPECT_EQ(reader.extract_volume_info("hv", hv, false), 0) << c.name;
        // Each case must yield exactly the three listed bricks. A later "Bricks:" heading does not
        // reopen the list, and brick-shaped lines outside it are ignored.
        EXPECT_EQ(brick_names(hv), (Strings{"node1:/ws/disk1/hv", "node2:/ws/disk1/hv", "node3:/ws/disk1/hv"}))
            << c.name;
    }
}

// log_line is expected at level 0 with the offending line in brackets. message is the exception
// text, which for brick lines is the generic pair failure rather than the brick one.
struct BadLineCase {
    const char* name;
    std::string line;
    std::string log_line;  // level 0
    std::string message;
};

TEST(ExtractVolumeInfo, BadLinesEndTheRead) {
    const std::vector<BadLineCase> cases = {
        {"no colon", "Volume hv is fine", "Failed to extract name:value pair from [Volume hv is fine]",
         "Failed to extract name:value pair from Volume hv is fine"},
        {"brick without colon", "Brick4: node4", "Failed to parse brick path [Brick4: node4]",
         "Failed to extract name:value pair from Brick4: node4"},
        {"brick without slash", "Brick4: node4:ws", "Failed to parse brick path [Brick4: node4:ws]",
         "Failed to extract name:value pair from Brick4: node4:ws"},
        {"brick named Brick alone", "Brick: nohost", "Failed to parse brick path [Brick: nohost]",
         "Failed to extract name:value pair from Brick: nohost"},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        Strings lines = kThreeBricks;
        // The bad line goes second in the brick list, right after Brick1, so the test can see how
        // much was stored before the read stopped.
        lines.insert(lines.begin() + 1, c.line);
        fakes.runner.on_exact("gluster volume info hv", ScriptedResponse{0, info_text("Type: Replicate", lines), ""});
        glfs_admin admin;
        glfs_volume volume;
        EXPECT_ZQ_THROW_FROM(admin.extract_volume_info("hv", volume, false), kInfoTag, c.message, "glfs_admin", -1);
        EXPECT_TRUE(logged(fakes, kInfoTag, 0, c.log_line)) << c.name;
        // Only Brick1 is kept: the read ends at the bad line and Brick3, which follows it, is
        // never added.
        EXPECT_EQ(brick_names(volume), Strings{"node1:/ws/disk1/hv"}) << c.name;  // the brick before it
    }
}

TEST(ExtractVolumeInfo, LinesLongerThanTheOldBufferStayWhole) {
    // An option value longer than the 65536-byte buffer: read in pieces, its
    // tail was a line of its own without a colon and ended the read.
    PoolFakes fakes;
    // The option value of 70000 bytes is longer than 65536, so a reader working in fixed pieces
    // would split it.
    std::string text = info_text("Type: Replicate", kThreeBricks);
    text += "auth.allow: " + std::string(70000, 'a') + "\n";
    fakes.runner.on_exact("gluster volume info hv", ScriptedResponse{0, text, ""});
    glfs_admin admin;
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info("hv", volume, false), 0);
    EXPECT_EQ(volume.get_num_bricks(), 3u);
    // The bricks and the "1 x 3 = 3" layout before the long line are all read, giving 3 bricks and
    // replication 3.
    EXPECT_EQ(volume.get_replication_factor(), 3u);
}

TEST(ExtractVolumeInfo, FailingCommandFailsTheExtraction) {
    struct Case {
        const char* capture;
        const char* volume;
        const char* output;
    };
    const std::vector<Case> cases = {
        {"glusterd_down_volume_info_vrep", "vrep", kConnectionFailed},
        {"volume_info_nosuchvol", "nosuchvol", ""},  // deleted since it was listed: stderr only
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        const std::string command = std::string("gluster volume info ") + c.volume;
        fakes.runner.on_exact(command, capture(c.capture));
        glfs_admin admin;
        glfs_volume volume;
        // A command that ran and exited nonzero returns 1 instead of throwing, and leaves the
        // record's name empty.
        EXPECT_EQ(admin.extract_volume_info(c.volume, volume, false), 1) << c.capture;
        EXPECT_EQ(volume.get_vol_name(), "") << c.capture;
        EXPECT_TRUE(logged(fakes, kInfoTag, 0, "Failed to execute command [" + command + "]")) << c.capture;
        EXPECT_TRUE(
            logged(fakes, kInfoTag, 0, "Command [" + command + "] exited with status [1] output [" + c.output + "]"))
            << c.capture;
    }
}

TEST(ExtractVolumeInfo, CommandThatCannotStartThrows) {
    PoolFakes fakes;
    fakes.runner.on_exact("gluster volume info vrep", ScriptedResponse::failed_start(ENOENT));
    glfs_admin admin;
    glfs_volume volume;
    // Unlike a nonzero exit, a command that cannot start makes extract_volume_info throw.
    EXPECT_ZQ_THROW_TAG(admin.extract_volume_info("vrep", volume, false), kInfoTag,
                        "Failed to execute command gluster volume info vrep");
}

TEST(ExtractVolumeInfo, RefusedNameIsTheReadersFailure) {
    // gluster would read "--version" as its own option, and a NUL byte
    // would end the line inside the name: neither runs.
    const std::string with_nul("v\0x", 3);
    for (const std::string& name : {std::string("--version"), with_nul}) {
        PoolFakes fakes;
        glfs_admin admin;
        glfs_volume volume;
        try {
            admin.extract_volume_info(name, volume, false);
            ADD_FAILURE() << "no exception";
        } catch (const ZqException& e) {
            EXPECT_EQ(e.getTag(), kInfoTag);
            EXPECT_TRUE(e.getMessage().starts_with("Failed to execute command gluster volume info ")) << e.getMessage();
        }
        // The name is refused before anything runs, so no command is recorded and no sleep
        // happens.
        EXPECT_TRUE(fakes.runner.commands().empty());
        EXPECT_TRUE(fakes.sleeper.sleeps().empty());
        bool reason = false;
        for (const auto& line : fakes.log.lines_with_tag(kInfoTag))
            reason = reason || line.message.starts_with("Refusing command piece [");
        EXPECT_TRUE(reason);
    }
}

TEST(ExtractVolumeInfo, NameIsQuotedForTheShell) {
    PoolFakes fakes;
    // The name is wrapped in single quotes, which keeps the blank and the semicolon inside one
    // shell word.
    fakes.runner.on_exact("gluster volume info 'a b;c'", capture("volume_info_none"));
    glfs_admin admin;
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info("a b;c", volume, false), 0);
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume info 'a b;c'"});
}

TEST(ExtractVolumeInfo, DetectScansBrickDaemonsFirstAndGoesOnWhenThatFails) {
    PoolFakes fakes;
    const std::string listing = glfs_volume_internal::kBrickDaemonListing;
    // The daemon listing exits 1. The failure is logged at level 0 and the info command still
    // runs.
    fakes.runner.on_exact(listing, ScriptedResponse{1, "", "ps: failed"});
    fakes.runner.on_exact("gluster volume info vrep", capture("volume_info_vrep"));
    glfs_admin admin;
    glfs_volume volume;
    EXPECT_EQ(admin.extract_volume_info("vrep", volume, true), 0);
    // The listing runs strictly before the info command.
    EXPECT_EQ(fakes.runner.commands(), (Strings{listing, "gluster volume info vrep"}));
    EXPECT_TRUE(logged(fakes, kInfoTag, 0, "Failed to detect brick daemons on the node"));
    EXPECT_EQ(volume.get_num_bricks(), 3u);
}

// ---- scan_volumes and list_volumes(records) -----------------------------------

void script_captured_pool(PoolFakes& fakes) {
    // Scripts the default capture set: the list command and one info command per captured volume.
    fakes.runner.on_exact(kList, capture("volume_list"));
    for (const std::string& name : kCapturedVolumes)
        fakes.runner.on_exact("gluster volume info " + name, capture("volume_info_" + name));
}

TEST(ScanVolumes, ReadsEveryVolumeOfTheList) {
    PoolFakes fakes;
    script_captured_pool(fakes);
    glfs_admin admin;
    EXPECT_EQ(admin.scan_volumes(false), 0);

    Strings expected_commands = {kList};
    for (const auto& name : kCapturedVolumes) expected_commands.push_back("gluster volume info " + name);
    EXPECT_EQ(fakes.runner.commands(), expected_commands);
    // Six sleeps, one for each command: the list and five info reads.
    EXPECT_EQ(fakes.sleeper.sleeps().size(), 6u);

    const auto xml = admin_test::parse_volume_xml(capture("volume_info_all_xml").out);
    ASSERT_EQ(xml.size(), kCapturedVolumes.size());
    // admin.volumes is keyed by volume name, so each XML entry is looked up by its name.
    ASSERT_EQ(admin.volumes.size(), xml.size());
    for (const auto& v : xml) {
        ASSERT_EQ(admin.volumes.count(v.name), 1u) << v.name;
        // The count assertion above makes sure operator[] finds an existing record instead of
        // inserting an empty one.
        expect_matches_xml(admin.volumes[v.name], v);
    }
    EXPECT_TRUE(logged(fakes, kScanTag, 0, "Succesfully extracted the list of gluster volumes"));
}

TEST(ScanVolumes, FilteredVolumesAreNeitherListedNorRead) {
    PoolFakes fakes;
    script_captured_pool(fakes);
    // The same Spoolward filter used by list_volumes also keeps vdist and vrep from being read at
    // all.
    fakes.registry->set("Spoolward", "sFilterVolumes", "vdist,vrep");
    glfs_admin admin;
    EXPECT_EQ(admin.scan_volumes(false), 0);
    EXPECT_EQ(fakes.runner.commands(), (Strings{kList, "gluster volume info vdisp", "gluster volume info vdistdisp",
                                                "gluster volume info vdistrep"}));
    EXPECT_EQ(admin.volumes.size(), 3u);
}

TEST(ScanVolumes, VolumeGoneBetweenListAndInfoFailsTheScan) {
    PoolFakes fakes;
    script_captured_pool(fakes);
    // The test relies on this later script for vdistrep being the one used, instead of the
    // captured info.
    fakes.runner.on_exact("gluster volume info vdistrep", capture("volume_info_nosuchvol"));
    glfs_admin admin;
    EXPECT_ZQ_THROW_FROM(admin.scan_volumes(false), kScanTag, "Failed to extract information about volume vdistrep",
                         "glfs_admin", -1);
    EXPECT_TRUE(logged(fakes, kScanTag, 0, "Failed to extract information about volume [vdistrep]"));
    // The volumes read before the failure stay; nothing after it is run.
    Strings kept;
    for (const auto& entry : admin.volumes) kept.push_back(entry.first);
    // Records are kept in name order. The three volumes before vdistrep stay, and vrep, which
    // comes after it, is never read.
    EXPECT_EQ(kept, (Strings{"vdisp", "vdist", "vdistdisp"}));
    EXPECT_EQ(fakes.runner.commands().back(), "gluster volume info vdistrep");
}

TEST(ScanVolumes, FailingListEmptiesTheVolumesAndPassesItsException) {
    PoolFakes fakes;
    script_captured_pool(fakes);
    glfs_admin admin;
    // The first scan fills the records, so the second one can show they are cleared when the list
    // fails.
    ASSERT_EQ(admin.scan_volumes(false), 0);
    fakes.runner.on_exact(kList, capture("glusterd_down_volume_list"));

    // The list failure passes through unchanged, with list_volumes' blanked tag rather than the
    // scan tag.
    EXPECT_ZQ_THROW_TAG(admin.scan_volumes(false), kListTag, "Failed to execute command gluster volume list");
    EXPECT_TRUE(admin.volumes.empty());
}

TEST(ListVolumeRecords, ServesTheLastScanWithoutCommands) {
    PoolFakes fakes;
    script_captured_pool(fakes);
    glfs_admin admin;
    // Starts with two default records to show that each call replaces the caller's list.
    std::list<glfs_volume> out(2);

    // With false no scan runs. The records of the last scan are served, and there are none yet.
    EXPECT_EQ(admin.list_volumes(false, out, false), 0);  // no scan yet
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(fakes.runner.commands().empty());

    // With true a scan runs first, and the records then come out in name order.
    EXPECT_EQ(admin.list_volumes(true, out, false), 0);
    Strings names;
    for (const auto& v : out) names.push_back(v.get_vol_name());
    EXPECT_EQ(names, kCapturedVolumes);  // in name order

    // Commands are cleared so the next call can be shown to run none.
    fakes.runner.clear_commands();
    EXPECT_EQ(admin.list_volumes(false, out, false), 0);
    EXPECT_EQ(out.size(), kCapturedVolumes.size());
    EXPECT_TRUE(fakes.runner.commands().empty());
}

TEST(ListVolumeRecords, FailedScanBecomesItsOwnFailure) {
    PoolFakes fakes;
    fakes.runner.on_exact(kList, capture("glusterd_down_volume_list"));
    glfs_admin admin;
    std::list<glfs_volume> out(1);
    // The scan's own exception is replaced by one under this method's unblanked tag.
    EXPECT_ZQ_THROW_FROM(admin.list_volumes(true, out, false), "glfs_admin::list_volumes",
                         "Failed to scan volumes in the cluster", "glfs_admin", -1);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(logged(fakes, "glfs_admin::list_volumes", 0, "Failed to scan volumes in the cluster"));
}

// ---- create_filter_list -----------------------------------------------------

TEST(CreateFilterList, StoresThisNodesBrickDirectoriesInOrder) {
    struct Case {
        const char* name;
        std::list<std::string> bricks;
        std::string expected;  // "<absent>": the registry is not touched
    };
    const std::vector<Case> cases = {
        {"local bricks among others",
         {"node1:/ws/disk1/b", "node2:/ws/disk1/b", "10.1.1.1:/ws/disk2/b", "node3:/ws/disk1/c"},
         "/ws/disk1/b,/ws/disk2/b"},
        {"no local brick", {"node2:/ws/disk1/b", "node3:/ws/disk1/b"}, "<absent>"},
        {"no bricks", {}, "<absent>"},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        glfs_admin admin;
        EXPECT_EQ(admin.create_filter_list(c.bricks), 0) << c.name;
        EXPECT_EQ(filter_value(fakes), c.expected) << c.name;
        // The "Filter list will be set" line is expected exactly when a value was written.
        const bool wrote = c.expected != "<absent>";
        EXPECT_EQ(logged(fakes, "glfs_admin::create_filter_list", 0,
                         "Filter list will be set to [" + c.expected + "] in registry"),
                  wrote)
            << c.name;
    }
}

TEST(CreateFilterList, NoLocalBrickLeavesThePreviousValue) {
    PoolFakes fakes;
    fakes.registry->set("Leafwarden", "FilesNotToBackup", "/earlier");
    glfs_admin admin;
    // A list without a local brick returns 0 and leaves the earlier value in place.
    EXPECT_EQ(admin.create_filter_list({"node2:/ws/disk1/b"}), 0);
    EXPECT_EQ(filter_value(fakes), "/earlier");
}

TEST(CreateFilterList, RegistryThatCannotBeWrittenGivesMinusOne) {
    PoolFakes fakes;
    // Makes writes to the fake registry fail, so create_filter_list reports -1.
    admin_test::ReadOnlyRegistry read_only(*fakes.registry);
    glfs_admin admin;
    EXPECT_EQ(admin.create_filter_list({"node1:/ws/disk1/b"}), -1);
    // The failure is logged at level -1, not at level 0 like the other failures in this file.
    EXPECT_TRUE(
        logged(fakes, "glfs_admin::create_filter_list", -1, "Failed to set the registry to create filter list"));
}

}  // namespace
