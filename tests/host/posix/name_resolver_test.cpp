// What the real name resolver counts as this node, tried on the facts of
// several kinds of machine (host name, its addresses, the interfaces), and
// the resolver itself on this machine.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "this_node.h"
#include "zqhost/zqpx_utils.h"

namespace {

using zqhost::detail::Address;
using zqhost::detail::NodeFacts;

Address address(const std::string& text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), a.bytes), 1) << text;
        a.family = AF_INET6;
    }
    return a;
}

std::vector<Address> addresses(const std::vector<std::string>& texts) {
    std::vector<Address> out;
    for (const std::string& t : texts) out.push_back(address(t));
    return out;
}

NodeFacts facts(const std::string& host_name, const std::vector<std::string>& own,
                const std::vector<std::string>& interfaces) {
    return NodeFacts{host_name, addresses(own), addresses(interfaces)};
}

// Node 3 of the local pool: every node shares the machine's interfaces and
// has an address of its own on the loopback network.
const NodeFacts kPoolNode3 =
    facts("node3", {"127.1.1.3"}, {"127.0.0.1", "192.0.2.2", "::1", "fd00::2", "fe80::fc:ff:fe00:1"});
// Debian's default: the host name on 127.0.1.1.
const NodeFacts kDebian = facts("deb", {"127.0.1.1"}, {"127.0.0.1", "10.0.0.5", "::1"});
// The host name on a real address, a second interface beside it.
const NodeFacts kNamed = facts("srv", {"10.0.0.7"}, {"127.0.0.1", "10.0.1.7", "10.0.0.7"});
// No IPv4 address but loopback; the host name in no host file.
const NodeFacts kV6Only = facts("six", {}, {"127.0.0.1", "::1", "fe80::1", "2001:db8::5"});
// Nothing but loopback.
const NodeFacts kLonely = facts("lonely", {"127.0.1.1"}, {"127.0.0.1", "::1"});
const NodeFacts kNothing = facts("", {}, {});

struct Row {
    const NodeFacts* node;
    const char* host;
    std::vector<std::string> found;  // what the host resolves to
    int result;                      // of resolve
    const char* text;                // resolve's address
    bool local;
};

