// The volume identity of an info file in setfattr's raw-byte form.
#include <gtest/gtest.h>

#include "glfs_admin_volume_id.h"
#include "support/gluster10.h"

namespace {

// to_xattr_hex accepts a 36-character dashed identifier in either case and writes "0x" followed by
// its 32 hex digits in lower case.
TEST(VolumeIdToXattrHex, WellFormedUuidsBecomeTheirSixteenBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"75c8fe23-c281-4190-8a6c-40031bcc3b52", "0x75c8fe23c28141908a6c40031bcc3b52"},
        {"75C8FE23-C281-4190-8A6C-40031BCC3B52", "0x75c8fe23c28141908a6c40031bcc3b52"},
        {"00000000-0000-0000-0000-000000000000", "0x00000000000000000000000000000000"},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", "0xffffffffffffffffffffffffffffffff"},
    };
    for (const auto& [id, expected] : cases) {
        std::string hex = "untouched";
        EXPECT_TRUE(glfs_admin_volume_id::to_xattr_hex(id, hex)) << id;
        EXPECT_EQ(hex, expected) << id;
    }
    // Each pair of hex digits after "0x" becomes one byte; "0x00ff" gives the two bytes 0x00 and
    // 0xff, and the zero byte is kept because the expected strings are built with explicit
    // lengths.
    EXPECT_EQ(glfs_admin_volume_id::xattr_hex_to_bytes("0x75c8fe23c28141908a6c40031bcc3b52"),
              std::string("\x75\xc8\xfe\x23\xc2\x81\x41\x90\x8a\x6c\x40\x03\x1b\xcc\x3b\x52", 16));
    EXPECT_EQ(glfs_admin_volume_id::xattr_hex_to_bytes("0x00ff"), std::string("\x00\xff", 2));
    // And back, as a brick's attribute bytes are logged.
    for (const std::string& bytes :
         {std::string("\x75\xc8\xfe\x23\xc2\x81\x41\x90\x8a\x6c\x40\x03\x1b\xcc\x3b\x52", 16),
          std::string("\x00\x0f\xf0\xff", 4), std::string()})
        EXPECT_EQ(glfs_admin_volume_id::xattr_hex_to_bytes(glfs_admin_volume_id::bytes_to_xattr_hex(bytes)), bytes);
    // Each byte is written as two lower-case digits with its leading zero kept, so 00 0f f0 ff
    // gives "0x000ff0ff".
    EXPECT_EQ(glfs_admin_volume_id::bytes_to_xattr_hex(std::string("\x00\x0f\xf0\xff", 4)), "0x000ff0ff");
}

TEST(VolumeIdToXattrHex, AnythingElseIsRefused) {
    const std::vector<std::string> cases = {
        "",
        "75c8fe23c28141908a6c40031bcc3b52",       // no dashes
        "0x75c8fe23c28141908a6c40031bcc3b52",     // already raw
        "75c8fe23-c281-4190-8a6c-40031bcc3b5",    // one digit short
        "75c8fe23-c281-4190-8a6c-40031bcc3b521",  // one digit over
        " 75c8fe23-c281-4190-8a6c-40031bcc3b5",   // blank in front
        "75c8fe23-c281-4190-8a6c-40031bcc3b5\n",  // line end kept
        "75c8fe23-c2814-190-8a6c-40031bcc3b52",   // dash misplaced
        "75c8fe23_c281_4190_8a6c_40031bcc3b52",   // other separators
        "75c8fe23-c281-4190-8a6c-40031bcc3g52",   // not hexadecimal
        "75c8fe23-c281-4190-8a6c-40031bcc3b5-",   // dash for a digit
        std::string("75c8fe23-c281-4190-8a6c-40031bcc3b5\0", 36),
    };
    for (const auto& id : cases) {
        std::string hex = "untouched";
        EXPECT_FALSE(glfs_admin_volume_id::to_xattr_hex(id, hex)) << id;
        // When an identifier is refused, the output string is left exactly as it was.
        EXPECT_EQ(hex, "untouched") << id;
    }
}

// The lines node replacement reads from a volume's info file, in the info
// files GlusterFS 10.3 wrote for each kind of volume.
TEST(VolumeInfoFile, VolumeIdAndWhetherASelfHealDaemonServesIt) {
    struct Case {
        const char* file;
        const char* volume_id_prefix;
        bool self_heal;
    } cases[] = {
        {"vols_vrep_info", "75c8fe23-", true},  // replicate
        {"vols_vdistrep_info", "", true},       // distributed replicate
        {"vols_vdisp_info", "", true},          // disperse
        {"vols_vdistdisp_info", "", true},      // distributed disperse
        {"vols_vdist_info", "", false},         // distribute
    };
    for (const auto& c : cases) {
        const std::string info = gluster10::read_file(gluster10::captured_file(c.file));
        // Guards against an unreadable capture, which would otherwise show up only as a refused
        // identifier.
        ASSERT_FALSE(info.empty()) << c.file;
        // info_value returns the value of the "volume-id" line; to_xattr_hex must then accept it
        // as it stands.
        const std::string id = glfs_admin_volume_id::info_value(info, "volume-id");
        std::string hex;
        EXPECT_TRUE(glfs_admin_volume_id::to_xattr_hex(id, hex)) << c.file << ": [" << id << "]";
        EXPECT_TRUE(id.starts_with(c.volume_id_prefix)) << c.file << ": " << id;
        EXPECT_EQ(glfs_admin_volume_id::has_self_heal_daemon(info), c.self_heal) << c.file;
    }
}

// A key matches only a whole key before "=": "volume-id-x" is skipped, blanks and "\r" around the
// value are dropped, the first matching line wins over "volume-id=second", and a last line with no
// line end is still read.
TEST(VolumeInfoFile, LinesAreMatchedByTheirWholeKey) {
    const std::string info =
        "type=2\nvolume-id-x=no\nvolume-id= 75c8fe23-c281-4190-8a6c-40031bcc3b52 \r\n"
        "volume-id=second\nversion=3";
    EXPECT_EQ(glfs_admin_volume_id::info_value(info, "volume-id"), "75c8fe23-c281-4190-8a6c-40031bcc3b52");
    EXPECT_EQ(glfs_admin_volume_id::info_value(info, "version"), "3");  // a last line without its end
    // "volume" is only a prefix of keys present in the text, so it finds nothing and gives an
    // empty string.
    EXPECT_EQ(glfs_admin_volume_id::info_value(info, "volume"), "");
    EXPECT_EQ(glfs_admin_volume_id::info_value("volume-id=\n", "volume-id"), "");
    EXPECT_EQ(glfs_admin_volume_id::info_value("", "type"), "");
    // Neither a longer value ("type=20") nor a longer key ("stype") counts as a match, and empty
    // text gives false.
    EXPECT_FALSE(glfs_admin_volume_id::has_self_heal_daemon("type=20\n"));
    EXPECT_FALSE(glfs_admin_volume_id::has_self_heal_daemon("stype=2\n"));
    EXPECT_FALSE(glfs_admin_volume_id::has_self_heal_daemon(""));
}

}  // namespace
