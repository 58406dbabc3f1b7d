// glfs_admin volume administration: creating a volume (rescan, name check,
// node preparation, create and start, the five options, of which only those
// the pool's GlusterFS lists are set), extending it,
// replacing and resetting a brick, one option, and the small-file set.
//
// The pool is node1..node3 as captured from GlusterFS 10.3; the node tool
// and the node script answer success unless a case says otherwise. Node
// preparation itself is covered by the new-node tests: here only which
// hosts it was given and where it stands in the sequence are checked.
#include <gtest/gtest.h>

#include <algorithm>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"
#include "support/zq_expect.h"

namespace {

using admin_test::PoolFakes;
using gluster10::capture;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// The volume-size fix that node preparation runs last; the create test looks for it to check that
// every node was prepared before the create ran.
const char* const kVolsize = "/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize";

// The pool with every node-tool request answered and nothing probed yet.
struct VolumeFakes : PoolFakes {
    // Default answers for a pool where every step succeeds; a test registers its own rules
    // afterwards, and those later rules win over these.
    VolumeFakes() {
        // Any node-tool request answers empty success, so preparation passes unless a case
        // registers a failing node-tool rule after this one.
        runner.on_prefix("/usr/local/bin/arch ", ScriptedResponse{});
        // Each address lookup answers one fixed address; the host's two arguments are what
        // prepared_hosts() later reads back from these commands.
        runner.on_regex("^/usr/local/bin/arch name2ip \\S+ node([0-9])$", ScriptedResponse{0, "10.0.0.9\n", ""});
        // The pool starts with no peers, so no node is already a member when preparation begins.
        runner.on_exact("gluster peer status", capture("peer_status_0_peers"));
        // Each node's own view, asked before it is prepared: none rejects a peer.
        runner.on_regex("^gluster --remote-host=\\S+ peer status$", capture("peer_status_0_peers"));
        // The volume-size fix succeeds, so preparation can reach its end.
        runner.on_exact(kVolsize, ScriptedResponse{});
        // By default the option listing is the 10.3 one, so all four options after the start are
        // set.
        lists_options(gluster10::kGluster10);
    }

    // `gluster volume get <V> all` answers with the option listing of the
    // release captured in `captures` (rules added later win over it).
    void lists_options(const gluster10::capture_set& captures) {
        // The regex matches any volume name, so the captured listing of vdistdisp also answers for
        // vnew or vd; only the option names it holds matter.
        runner.on_regex("^gluster volume get \\S+ all$", captures.capture("volume_get_vdistdisp_all"));
    }

