// String helpers of the host, the exception type and the hex printer.
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

#include "zqhost/zq_exception.h"
#include "zqhost/zqc.h"
#include "zqhost/zqpx_utils.h"

namespace {

using zqpx_utils::get_name_value_pair;

// Standard whitespace, \v and \f included, is removed from both ends, while blanks inside stay.
TEST(Trim, RemovesWhitespaceFromBothEndsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {"abc", "abc"}, {"  a b  ", "a b"}, {"\t\r\nvalue\r\n", "value"}, {"\v\fx y\t", "x y"},
    };
    for (const auto& c : cases) EXPECT_EQ(zqpx_utils::trim(c.in), c.out) << '"' << c.in << '"';
}

TEST(Trim, LeftAndRightStripOnlyTheGivenCharactersFromOneEnd) {
    // trim_left and trim_right remove a run of any characters of the set from one end only: "<><>"
    // with set "<>" leaves nothing, and "path///" loses all three slashes.
    EXPECT_EQ(zqpx_utils::trim_left("<<gfid:1234>>", "<"), "gfid:1234>>");
    EXPECT_EQ(zqpx_utils::trim_right("<<gfid:1234>>", ">"), "<<gfid:1234");
    EXPECT_EQ(zqpx_utils::trim_left("  x  ", "<"), "  x  ");
    EXPECT_EQ(zqpx_utils::trim_left("<><>", "<>"), "");
    EXPECT_EQ(zqpx_utils::trim_right("<><>", "<>"), "");
    EXPECT_EQ(zqpx_utils::trim_right("path///", "/"), "path");
}

// Delimiters form a set of single characters, runs of them give no empty pieces, and blanks next
// to a comma stay in the piece.
TEST(Tokenize, DropsEmptyPiecesAndKeepsBlanksInsidePieces) {
    struct Case {
        std::string text;
        const char* delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,,c,", ",", {"a", "b", "c"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"  glusterfsd  --brick-name /ws/b1 ", " ", {"glusterfsd", "--brick-name", "/ws/b1"}},
        {"vol1, vol2 ,vol3", ",", {"vol1", " vol2 ", "vol3"}},
        {"a:b;c", ":;", {"a", "b", "c"}},
        {"node1:3@@node2:3@", "@", {"node1:3", "node2:3"}},
    };
    for (const auto& c : cases) {
        // tokenize receives a writable nul-terminated copy of the text.
        std::vector<char> buffer(c.text.begin(), c.text.end());
        buffer.push_back('\0');
        std::vector<std::string> as_vector;
        zqpx_utils::tokenize(buffer.data(), c.delimiters, as_vector);
        EXPECT_EQ(as_vector, c.pieces) << c.text;

        // A second copy is built so the list call starts from the original text.
        std::vector<char> again(c.text.begin(), c.text.end());
        again.push_back('\0');
        // The list starts with "kept", showing that tokenize appends after existing items instead
        // of clearing them.
        std::list<std::string> as_list{"kept"};
        zqpx_utils::tokenize(again.data(), c.delimiters, as_list);
        std::list<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(as_list, expected) << "appends after what the list held: " << c.text;
    }
}

