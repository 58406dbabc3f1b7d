// Settings in seconds: the registry values (section "Spoolward") that bound
// how long the library waits. One table names each with its default, and
// one function reads every one of them with one rule:
//
//   absent, empty, not a whole decimal number, 0, negative  -> the default
//   1 .. 86400                                               -> as written
//   above 86400 (however many digits)                        -> 86400
//
// Blanks around the number and a leading '+' are allowed. A day is far
// beyond any sensible wait; clamping there keeps a bound (an operator who
// wrote a huge number meant "long", not "the default") and keeps sums of
// deadlines and their milliseconds in range.
//
// Internal to the library (not exported). Thread-safety: reads the registry
// on each call and keeps nothing.
#pragma once

namespace glfs_settings {

struct seconds_setting {
    const char* name;     // the registry value in section "Spoolward"
    int default_seconds;  // when the value is absent or unusable
};

// The largest number of seconds a setting gives.
inline constexpr int kMaxSeconds = 86400;

// The table. The first five are the deadlines of commands by kind
// (glfs_deadlines.h); the README's bounds table lists every row.
inline constexpr seconds_setting kGlusterCommand{"nGlusterCommandTimeout", 150};
inline constexpr seconds_setting kHealListing{"nGlusterHealListingTimeout", 600};
inline constexpr seconds_setting kService{"nGlusterServiceTimeout", 180};
inline constexpr seconds_setting kNodeTool{"nGlusterNodeToolTimeout", 300};
inline constexpr seconds_setting kLocalCommand{"nGlusterLocalCommandTimeout", 120};
// libgfapi's glfs_fini: past it the connection is abandoned.
inline constexpr seconds_setting kFini{"nGLFSFINITIMEOUT", 60};
// Kept in each glfs_file for its callers; nothing in the library waits on it.
inline constexpr seconds_setting kClose{"nGLFSCLOSETIMEOUT", 600};

inline constexpr const seconds_setting* kSecondsSettings[] = {
    &kGlusterCommand, &kHealListing, &kService, &kNodeTool, &kLocalCommand, &kFini, &kClose,
};

// The setting `name` by the rule above, `default_seconds` standing in for
// what is unusable. Always 1..kMaxSeconds for a default in that range.
int seconds(const char* name, int default_seconds);

// The same for a row of the table.
inline int seconds(const seconds_setting& setting) {
    return seconds(setting.name, setting.default_seconds);
}

}  // namespace glfs_settings