    // The gluster commands run, in order.
    Strings gluster_commands() const {
        // Keeps only commands starting with "gluster volume", in run order; peer status and
        // node-tool commands are left out.
        Strings out;
        for (const auto& command : runner.commands())
            if (command.starts_with("gluster volume")) out.push_back(command);
        // A command log with no volume commands gives an empty list, as in the extend and replace
        // cases where nothing runs.
        return out;
    }
    // The nodes asked for their pool name's address (the hosts prepared).
    Strings prepared_hosts() const {
        // One entry per address lookup, in run order; a host looked up twice would show twice.
        Strings out;
        for (const auto& command : runner.commands())
            if (command.starts_with("/usr/local/bin/arch name2ip ")) out.push_back(command.substr(28));
        return out;
    }
};

// A pool that holds no volume yet.
void empty_pool(VolumeFakes& fakes) {
    // The scan and the name check both see a pool with no volumes, so any new name passes.
    fakes.runner.on_exact("gluster volume list", capture("volume_list_none"));
}

// A pool that holds the five captured volumes.
void captured_pool(VolumeFakes& fakes) {
    // The five captured volumes each answer their own info request, which the scan asks for after
    // the list.
    fakes.runner.on_exact("gluster volume list", capture("volume_list"));
    for (const char* name : {"vdisp", "vdist", "vdistdisp", "vdistrep", "vrep"})
        fakes.runner.on_exact(std::string("gluster volume info ") + name, capture(std::string("volume_info_") + name));
}

// Builds the command with no quoting, so it only matches what the admin runs for plain names;
// names with spaces or shell text come out single-quoted.
std::string set_command(const std::string& volume, const std::string& key, const std::string& value) {
    return "gluster volume set " + volume + " " + key + " " + value;
}

// What follows the create: auth.allow while the volume is still stopped,
// the start, the listing of the pool's option names, then the other four
// options (GlusterFS 10.3 has each of them).
Strings after_create(const std::string& volume, const std::string& hosts) {
    // auth.allow comes first so the volume is never started open to every client; the listing sits
    // between the start and the four options it decides.
    return {set_command(volume, "auth.allow", hosts),
            "gluster volume start " + volume,
            "gluster volume get " + volume + " all",
            set_command(volume, "nfs.export-dirs", "off"),
            set_command(volume, "nfs.export-volumes", "off"),
            set_command(volume, "nfs.disable", "on"),
            set_command(volume, "performance.read-ahead", "off")};
}

// The scan's list, then the whole list the name is checked against.
const Strings kEmptyPoolChecks = {"gluster volume list", "gluster volume list"};

// Takes a by value, so the caller's list is untouched and the joined copy is returned.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- create ----------------------------------------------------------------------------

TEST(CreateVolume, NewDistributedDisperseVolumeOverThreeNodes) {
    // With every create, start and set answering success, the whole create path runs through.
    VolumeFakes fakes;
    empty_pool(fakes);
    fakes.runner.on_prefix("gluster volume create ", ScriptedResponse{});
    fakes.runner.on_prefix("gluster volume start ", ScriptedResponse{});
    fakes.runner.on_prefix("gluster volume set ", ScriptedResponse{});
    // Six bricks over three hosts with disperse 3 form two sets of three, one brick per host in
    // each set.
    std::list<std::string> bricks = {"node1:/ws/disk1/b1", "node2:/ws/disk1/b1", "node3:/ws/disk1/b1",
                                     "node1:/ws/disk1/b2", "node2:/ws/disk1/b2", "node3:/ws/disk1/b2"};
    glfs_admin admin;

    // The 3 and 1 show up in the create as "disperse 3 redundancy 1"; the result 0 means the
    // volume was created and its options set.
    EXPECT_EQ(admin.create_volume("vnew", GLFS_VOL_DISTRIBUTED_DISPERSE, 3, 1, 0, bricks), 0);

    // Expected: two list reads, then the disperse create with "force " at its end, then
    // auth.allow, start, listing and the four options.
    EXPECT_EQ(fakes.gluster_commands(),
              concat(concat(kEmptyPoolChecks,
                            {"gluster volume create vnew disperse 3 redundancy 1 node1:/ws/disk1/b1 node2:/ws/disk1/b1 "
                             "node3:/ws/disk1/b1 node1:/ws/disk1/b2 node2:/ws/disk1/b2 node3:/ws/disk1/b2 force "}),
                     after_create("vnew", "node1,node2,node3")));
    // Each host is prepared once even though it holds two bricks; the order is node1, node2,
    // node3.
    EXPECT_EQ(fakes.prepared_hosts(), (Strings{"node1 node1", "node2 node2", "node3 node3"}));
    // Each node is asked for the peers it rejects before any is prepared,
    // and nodes are prepared (ending with the volume-size fix) before the create.
    const Strings all = fakes.runner.commands();
    // The first address lookup marks the start of preparation; every peer check must come before
    // it.
    const auto first_prepared = std::find_if(
        all.begin(), all.end(), [](const std::string& c) { return c.starts_with("/usr/local/bin/arch name2ip "); });
    // Assert there are at least three commands before the first lookup, so the range built just
    // below stays inside the command log.
    ASSERT_GE(first_prepared - all.begin(), 3);
    // The three peer-status checks, one per node, come right before the first host is prepared.
    EXPECT_EQ(Strings(first_prepared - 3, first_prepared),
              (Strings{"gluster --remote-host=node1 peer status", "gluster --remote-host=node2 peer status",
                       "gluster --remote-host=node3 peer status"}));
    // If the fix or the create were missing, find would return end(); the comparison below then
    // checks their order in the log.
    const auto fix = std::find(all.begin(), all.end(), kVolsize);
    const auto create = std::find_if(all.begin(), all.end(),
                                     [](const std::string& c) { return c.starts_with("gluster volume create "); });
    // The volume-size fix, run at the end of preparation, comes before the create.
    EXPECT_LT(fix - all.begin(), create - all.begin());
    EXPECT_EQ(
        fakes.log.messages_with_tag("glfs_admin::create_volume"),
        (Strings{"Succesfully created volume [vnew]", "Succesfully set the tunable parameters for the volume [vnew]"}));
}

// Bricks are given out of host order and with node2 twice, so the output shows both the sorting
// and the removal of duplicates.
TEST(CreateVolume, HostListIsSortedWithoutDuplicates) {
    VolumeFakes fakes;
    empty_pool(fakes);
    // Catch-all success for every volume command, including create, start and set.
    fakes.runner.on_prefix("gluster volume ", ScriptedResponse{});
    // Registered again after the catch-all because later rules win; without this the list and the
    // option listing would answer empty output.
    fakes.runner.on_exact("gluster volume list", capture("volume_list_none"));
    fakes.lists_options(gluster10::kGluster10);
    // node2 comes first and holds two of the three bricks.
    std::list<std::string> bricks = {"node2:/ws/disk1/a", "node1:/ws/disk1/a", "node2:/ws/disk1/b"};
    glfs_admin admin;

    // A distribute volume passes 0 for the three counts; the create then carries only the bricks,
    // with no layout words.
    EXPECT_EQ(admin.create_volume("vd", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks), 0);

    // Hosts are prepared in sorted order with node2 once, not in the order the bricks were given.
    EXPECT_EQ(fakes.prepared_hosts(), (Strings{"node1 node1", "node2 node2"}));
    const Strings gluster = fakes.gluster_commands();
    // Ten commands: two list reads, the create, then the seven of after_create.
    ASSERT_EQ(gluster.size(), 10u);
    // The create keeps the bricks in the order given; only the host list is sorted.
    EXPECT_EQ(gluster[2], "gluster volume create vd node2:/ws/disk1/a node1:/ws/disk1/a node2:/ws/disk1/b");
    // auth.allow gets the same sorted, duplicate-free list, "node1,node2".
    EXPECT_EQ(gluster[3], set_command("vd", "auth.allow", "node1,node2"));
}

// Names the scan leaves out (the internal volume, the filtered ones) are
// still taken: gluster would refuse the create only after every node had
// been prepared.
TEST(CreateVolume, ExistingNameThrowsBeforeThePoolIsTouched) {
    // One name to create, plus the filter setting in force while the name is checked.
    struct Case {
        const char* name;
        const char* filter;  // sFilterVolumes, nullptr: not set
    };
    // A visible volume, the internal volume that the scan leaves out, and two names hidden by the
    // filter; each must still count as taken.
    const std::vector<Case> cases = {
        {"vrep", nullptr},
        {"livefsvol", nullptr},
        {"vdist", "vdist,vrep"},
        {"vrep", "vdist,vrep"},
    };
    // Fresh fakes per case, so a filter or log line from one case cannot leak into the next.
    for (const auto& c : cases) {
        VolumeFakes fakes;
        captured_pool(fakes);
        // The captured list with the pool's internal volume added.
        zqhost::testing::ScriptedResponse list = capture("volume_list");
        // The internal volume exists only in the list output; it has no info capture.
        list.out += "livefsvol\n";
        fakes.runner.on_exact("gluster volume list", list);
        // With the filter set, vdist and vrep are filtered out of the scan, yet the name check
        // still sees them.
        if (c.filter != nullptr) fakes.registry->set("Spoolward", "sFilterVolumes", c.filter);
        std::list<std::string> bricks = {"node1:/ws/disk1/x", "node2:/ws/disk1/x", "node3:/ws/disk1/x"};
        glfs_admin admin;

        // The throw comes from create_volume's own check, with the taken name in its message and
        // -1 as its code.
        EXPECT_ZQ_THROW_FROM(admin.create_volume(c.name, GLFS_VOL_REPLICATE, 0, 0, 3, bricks),
                             "glfs_admin::create_volume", std::string("Volume is already part of cluster: ") + c.name,
                             "glfs_admin", -1);

        // Only the list and info reads ran: no peer check, preparation, create or set reached the
        // pool.
        for (const auto& command : fakes.runner.commands())
            EXPECT_TRUE(command == "gluster volume list" || command.starts_with("gluster volume info ")) << command;
        // The refusal is also logged at level 0, naming the volume.
        EXPECT_TRUE(fakes.log.contains(0, std::string("Volume [") + c.name + "] is already part of cluster")) << c.name;
    }
}

// glusterd being down makes the first list read fail.
TEST(CreateVolume, FailedScanIsReportedAsSuch) {
    VolumeFakes fakes;
    // A glusterd-down answer to the list is the first command, so the scan fails before the name
    // check.
    fakes.runner.on_exact("gluster volume list", capture("glusterd_down_volume_list"));
    std::list<std::string> bricks = {"node1:/ws/disk1/x"};
    glfs_admin admin;
    // The failure is reported as a failed scan, not as a taken name or a create error.
    EXPECT_ZQ_THROW_TAG(admin.create_volume("vnew", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks), "glfs_admin::create_volume",
                        "Failed to scan volumes in the cluster");
    // Exactly one command ran: no second list read for the name check and no preparation.
    EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume list"});
    EXPECT_TRUE(fakes.log.contains(0, "Failed to scan volumes in the cluster"));
}

TEST(CreateVolume, PreparationOrCreationFailurePassesUnchanged) {
    {
        // First block: preparation fails on its probe step, after the name check passed on an
        // empty pool.
        VolumeFakes fakes;
        empty_pool(fakes);
        // Registered after the constructor's catch-all, so these node-tool probe requests fail
        // with status 1.
        fakes.runner.on_regex("^/usr/local/bin/arch  probe ", ScriptedResponse{1, "", "refused\n"});
        std::list<std::string> bricks = {"node1:/ws/disk1/x", "node2:/ws/disk1/x"};
        glfs_admin admin;
        // The error thrown by new-node processing reaches the caller with its own tag and message
        // unchanged.
        EXPECT_ZQ_THROW_TAG(admin.create_volume("vnew", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks),
                            "glfs_admin::process_new_nodes",
                            "Failed to probe remote peers. check connectivity between new nodes and existing nodes in "
                            "the cluster");
        // Only the two list reads ran; no create follows a failed preparation.
        EXPECT_EQ(fakes.gluster_commands(), kEmptyPoolChecks);
        // create_volume still logs its own failure line naming the volume.
        EXPECT_TRUE(fakes.log.contains(0, "Failed to create volume [vnew]"));
    }
    {
        VolumeFakes fakes;
        empty_pool(fakes);
        // Second block: the name check passes on the empty pool, but the create itself fails as
        // gluster refuses an existing volume.
        fakes.runner.on_prefix("gluster volume create ", capture("volume_create_existing_vrep"));
        std::list<std::string> bricks = {"node1:/ws/disk1/x"};
        glfs_admin admin;
        // The volume layer's tag and gluster's own error text, with its line end, pass up
        // unchanged.
        EXPECT_ZQ_THROW_TAG(admin.create_volume("vrep", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks),
                            "glfs_volume::create_distributed_volume",
                            "volume create: vrep: failed: Volume vrep already exists\n");
        // The create is the last volume command: no auth.allow or start follows a failed create.
        EXPECT_EQ(fakes.gluster_commands().back(), "gluster volume create vrep node1:/ws/disk1/x");
        EXPECT_TRUE(fakes.log.contains(0, "Failed to create volume [vrep]"));
        EXPECT_FALSE(fakes.log.contains(0, "Succesfully created volume [vrep]"));
    }
}

// For the three options in the cases, a failed set only costs a log line: the call still returns
// 0.
TEST(CreateVolume, AFailingOptionIsLoggedAndTheOthersAreStillSet) {
    struct Case {
        const char* key;
        const char* message;
    };
    // Each case fails one option; the others must still be tried in their usual order.
    const std::vector<Case> cases = {
        {"nfs.export-dirs", "Failed to disable nfs.export-dirs parameter on volume [vnew]"},
        {"nfs.disable", "Failed to disable nfs.disable parameter on volume [vnew]"},
        {"performance.read-ahead", "Failed to disable performance.read-ahead parameter on volume [vnew]"},
    };
    for (const auto& c : cases) {
        VolumeFakes fakes;
        empty_pool(fakes);
        // Catch-all success first, so the list and the listing are registered again after it to
        // win.
        fakes.runner.on_prefix("gluster volume ", ScriptedResponse{});
        fakes.runner.on_exact("gluster volume list", capture("volume_list_none"));
        fakes.lists_options(gluster10::kGluster10);
        // Only the case's key fails; the prefix takes in whatever value follows the key.
        fakes.runner.on_prefix(std::string("gluster volume set vnew ") + c.key + " ",
                               ScriptedResponse{1, "", "volume set: failed\n"});
        std::list<std::string> bricks = {"node1:/ws/disk1/x"};
        glfs_admin admin;
        // 0 even though one option failed; each case runs in a fresh VolumeFakes.
        EXPECT_EQ(admin.create_volume("vnew", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks), 0) << c.key;
        const Strings gluster = fakes.gluster_commands();
        // One brick on node1, so auth.allow is "node1"; all seven commands must end the log in
        // order.
        const Strings expected = after_create("vnew", "node1");
        // Assert first so the iterator arithmetic below cannot run before the start of the log.
        ASSERT_GE(gluster.size(), expected.size());
        EXPECT_EQ(Strings(gluster.end() - static_cast<std::ptrdiff_t>(expected.size()), gluster.end()), expected)
            << c.key;
        // The failure line sits between the success of the create and the final message, which is
        // still logged.
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::create_volume"),
                  (Strings{"Succesfully created volume [vnew]", c.message,
                           "Succesfully set the tunable parameters for the volume [vnew]"}))
            << c.key;
    }
}

