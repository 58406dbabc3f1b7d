// Settings in seconds: one rule for every value, shown on a table of what an
// operator may write, and every row of the settings table read by it.
#include "glfs_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zqhost/testing/fakes.h"

namespace {

using zqhost::testing::HostFakes;

struct SecondsCase {
    const char* name;
    std::optional<std::string> value;  // nullopt: absent
    int seconds;                       // with a default of 150
};

const SecondsCase kCases[] = {
    {"absent", std::nullopt, 150},
    {"empty", "", 150},
    {"blanks only", "  ", 150},
    {"zero", "0", 150},
    {"zeros", "000", 150},
    {"negative", "-1", 150},
    {"negative zero", "-0", 150},
    {"large negative", "-99999999999999999999999", 150},
    {"not a number", "soon", 150},
    {"number then text", "20s", 150},
    {"fraction", "1.5", 150},
    {"two numbers", "1 2", 150},
    {"hex", "0x10", 150},
    {"NUL inside",
     std::string("20\0"
                 "0",
                 4),
     150},
    {"one", "1", 1},
    {"in range", "20", 20},
    {"leading zeros", "0020", 20},
    {"plus sign", "+20", 20},
    {"blanks around", " 20\n", 20},
    {"a day", "86400", 86400},
    {"just above a day", "86401", 86400},
    {"a year", "31536000", 86400},
    {"past 32 bits", "4294967296", 86400},
    {"past 64 bits", "99999999999999999999999999", 86400},
};

TEST(GlfsSettings, SecondsFollowOneRule) {
    for (const SecondsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        HostFakes fakes;
        if (c.value) fakes.registry->set("Spoolward", "nSomeTimeout", *c.value);
        EXPECT_EQ(glfs_settings::seconds("nSomeTimeout", 150), c.seconds);
    }
}

// Every row of the table is read by name with its own default, by the same
// rule.
TEST(GlfsSettings, EveryRowReadsByTheRule) {
    for (const glfs_settings::seconds_setting* row : glfs_settings::kSecondsSettings) {
        SCOPED_TRACE(row->name);
        HostFakes fakes;
        EXPECT_EQ(glfs_settings::seconds(*row), row->default_seconds);
        fakes.registry->set("Spoolward", row->name, "junk");
        EXPECT_EQ(glfs_settings::seconds(*row), row->default_seconds);
        fakes.registry->set("Spoolward", row->name, "7");
        EXPECT_EQ(glfs_settings::seconds(*row), 7);
        fakes.registry->set("Spoolward", row->name, "100000");
        EXPECT_EQ(glfs_settings::seconds(*row), glfs_settings::kMaxSeconds);
        // Another row's value is not this one's.
        fakes.registry->set("Spoolward", row->name, "7");
        for (const glfs_settings::seconds_setting* other : glfs_settings::kSecondsSettings) {
            if (other != row) {
                EXPECT_EQ(glfs_settings::seconds(*other), other->default_seconds) << other->name;
            }
        }
    }
}

}  // namespace
