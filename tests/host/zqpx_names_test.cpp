// Host names: the real resolver of this machine, and the map between the
// storage-pool and management names of the nodes.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "zqhost/backend.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zqpx_utils.h"

namespace {

// The buffer is zero-filled and one byte longer than the size passed, so the name stays
// nul-terminated even if gethostname truncates it.
std::string this_host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    EXPECT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    return buffer;
}

// These run against the real resolver: no backends are replaced.
TEST(RealResolver, ThisNodesNamesAndAddressesAreLocal) {
    std::string name, address;
    // get_ws_hname reports this machine's host name and an address for it; both are used below as
    // names that must count as local.
    ASSERT_EQ(zqpx_utils::get_ws_hname(name, address), 0);
    EXPECT_EQ(name, this_host_name());
    EXPECT_FALSE(address.empty());
    // Loop-back checks accept localhost in any case, both loop-back addresses, and this node's own
    // name and address.
    for (const std::string& host : {std::string("localhost"), std::string("LOCALHOST"), std::string("127.0.0.1"),
                                    std::string("::1"), name, address})
        EXPECT_TRUE(zqpx_utils::is_loop_back_hname(host)) << host;
}

// The empty string is not local either.
TEST(RealResolver, OtherNamesAreNotLocal) {
    // 203.0.113.0/24 is reserved for documentation and is on no interface.
    for (const std::string host : {"203.0.113.7", ""}) EXPECT_FALSE(zqpx_utils::is_loop_back_hname(host)) << host;
}

TEST(RealResolver, EmptyNameDoesNotResolve) {
    std::string address = "unchanged";
    EXPECT_NE(zqpx_utils::resolve_hname("", address), 0);
}

// Every name of this node, loop-back forms included, resolves to the same text get_ws_hname gave
// as its address.
TEST(RealResolver, NamesOfThisNodeResolveToOneText) {
    std::string name, node_address;
    ASSERT_EQ(zqpx_utils::get_ws_hname(name, node_address), 0);
    for (const std::string& host : {std::string("localhost"), std::string("127.0.0.1"), name, node_address}) {
        std::string address;
        ASSERT_EQ(zqpx_utils::resolve_hname(host, address), 0) << host;
        EXPECT_EQ(address, node_address) << host;
    }
}

// A numeric address that is on no interface resolves to its own text.
TEST(RealResolver, RemoteAddressResolvesToItself) {
    std::string address;
    ASSERT_EQ(zqpx_utils::resolve_hname("203.0.113.7", address), 0);
    EXPECT_EQ(address, "203.0.113.7");
}

class NodeNames : public ::testing::Test {
protected:
    // A failed ASSERT inside a void helper returns only from the helper, so the calling test goes
    // on running.
    void set_map(const std::string& text) { ASSERT_TRUE(fakes_.registry->set("Host", "sNodeNameMap", text)); }
    zqhost::testing::HostFakes fakes_;
};

// With no map stored, both directions return the name unchanged, the empty name included.
TEST_F(NodeNames, WithoutMapEveryNameMapsToItself) {
    for (const std::string name : {"node1", "node1-sp", "10.0.0.1", ""}) {
        EXPECT_EQ(zqpx_utils::sp_to_dp(name), name);
        EXPECT_EQ(zqpx_utils::dp_to_sp(name), name);
    }
}

TEST_F(NodeNames, MapTurnsEitherFormIntoTheAskedOne) {
    // Entries are separated by commas and may have spaces around the =; the empty entry and
    // bad-entry, which has no =, are ignored. Either form of a mapped name converts to the asked
    // form, and unmapped names come back unchanged.
    set_map("pool1=mgmt1, pool2 = mgmt2,,bad-entry,pool3=mgmt3");
    struct Case {
        std::string name, dp, sp;
    } cases[] = {
        {"pool1", "mgmt1", "pool1"}, {"mgmt1", "mgmt1", "pool1"},
        {"pool2", "mgmt2", "pool2"}, {"mgmt2", "mgmt2", "pool2"},
        {"pool3", "mgmt3", "pool3"}, {"mgmt3", "mgmt3", "pool3"},
        {"node9", "node9", "node9"}, {"bad-entry", "bad-entry", "bad-entry"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zqpx_utils::sp_to_dp(c.name), c.dp) << c.name;
        EXPECT_EQ(zqpx_utils::dp_to_sp(c.name), c.sp) << c.name;
    }
}

// The map is read again at each call, so setting and removing it change the very next result.
TEST_F(NodeNames, MapIsReadAtEachCall) {
    EXPECT_EQ(zqpx_utils::sp_to_dp("pool1"), "pool1");
    set_map("pool1=mgmt1");
    EXPECT_EQ(zqpx_utils::sp_to_dp("pool1"), "mgmt1");
    ASSERT_TRUE(fakes_.registry->remove("Host", "sNodeNameMap"));
    EXPECT_EQ(zqpx_utils::sp_to_dp("pool1"), "pool1");
}

TEST_F(NodeNames, NameServicesGoThroughTheInstalledResolver) {
    // The fake resolver replaces the real one: its local name is what get_ws_hname reports and
    // counts as loop-back, while a peer added with add_host resolves but is not local.
    fakes_.resolver.set_local("fake-node", "10.9.8.7");
    fakes_.resolver.add_host("peer", "10.9.8.6");
    std::string name, address;
    ASSERT_EQ(zqpx_utils::get_ws_hname(name, address), 0);
    EXPECT_EQ(name, "fake-node");
    EXPECT_EQ(address, "10.9.8.7");
    ASSERT_EQ(zqpx_utils::resolve_hname("peer", address), 0);
    EXPECT_EQ(address, "10.9.8.6");
    EXPECT_TRUE(zqpx_utils::is_loop_back_hname("fake-node"));
    EXPECT_FALSE(zqpx_utils::is_loop_back_hname("peer"));
}

}  // namespace