// Without auth.allow the volume would be open to every client (gluster's
// default "*"): the volume is not started and the call fails.
TEST(CreateVolume, AuthAllowThatCannotBeSetLeavesTheVolumeStopped) {
    // auth.allow failing, whether glusterd is down or busy with another transaction.
    struct Case {
        const char* name;
        ScriptedResponse answer;
    };
    // One captured glusterd-down answer and one busy-transaction refusal; both must stop the
    // create at the same point.
    const std::vector<Case> cases = {
        {"glusterd down", capture("glusterd_down_volume_set_vrep")},
        {"another transaction",
         ScriptedResponse{1, "",
                          "volume set: failed: Another transaction is in progress for vnew. Please try again "
                          "after some time.\n"}},
    };
    for (const auto& c : cases) {
        VolumeFakes fakes;
        empty_pool(fakes);
        fakes.runner.on_prefix("gluster volume create ", ScriptedResponse{});
        // An exact rule for the one auth.allow command; start, listing and the other sets have no
        // rule because they must not run.
        fakes.runner.on_exact(set_command("vnew", "auth.allow", "node1,node2"), c.answer);
        std::list<std::string> bricks = {"node1:/ws/disk1/x", "node2:/ws/disk1/x"};
        glfs_admin admin;

        // The call fails with create_volume's own message and -1, not with gluster's text.
        EXPECT_ZQ_THROW_FROM(admin.create_volume("vnew", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks),
                             "glfs_admin::create_volume", "Failed to set some tunable parameters on the volume [vnew]",
                             "glfs_admin", -1);

        // The log ends at auth.allow: no start, listing or other option follows.
        EXPECT_EQ(fakes.gluster_commands(),
                  concat(kEmptyPoolChecks, {"gluster volume create vnew node1:/ws/disk1/x node2:/ws/disk1/x",
                                            set_command("vnew", "auth.allow", "node1,node2")}))
            << c.name;
        // Only the two failure lines are logged; the create's success line does not appear.
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::create_volume"),
                  (Strings{"Failed to set auth.allow parameter on volume [vnew]",
                           "Failed to set some tunable parameters on the volume [vnew]"}))
            << c.name;
    }
}

