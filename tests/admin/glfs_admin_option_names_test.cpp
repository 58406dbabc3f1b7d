// The option names of `gluster volume get <V> all`, read from the real
// listings of GlusterFS 10.3 and 11.1, and the texts that are no listing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "glfs_admin_option_names.h"
#include "glfs_command.h"
#include "support/gluster10.h"

namespace {

using Names = std::set<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
    return glfs_output::split_lines(text);
}

// Options every release the library meets has, which the library sets or reads.
const char* const kEverywhere[] = {"auth.allow",
                                   "performance.read-ahead",
                                   "cluster.shd-max-threads",
                                   "disperse.shd-max-threads",
                                   "performance.cache-size",
                                   "client.event-threads"};

TEST(OptionNames, RealListingsOfBothReleases) {
    struct Case {
        const gluster10::capture_set& captures;
        bool has_nfs;  // 11.1 dropped the nfs.* options with its NFS server
    };
    const Case cases[] = {{gluster10::kGluster10, true}, {gluster10::kGluster11, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captures.release);
        const auto listing = c.captures.capture("volume_get_vdistdisp_all");
        ASSERT_EQ(listing.status, 0);
        const Names names = glfs_admin_option_names::parse(lines_of(listing.out));
        EXPECT_GT(names.size(), 300u);
        for (const char* key : kEverywhere) EXPECT_EQ(names.count(key), 1u) << key;
        EXPECT_EQ(names.count("Option"), 0u);
        EXPECT_EQ(names.count("------"), 0u);
        EXPECT_EQ(names.count("nfs.disable"), c.has_nfs ? 1u : 0u);
        // 10.3 takes these but cannot list them (no default without the NFS
        // server's translator, which is not installed); 11.1 has neither.
        for (const char* key : {"nfs.export-dirs", "nfs.export-volumes"}) EXPECT_EQ(names.count(key), 0u) << key;
        // The same heading above the operating version alone.
        EXPECT_EQ(glfs_admin_option_names::parse(lines_of(c.captures.capture("volume_get_all_op_version").out)),
                  Names{"cluster.op-version"});
    }
}

TEST(OptionNames, TextsThatAreNoListing) {
    struct Case {
        const char* name;
        std::string text;
        Names names;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"glusterd down", gluster10::capture("glusterd_down_volume_set_vrep").out, {}},
        {"heading without its dashes", "Option Value\nnfs.disable on\n", {}},
        {"dashes without the heading", "------ -----\nnfs.disable on\n", {}},
        {"rows after the heading, blank lines skipped",
         "Option  Value\n------  -----\na.b  on\n\n  c.d   x y\n",
         {"a.b", "c.d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(glfs_admin_option_names::parse(lines_of(c.text)), c.names) << c.name;
}

}  // namespace
