// The quoting helper: ordinary names unchanged, anything else inert to
// /bin/sh and given back byte for byte.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "zqhost/shell_quote.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_process.h"

namespace {

using zqhost::is_plain_arg;
using zqhost::quote_arg;

TEST(QuoteArg, LeavesOrdinaryNamesUnchanged) {
    const char* plain[] = {"gv0",          "node1:/ws/disk1/brick", "auth.allow", "192.168.10.21",
                           "fe80::1%eth0", "a_b-c.d/e:f,g@h%i+j=k", "-n",         "rule=accept"};
    for (const char* p : plain) {
        EXPECT_TRUE(is_plain_arg(p)) << p;
        EXPECT_EQ(quote_arg(p), p);
    }
}

TEST(QuoteArg, QuotesEverythingElse) {
    struct Case {
        std::string piece;
        std::string quoted;
    } cases[] = {
        {"", "''"},           {"a b", "'a b'"},   {"it's", "'it'\\''s'"}, {"''", "''\\'''\\'''"},
        {"$(id)", "'$(id)'"}, {"a\nb", "'a\nb'"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(is_plain_arg(c.piece)) << c.piece;
        EXPECT_EQ(quote_arg(c.piece), c.quoted);
    }
}

TEST(QuoteArg, HostilePiecesRunAsPlainText) {
    // Each piece is printed back by the real shell in a scratch directory;
    // any piece that escaped its quotes would create CANARY there.
    const std::string hostile[] = {
        "x; touch CANARY",
        "$(touch CANARY)",
        "`touch CANARY`",
        "x\ntouch CANARY",
        "x' ; touch CANARY; echo '",
        "\"; touch CANARY; \"",
        "x && touch CANARY || touch CANARY",
        "x | touch CANARY",
        "> CANARY",
        "$HOME ~ * ? [a] {a,b} \\ \\n %s -n",
        "tab\there",
        std::string("high \xff\xfe bytes"),
        "",
        "node1:/ws/disk1/brick",
    };
    zqhost::testing::TempDir dir;
    const std::string canary = dir.file("CANARY");
    for (const std::string& piece : hostile) {
        SCOPED_TRACE(piece);
        // printf '%s' rather than echo: dash's echo rewrites backslashes.
        std::string command = "cd " + quote_arg(dir.path()) + " && printf '%s' " + quote_arg(piece);
        std::string out, err;
        EXPECT_EQ(ZqProcess::system(command, out, err, 0, false), 0) << err;
        EXPECT_EQ(out, piece);
        struct stat st;
        EXPECT_NE(stat(canary.c_str(), &st), 0) << "the piece ran a command";
    }
}

}  // namespace