// The options set after the start are those the pool's GlusterFS lists in
// `gluster volume get <V> all`: every one on 10.3; on 11.1, which has no
// nfs.* options, only performance.read-ahead, with no failed set logged.
// When the listing cannot be read, every option is tried as before.
TEST(CreateVolume, SetsOnlyTheOptionsThePoolsGlusterFSLists) {
    // The four options in the order they are set after the listing.
    const Strings kAllFour = {
        set_command("vnew", "nfs.export-dirs", "off"), set_command("vnew", "nfs.export-volumes", "off"),
        set_command("vnew", "nfs.disable", "on"), set_command("vnew", "performance.read-ahead", "off")};
    // The two create_volume messages of a run with no skipped and no failed option.
    const Strings kDone = {"Succesfully created volume [vnew]",
                           "Succesfully set the tunable parameters for the volume [vnew]"};
    // One option listing, with the sets and log it must produce.
    struct Case {
        const char* name;
        ScriptedResponse listing;
        Strings sets;         // after the listing
        Strings create_log;   // messages under glfs_admin::create_volume
        // True when the listing cannot be read and read_option_names logs why.
        bool listing_failed;  // logged as unreadable
    };
    // For 11.1 the three nfs.* options are skipped, and each skip is logged as not an option
    // rather than as a failed set.
    const std::vector<Case> cases = {
        {"10.3 lists all four", gluster10::kGluster10.capture("volume_get_vdistdisp_all"), kAllFour, kDone, false},
        {"11.1 lists no nfs.* option",
         gluster10::kGluster11.capture("volume_get_vdistdisp_all"),
         {set_command("vnew", "performance.read-ahead", "off")},
         {"Succesfully created volume [vnew]",
          "Volume [vnew] parameter [nfs.export-dirs] is not an option of this GlusterFS; not set",
          "Volume [vnew] parameter [nfs.export-volumes] is not an option of this GlusterFS; not set",
          "Volume [vnew] parameter [nfs.disable] is not an option of this GlusterFS; not set",
          "Succesfully set the tunable parameters for the volume [vnew]"},
         false},
        // glusterd's answer to any command while it is down.
        {"listing failed", capture("glusterd_down_volume_set_vrep"), kAllFour, kDone, true},
        {"no listing in the output", ScriptedResponse{0, "Option Value\nnfs.disable on\n", ""}, kAllFour, kDone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeFakes fakes;
        empty_pool(fakes);
        fakes.runner.on_prefix("gluster volume create ", ScriptedResponse{});
        fakes.runner.on_prefix("gluster volume start ", ScriptedResponse{});
        fakes.runner.on_prefix("gluster volume set ", ScriptedResponse{});
        // An exact rule for this volume's listing, registered after the constructor's regex, so it
        // wins.
        fakes.runner.on_exact("gluster volume get vnew all", c.listing);
        std::list<std::string> bricks = {"node1:/ws/disk1/x"};
        glfs_admin admin;

        EXPECT_EQ(admin.create_volume("vnew", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks), 0);

        const Strings gluster = fakes.gluster_commands();
        // The listing must have run; the start and the sets are found relative to it.
        const auto listing = std::find(gluster.begin(), gluster.end(), "gluster volume get vnew all");
        ASSERT_NE(listing, gluster.end());
        // The start comes right before the listing: the options are read from the started volume.
        EXPECT_EQ(*std::prev(listing), "gluster volume start vnew");
        // After the listing come exactly the sets for the listed options, nothing else.
        EXPECT_EQ(Strings(std::next(listing), gluster.end()), c.sets);
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::create_volume"), c.create_log);
        // The unreadable-listing message is checked by prefix, because the rest of the message
        // follows the command's output.
        const Strings read_log = fakes.log.messages_with_tag("glfs_admin::read_option_names");
        EXPECT_EQ(std::any_of(read_log.begin(), read_log.end(),
                              [](const std::string& m) {
                                  return m.starts_with(
                                      "Volume [vnew] option names could not be read: command [gluster volume get vnew "
                                      "all]");
                              }),
                  c.listing_failed);
    }
}

// The brick text holds a space and a semicolon; quoting keeps it one argument and keeps the
// semicolon from ending the command.
TEST(CreateVolume, BrickTextsAreQuoted) {
    VolumeFakes fakes;
    empty_pool(fakes);
    fakes.runner.on_prefix("gluster volume ", ScriptedResponse{});
    fakes.runner.on_exact("gluster volume list", capture("volume_list_none"));
    std::list<std::string> bricks = {"node1:/ws/disk1/my brick;rm -rf x"};
    glfs_admin admin;
    EXPECT_EQ(admin.create_volume("vq", GLFS_VOL_DISTRIBUTE, 0, 0, 0, bricks), 0);
    // Index 2 is the create, after the two list reads; the brick is wrapped in single quotes.
    EXPECT_EQ(fakes.gluster_commands()[2], "gluster volume create vq 'node1:/ws/disk1/my brick;rm -rf x'");
}

// ---- extend, replace, reset ------------------------------------------------------------

// vrep as captured: bricks node1..node3:/ws/disk1/vrep.
glfs_volume captured_vrep(VolumeFakes& fakes) {
    // vrep's captured info gives a volume with bricks on node1, node2 and node3.
    fakes.runner.on_exact("gluster volume info vrep", capture("volume_info_vrep"));
    glfs_admin reader;
    glfs_volume volume;
    // Reading the info must succeed, or every test built on this volume would start from a broken
    // record.
    EXPECT_EQ(reader.extract_volume_info("vrep", volume, false), 0);
    // The info read and its log lines are cleared, so each test sees only its own commands and
    // messages.
    fakes.runner.clear_commands();
    fakes.log.clear();
    return volume;
}

// The volume comes from the info read, so matching bricks needs no further gluster command.
TEST(GetNewBrickList, AppendsOnlyBricksTheVolumeDoesNotHold) {
    VolumeFakes fakes;
    glfs_volume volume = captured_vrep(fakes);
    // storage3 resolves to the address given here, so its brick counts as the one vrep already has
    // on node3.
    fakes.resolver.add_host("storage3", "10.1.1.3");  // another name of node3
    glfs_admin admin;
    std::list<std::string> bricks = {"node2:/ws/disk1/vrep", "node2:/ws/disk1/other", "storage3:/ws/disk1/vrep"};
    // found starts with an entry, to show that new bricks are appended and earlier entries kept.
    std::list<std::string> found = {"kept"};
    EXPECT_EQ(admin.get_new_brick_list(volume, bricks, found), 0);
    // Only the brick at a new path is added; the present brick and the node3 brick under another
    // name are not.
    EXPECT_EQ(found, (std::list<std::string>{"kept", "node2:/ws/disk1/other"}));
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::get_new_brick_list"),
              Strings{"Discovered new brick [node2:/ws/disk1/other] to be added to gluster volume [vrep]"});
    // Deciding which bricks are new runs no command.
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// Both supplied bricks are already in vrep, so there is nothing to add.
TEST(ExtendVolume, AllBricksPresentChangesNothing) {
    VolumeFakes fakes;
    glfs_volume volume = captured_vrep(fakes);
    glfs_admin admin;
    std::list<std::string> bricks = {"node1:/ws/disk1/vrep", "node3:/ws/disk1/vrep"};
    // Returns 0 with no command run: no preparation, no add-brick, no auth.allow.
    EXPECT_EQ(admin.extend_volume(3, volume, bricks), 0);
    EXPECT_TRUE(fakes.runner.commands().empty());
    EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::extend_volume"),
              (Strings{"received a request to extend volume [vrep]",
                       "All the supplied bricks are already part of gluster volume [vrep]"}));
}