TEST(ThisNode, ResolveAndIsLocalOnEachKindOfMachine) {
    const Row rows[] = {
        // The pool: another node's loopback address keeps its own text, so
        // "node1" and "node3" differ on every node.
        {&kPoolNode3, "node3", {"127.1.1.3"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "NODE3", {"127.1.1.3"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "node1", {"127.1.1.1"}, 0, "127.1.1.1", false},
        {&kPoolNode3, "node1-dp", {"127.1.1.1"}, 0, "127.1.1.1", false},
        {&kPoolNode3, "127.1.1.1", {"127.1.1.1"}, 0, "127.1.1.1", false},
        {&kPoolNode3, "127.1.1.3", {"127.1.1.3"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "node3-dp", {"127.1.1.3"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "localhost", {"127.0.0.1", "::1"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "127.0.0.1", {"127.0.0.1"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "::1", {"::1"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "192.0.2.2", {"192.0.2.2"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "fd00::2", {"fd00::2"}, 0, "192.0.2.2", true},
        {&kPoolNode3, "127.0.0.2", {"127.0.0.2"}, 0, "127.0.0.2", false},
        {&kPoolNode3, "203.0.113.7", {"203.0.113.7"}, 0, "203.0.113.7", false},
        {&kPoolNode3, "nowhere", {}, -1, "", false},
        {&kPoolNode3, "", {}, -1, "", false},
        // Debian: the host name's loopback address is this node; another
        // loopback address is not.
        {&kDebian, "deb", {"127.0.1.1"}, 0, "10.0.0.5", true},
        {&kDebian, "127.0.1.1", {"127.0.1.1"}, 0, "10.0.0.5", true},
        {&kDebian, "10.0.0.5", {"10.0.0.5"}, 0, "10.0.0.5", true},
        {&kDebian, "localhost", {"127.0.0.1"}, 0, "10.0.0.5", true},
        {&kDebian, "127.1.1.3", {"127.1.1.3"}, 0, "127.1.1.3", false},
        {&kDebian, "peer", {"10.0.0.6"}, 0, "10.0.0.6", false},
        // A named node: its name's address stands for it, from any of its
        // interfaces.
        {&kNamed, "srv", {"10.0.0.7"}, 0, "10.0.0.7", true},
        {&kNamed, "10.0.1.7", {"10.0.1.7"}, 0, "10.0.0.7", true},
        {&kNamed, "127.0.0.1", {"127.0.0.1"}, 0, "10.0.0.7", true},
        {&kNamed, "alias", {"10.0.0.7"}, 0, "10.0.0.7", true},
        // IPv6 only: the first global interface address, not link-local.
        {&kV6Only, "six", {}, 0, "2001:db8::5", true},
        {&kV6Only, "::1", {"::1"}, 0, "2001:db8::5", true},
        {&kV6Only, "fe80::1", {"fe80::1"}, 0, "2001:db8::5", true},
        {&kV6Only, "127.0.0.9", {"127.0.0.9"}, 0, "127.0.0.9", false},
        // Nothing but loopback: the name's own address, else 127.0.0.1.
        {&kLonely, "lonely", {"127.0.1.1"}, 0, "127.0.1.1", true},
        {&kLonely, "localhost", {"127.0.0.1"}, 0, "127.0.1.1", true},
        {&kNothing, "localhost", {"127.0.0.1"}, 0, "127.0.0.1", true},
        {&kNothing, "127.0.0.5", {"127.0.0.5"}, 0, "127.0.0.5", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.node->host_name + " resolving " + r.host);
        const std::vector<Address> found = addresses(r.found);
        std::string text = "unchanged";
        EXPECT_EQ(zqhost::detail::resolve_on(*r.node, r.host, found, text), r.result);
        EXPECT_EQ(text, r.result == 0 ? std::string(r.text) : std::string("unchanged"));
        EXPECT_EQ(zqhost::detail::is_local_on(*r.node, r.host, found), r.local);
    }
}

// Every name and address of one node gives one text, and no other node's
// does: what brick comparisons rely on.
TEST(ThisNode, NamesOfOneNodeGiveOneTextAndOtherNodesTheirOwn) {
    for (int k = 1; k <= 4; ++k) {
        const std::string me = "127.1.1." + std::to_string(k);
        const NodeFacts node = facts("node" + std::to_string(k), {me}, {"127.0.0.1", "192.0.2.2"});
        std::vector<std::string> texts;
        for (int j = 1; j <= 4; ++j) {
            std::string text;
            const std::string other = "127.1.1." + std::to_string(j);
            ASSERT_EQ(zqhost::detail::resolve_on(node, "node" + std::to_string(j), addresses({other}), text), 0);
            texts.push_back(text);
        }
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i < j; ++i) EXPECT_NE(texts[i - 1], texts[j - 1]) << "on node" << k;
        std::string by_address;
        ASSERT_EQ(zqhost::detail::resolve_on(node, me, addresses({me}), by_address), 0);
        EXPECT_EQ(by_address, texts[k - 1]);
    }
}

// The real resolver on this machine: a loopback address that is not one of
// this machine's names keeps its own text.
TEST(RealResolver, OtherLoopbackAddressIsNotThisNode) {
    std::string name, node_address;
    ASSERT_EQ(zqpx_utils::get_ws_hname(name, node_address), 0);
    ASSERT_NE(node_address, "127.3.2.1") << "this machine's own name is on the address the test uses";
    EXPECT_FALSE(zqpx_utils::is_loop_back_hname("127.3.2.1"));
    std::string text;
    ASSERT_EQ(zqpx_utils::resolve_hname("127.3.2.1", text), 0);
    EXPECT_EQ(text, "127.3.2.1");
}

}  // namespace