// The split is at the first colon only, so "Brick1: node1:/ws/b1" keeps its second colon in the
// value; both sides are trimmed and either may end up empty.
TEST(NameValuePair, SplitsAtFirstColonAndTrimsBothSides) {
    struct Case {
        std::string line, name, value;
    } cases[] = {
        {"Volume Name: gv0", "Volume Name", "gv0"},
        {"Bricks:", "Bricks", ""},
        {"Brick1: node1:/ws/b1", "Brick1", "node1:/ws/b1"},
        {"  Number of entries :  12  ", "Number of entries", "12"},
        {":value", "", "value"},
        {"Options Reconfigured:", "Options Reconfigured", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale" so an empty result is seen to overwrite them.
        std::string name = "stale", value = "stale";
        ASSERT_EQ(get_name_value_pair(c.line, name, value), 0) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST(NameValuePair, SeparatorFormSplitsAtFirstSeparator) {
    std::string name, value;
    // The form with an explicit separator splits at its first occurrence, so "6f2e-aa=b" keeps the
    // later = in the value.
    ASSERT_EQ(get_name_value_pair("volume-id=6f2e-aa=b", '=', name, value), 0);
    EXPECT_EQ(name, "volume-id");
    EXPECT_EQ(value, "6f2e-aa=b");
    ASSERT_EQ(get_name_value_pair(" type = 2 ", '=', name, value), 0);
    EXPECT_EQ(name, "type");
    EXPECT_EQ(value, "2");
    ASSERT_EQ(get_name_value_pair("node1:/ws/b1", ':', name, value), 0);
    EXPECT_EQ(name, "node1");
    EXPECT_EQ(value, "/ws/b1");
}

TEST(NameValuePair, LineWithoutSeparatorFails) {
    // Without a colon the default form fails, so "a=b" is rejected; the separator form fails
    // likewise when its separator is absent.
    for (const std::string line : {"", "no separator here", "a=b"}) {
        std::string name, value;
        EXPECT_NE(get_name_value_pair(line, name, value), 0) << line;
    }
    std::string name, value;
    EXPECT_NE(get_name_value_pair("a:b", '=', name, value), 0);
}

// Leading blanks are skipped, digits are read up to the first non-digit, and text starting with
// anything else, a sign included, gives 0. "  12 x (4 + 2) = 12" yields 12 and " 2) = 12" yields
// 2; values past UINT_MAX stop at UINT_MAX.
TEST(StringToUint, ReadsLeadingNumberAfterBlanks) {
    // The pieces a descriptor such as "  12 x (4 + 2) = 12" is read in.
    struct Case {
        std::string text;
        unsigned int value;
    } cases[] = {
        {"  12 x (4 + 2) = 12", 12},
        {"4 + 2) = 12", 4},
        {" 2) = 12", 2},
        {" 12", 12},
        {"49152", 49152},
        {"007", 7},
        {"", 0},
        {"   ", 0},
        {"x 12", 0},
        {"(4", 0},
        {"-5", 0},
        {"4294967295", UINT_MAX},
        {"99999999999999999999", UINT_MAX},  // saturates, never wraps
    };
    for (const auto& c : cases) EXPECT_EQ(zqpx_utils::string_to_uint(c.text), c.value) << '"' << c.text << '"';
}

TEST(UintToString, WritesDecimal) {
    // Plain decimal with no padding, up to UINT_MAX as 4294967295.
    EXPECT_EQ(zqpx_utils::uint_to_string(0), "0");
    EXPECT_EQ(zqpx_utils::uint_to_string(3), "3");
    EXPECT_EQ(zqpx_utils::uint_to_string(UINT_MAX), "4294967295");
}

// True only for non-empty strings made entirely of digits: blanks, signs and decimal points all
// fail.
TEST(IsNumber, OnlyNonEmptyDigitStrings) {
    struct Case {
        std::string text;
        bool number;
    } cases[] = {{"0", true}, {"12", true}, {"", false}, {"12a", false}, {" 12", false}, {"-1", false}, {"1.5", false}};
    for (const auto& c : cases) EXPECT_EQ(zqpx_utils::is_number(c.text), c.number) << '"' << c.text << '"';
}

// Matching is exact and case-sensitive: a prefix such as iptable or a different case does not
// count, and an empty container holds nothing, not even the empty string.
TEST(IsPresent, ExactMatchInListAndVector) {
    std::list<std::string> modules{"ip_tables", "iptable_filter"};
    EXPECT_TRUE(zqpx_utils::is_present(modules, "iptable_filter"));
    EXPECT_FALSE(zqpx_utils::is_present(modules, "iptable"));
    EXPECT_FALSE(zqpx_utils::is_present(std::list<std::string>{}, ""));
    std::vector<std::string> names{"a", "b"};
    EXPECT_TRUE(zqpx_utils::is_present(names, "b"));
    EXPECT_FALSE(zqpx_utils::is_present(names, "B"));
}

TEST(ZqExceptionTest, CopyKeepsEveryFieldAndFormatsThem) {
    ZqException original("glfs_volume::start_volume", std::string("volume start: gv0: failed"), "glfs_volume", 321, -1);
    ZqException copy = original;
    // assigned starts with other values in every field, so assignment must overwrite all five.
    ZqException assigned("x", "y", "z", 1, 2);
    assigned = original;
    for (const ZqException* e : {&copy, &assigned}) {
        EXPECT_EQ(e->getTag(), "glfs_volume::start_volume");
        EXPECT_EQ(e->getMessage(), "volume start: gv0: failed");
        EXPECT_EQ(e->getSourceFile(), "glfs_volume");
        EXPECT_EQ(e->getLine(), 321);
        EXPECT_EQ(e->getCode(), -1);
        // formatError builds "[tag] message (source:line, code N)" from the five fields.
        EXPECT_EQ(e->formatError(), "[glfs_volume::start_volume] volume start: gv0: failed (glfs_volume:321, code -1)");
    }
}

TEST(ZqExceptionTest, ThrownAndCaughtByValueAndPlainTextForm) {
    try {
        throw ZqException("glfs_brick::glfs_brick", "Failed to parse brick path nocolon", "glfs_brick", 7, -1);
    } catch (ZqException e) {
        EXPECT_EQ(e.getMessage(), "Failed to parse brick path nocolon");
        EXPECT_NE(e.formatError().find("glfs_brick::glfs_brick"), std::string::npos);
    }
    // Null tag, message and source each print as nothing: the expected text is empty between the
    // brackets, before the parenthesis and before :0.
    ZqException null_texts(nullptr, static_cast<const char*>(nullptr), nullptr, 0, -1);
    EXPECT_EQ(null_texts.formatError(), "[]  (:0, code -1)");
}

TEST(Bin2Hex, LowerCaseTwoDigitsPerByte) {
    // 0x9B is written in upper case here, yet the output must be lower case.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x6e, 0x9B};
    EXPECT_EQ(Zqc::bin2hex(bytes, sizeof bytes), "000fa0ff6e9b");
    // Zero length and a null pointer both give an empty string.
    EXPECT_EQ(Zqc::bin2hex(bytes, 0), "");
    EXPECT_EQ(Zqc::bin2hex(nullptr, 4), "");
}

}  // namespace