// One supplied brick is present and one is new; only the new one goes to add-brick.
TEST(ExtendVolume, PresentAndNewBrickPreparesBothHostsAndAllowsEveryHost) {
    VolumeFakes fakes;
    glfs_volume volume = captured_vrep(fakes);
    fakes.runner.on_prefix("gluster volume ", ScriptedResponse{});
    glfs_admin admin;
    std::list<std::string> bricks = {"node3:/ws/disk1/vrep", "node1:/ws/disk1/vrep-2"};

    // 4 shows up in the add-brick as "replica 4".
    EXPECT_EQ(admin.extend_volume(4, volume, bricks), 0);

    // node2 holds a brick of vrep: it is prepared and allowed too.
    EXPECT_EQ(fakes.prepared_hosts(), (Strings{"node1 node1", "node2 node2", "node3 node3"}));
    // The add-brick names only node1's new brick; auth.allow is then set to every host that holds
    // a brick.
    EXPECT_EQ(fakes.gluster_commands(), (Strings{"gluster volume add-brick vrep  replica 4 node1:/ws/disk1/vrep-2",
                                                 set_command("vrep", "auth.allow", "node1,node2,node3")}));
    EXPECT_EQ(
        fakes.log.messages_with_tag("glfs_admin::extend_volume"),
        (Strings{"received a request to extend volume [vrep]", "found bricks currently not part of volume [vrep]"}));
}

// auth.allow is replaced as a whole: the hosts of the bricks the volume
// has stay in it whatever bricks the call is given. The same hosts are
// prepared, so that members of the pool are there to probe a new one.
TEST(ExtendVolume, AuthAllowIsThePresentHostsAndTheNewOnes) {
    // A volume record with the bricks given in present, extended with the supplied bricks.
    struct Case {
        const char* name;
        Strings present;
        Strings supplied;
        // Sorted, comma-joined hosts: the present bricks' hosts plus the new bricks' hosts.
        const char* hosts;  // prepared and allowed
    };
    // A new host is added, a present host is not added twice, and a record with no bricks leaves
    // only the supplied brick's host.
    const std::vector<Case> cases = {
        {"a brick on a new host",
         {"node1:/ws/disk1/v", "node2:/ws/disk1/v"},
         {"node3:/ws/disk1/v"},
         "node1,node2,node3"},
        {"a new brick on a present host",
         {"node1:/ws/disk1/v", "node3:/ws/disk1/v"},
         {"node1:/ws/disk1/w"},
         "node1,node3"},
        {"a volume without bricks in its record", {}, {"node1:/ws/disk1/v"}, "node1"},
    };
    for (const auto& c : cases) {
        VolumeFakes fakes;
        fakes.runner.on_prefix("gluster volume ", ScriptedResponse{});
        // The volume is built by hand instead of read from gluster, so its bricks are exactly
        // those of present.
        glfs_volume volume("v", "", GLFS_VOL_DISTRIBUTE);
        for (const auto& name : c.present) {
            glfs_brick brick(name);
            volume.add_brick(brick, false, false);
        }
        // Only commands from the extend are left to compare.
        fakes.runner.clear_commands();
        glfs_admin admin;
        std::list<std::string> bricks(c.supplied.begin(), c.supplied.end());

        // A replica count of 1 is used here; each case must return 0.
        EXPECT_EQ(admin.extend_volume(1, volume, bricks), 0) << c.name;

        // auth.allow is the last volume command and holds the whole host list, not only the new
        // hosts.
        EXPECT_EQ(fakes.gluster_commands().back(), set_command("v", "auth.allow", c.hosts)) << c.name;
        Strings prepared;
        // Each entry is "node1 node1"; the text before the first space is the prepared host.
        for (const auto& host : fakes.prepared_hosts()) prepared.push_back(host.substr(0, host.find(' ')));
        std::string joined;
        // Joined with commas to compare with auth.allow, e.g. node1 and node3 give "node1,node3".
        for (const auto& host : prepared) joined += (joined.empty() ? "" : ",") + host;
        EXPECT_EQ(joined, c.hosts) << c.name;
    }
}

// Each case fails one step after the check for new bricks, so the check itself has already passed.
TEST(ExtendVolume, FailuresAfterTheCheckThrowUnchanged) {
    struct Case {
        const char* name;
        const char* failing_prefix;
        std::size_t gluster_commands;
    };
    // Add-brick failing stops at one volume command; auth.allow failing comes after add-brick, so
    // two ran.
    const std::vector<Case> cases = {
        {"add-brick fails", "gluster volume add-brick ", 1},
        {"auth.allow fails", "gluster volume set ", 2},
    };
    for (const auto& c : cases) {
        VolumeFakes fakes;
        glfs_volume volume = captured_vrep(fakes);
        fakes.runner.on_prefix("gluster volume ", ScriptedResponse{});
        // The failing prefix is registered after the catch-all, so only that step fails.
        fakes.runner.on_prefix(c.failing_prefix, ScriptedResponse{1, "", "failed: brick busy\n"});
        glfs_admin admin;
        std::list<std::string> bricks = {"node1:/ws/disk1/vrep-2"};
        // gluster's error text, with its line end, is thrown as it stands.
        EXPECT_ZQ_THROW(admin.extend_volume(4, volume, bricks), "failed: brick busy\n");
        EXPECT_EQ(fakes.gluster_commands().size(), c.gluster_commands) << c.name;
        // Both failures end with the same log line about adding bricks.
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::extend_volume").back(),
                  "Failed to add bricks to gluster volume [vrep]")
            << c.name;
    }
}

// replace-brick runs only when the new brick is not already in the volume.
TEST(ReplaceBrick, ReplacesOnlyWhenABrickIsNew) {
    struct Case {
        const char* name;
        std::string old_brick;
        std::string new_brick;
        // -1 leaves the command with no rule, and the case expects it never runs.
        int replace_status;  // -1: must not run
        int expected;
        Strings messages;
    };
    // Both present: nothing runs and -1 is returned; new brick: one command and 0; failed command:
    // -1.
    const std::vector<Case> cases = {
        {"both bricks present",
         "node1:/ws/disk1/vrep",
         "node2:/ws/disk1/vrep",
         -1,
         -1,
         {"Nothing to replace old [node1:/ws/disk1/vrep] and new brick [node2:/ws/disk1/vrep] already part of gluster "
          "volume [vrep]"}},
        {"new brick", "node3:/ws/disk1/vrep", "node3:/ws/disk1/vrep-new", 0, 0, {}},
        {"replacement fails",
         "node3:/ws/disk1/vrep",
         "node3:/ws/disk1/vrep-new",
         1,
         -1,
         {"Failed to replace brick [node3:/ws/disk1/vrep] to [node3:/ws/disk1/vrep-new] in gluster volume [vrep]"}},
    };
    for (const auto& c : cases) {
        VolumeFakes fakes;
        glfs_volume volume = captured_vrep(fakes);
        const std::string command =
            "gluster volume replace-brick vrep " + c.old_brick + " " + c.new_brick + " commit force";
        // The command is "commit force"; the rule's status decides success, with "busy" as its
        // error text.
        if (c.replace_status >= 0) fakes.runner.on_exact(command, ScriptedResponse{c.replace_status, "", "busy\n"});
        glfs_admin admin;
        // Returns -1 both when there is nothing to replace and when gluster fails.
        EXPECT_EQ(admin.replace_brick_in_volume(volume, c.old_brick, c.new_brick), c.expected) << c.name;
        // Either no command at all or exactly the one replace-brick.
        EXPECT_EQ(fakes.runner.commands(), c.replace_status >= 0 ? Strings{command} : Strings{}) << c.name;
        EXPECT_EQ(fakes.log.messages_with_tag("glfs_admin::replace_brick_in_volume"), c.messages) << c.name;
    }
}

TEST(ResetBrick, ReturnsMinusOneOnFailure) {
    // Status 0 and 1 of the commit are tried in turn.
    for (int status : {0, 1}) {
        VolumeFakes fakes;
        glfs_volume volume = captured_vrep(fakes);
        // start always succeeds; the commit reuses the same brick as both old and new.
        fakes.runner.on_exact("gluster volume reset-brick vrep node2:/ws/disk1/vrep start", ScriptedResponse{});
        fakes.runner.on_exact("gluster volume reset-brick vrep node2:/ws/disk1/vrep node2:/ws/disk1/vrep commit force",
                              ScriptedResponse{status, "", "commit failed\n"});
        // A failed commit brings the stopped brick back.
        fakes.runner.on_exact("gluster volume start vrep force", ScriptedResponse{});
        glfs_admin admin;
        // A failed commit gives -1, whatever status gluster answered.
        EXPECT_EQ(admin.reset_brick_in_volume(volume, "node2:/ws/disk1/vrep"), status == 0 ? 0 : -1);
        // Success runs start and commit; failure adds the forced start, three commands.
        EXPECT_EQ(fakes.runner.commands().size(), status == 0 ? 2u : 3u);
        EXPECT_EQ(fakes.log.contains(0, "Failed to reset brick [node2:/ws/disk1/vrep] in gluster volume [vrep]"),
                  status != 0);
    }
}

// ---- options -----------------------------------------------------------------------------

TEST(SetVolumeProperty, RunsOneSetAndLogsEitherOutcomeAtMinusOne) {
    {
        // Success: one set runs, and the outcome is logged at level -1.
        PoolFakes fakes;
        fakes.runner.on_exact("gluster volume set vrep nfs.disable on", capture("volume_set_vdistdisp_nfs_disable"));
        glfs_admin admin;
        EXPECT_EQ(admin.set_volume_property("vrep", "nfs.disable", "on"), 0);
        // The first line under set_volume_property is at level -1 even on success.
        EXPECT_EQ(fakes.log.lines_with_tag("glfs_admin::set_volume_property").at(0).level, -1);
        EXPECT_TRUE(fakes.log.contains(-1, "command [gluster volume set vrep nfs.disable on] successful"));
    }
    {
        PoolFakes fakes;
        fakes.runner.on_exact("gluster volume set vrep nfs.disable on", capture("glusterd_down_volume_set_vrep"));
        glfs_admin admin;
        // A set that gluster answers with a failure returns 1; text refused before any run returns
        // -1 in the next test.
        EXPECT_EQ(admin.set_volume_property("vrep", "nfs.disable", "on"), 1);
        // The log line carries the whole command, gluster's stdout with its line end, and an empty
        // stderr.
        EXPECT_TRUE(fakes.log.contains(-1,
                                       "command [gluster volume set vrep nfs.disable on] failed stdout [Connection "
                                       "failed. Please check if gluster daemon is operational.\n] stderr []"));
    }
    {
        PoolFakes fakes;
        // The volume name and the value are single-quoted; the key has no characters to quote and
        // stays bare.
        fakes.runner.on_exact("gluster volume set 'v 1' user.k '$(reboot)'", ScriptedResponse{});
        glfs_admin admin;
        EXPECT_EQ(admin.set_volume_property("v 1", "user.k", "$(reboot)"), 0);
        // Exactly one command runs, with the quoted text.
        EXPECT_EQ(fakes.runner.commands(), Strings{"gluster volume set 'v 1' user.k '$(reboot)'"});
    }
}

// What gluster would read as another file or as more lines is refused with
// the operation's failure, and nothing runs. (The reasons themselves are
// the volume layer's, tested there.)
TEST(SetVolumeProperty, TextGlusterWouldReadAgainRunsNothing) {
    // Key and value text that must be refused before any command is built.
    struct Case {
        const char* name;
        std::string key;
        std::string value;
    };
    // A group file given by path, a value with a line end, a key with a semicolon, and a key with
    // an escape byte.
    const std::vector<Case> cases = {
        {"group file by path", "group", "../../../../tmp/x"},
        {"line end in a value", "user.x", "x\nBrick9: localhost:/etc"},
        {"key that is no option name", "k;x", "on"},
        {"control byte in a key", "user.\x1bx", "on"},
    };
    // Each case uses plain PoolFakes with no rules: any run command would show up in the log.
    for (const auto& c : cases) {
        PoolFakes fakes;
        glfs_admin admin;
        // -1 marks the refusal; a failed gluster run returns 1 instead.
        EXPECT_EQ(admin.set_volume_property("vrep", c.key, c.value), -1) << c.name;
        EXPECT_TRUE(fakes.runner.commands().empty()) << c.name;
        const auto lines = fakes.log.lines_with_tag("glfs_admin::set_volume_property");
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, -1);
        // The log shows "<refused option>" in place of key and value, so the refused text never
        // reaches the log.
        EXPECT_TRUE(lines[0].message.starts_with(
            "command [gluster volume set vrep <refused option>] failed stdout [] stderr ["))
            << lines[0].message;
        // No line end appears in the log line, even for the value that held one.
        EXPECT_EQ(lines[0].message.find('\n'), std::string::npos) << c.name;
    }
}

// Eleven settings, set in this order; each entry is a key and value as they appear after the
// volume name.
const Strings kSmallFileSettings = {"features.cache-invalidation on",
                                    "features.cache-invalidation-timeout 600",
                                    "performance.stat-prefetch on",
                                    "performance.cache-invalidation on",
                                    "performance.md-cache-timeout 600",
                                    "performance.cache-size 8GB",
                                    "client.event-threads 5",
                                    "server.event-threads 5",
                                    "diagnostics.brick-log-level ERROR",
                                    "diagnostics.client-log-level ERROR",
                                    "performance.parallel-readdir on"};

// The first failed set stops the run and the call returns 1.
TEST(OptimizeSmallFileAccess, SetsTheElevenOptionsInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        int failing;  // index into the settings, -1: none
        int expected;
    };
    // A failure in the middle, at the first setting and at the last setting.
    const std::vector<Case> cases = {
        {"all set", -1, 0}, {"cache size fails", 5, 1}, {"first fails", 0, 1}, {"last fails", 10, 1}};
    for (const auto& c : cases) {
        PoolFakes fakes;
        // Every set succeeds unless the exact rule below, registered later, makes one fail.
        fakes.runner.on_prefix("gluster volume set vbig ", ScriptedResponse{});
        if (c.failing >= 0)
            fakes.runner.on_exact("gluster volume set vbig " + kSmallFileSettings[c.failing],
                                  ScriptedResponse{1, "", "volume set: failed\n"});
        glfs_admin admin;
        EXPECT_EQ(admin.optimize_small_file_access("vbig"), c.expected) << c.name;
        // With no failure all eleven run; failing index 5 (the cache size) gives 6 commands, the
        // last being the failed one.
        const std::size_t run = c.failing < 0 ? kSmallFileSettings.size() : c.failing + 1;
        Strings expected;
        // The expected commands are the settings up to the failing one, in the same order.
        for (std::size_t i = 0; i < run; ++i) expected.push_back("gluster volume set vbig " + kSmallFileSettings[i]);
        EXPECT_EQ(fakes.runner.commands(), expected) << c.name;
    }
}

}  // namespace
