// Real GlusterFS output captured on the local pool, for playing back
// through the scripted runner, and the node files captured with it: the
// tests' one capture reader. Two sets, one per release the library meets:
// tests/data/gluster10 (10.3, the host's) and tests/data/gluster11 (11.1),
// both written by tests/data/gluster10/capture.sh (see their README.md).
// A parser test runs over kCaptureSets, so a text that changes between the
// releases shows in a unit test; where a release legitimately differs the
// test says so with its own row.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "zqhost/testing/fakes.h"

namespace gluster10 {

// The whole of a file, byte for byte ("" and a test failure when missing).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing file " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One set of captures: the release they were taken from and their
// directory below tests/data.
struct capture_set {
    const char* release;  // "10.3"
    const char* dir;      // "gluster10"

    // <source>/tests/data/<dir>/
    std::string data_dir() const {
        const std::string here = __FILE__;  // <source>/tests/support/gluster10.h
        return here.substr(0, here.rfind("/support/")) + "/data/" + dir + "/";
    }
    // What the command of capture `name` printed and how it exited.
    zqhost::testing::ScriptedResponse capture(const std::string& name) const {
        const std::string base = data_dir() + name;
        zqhost::testing::ScriptedResponse r;
        r.out = read_file(base + ".stdout");
        r.err = read_file(base + ".stderr");
        r.status = std::stoi(read_file(base + ".status"));
        return r;
    }
    // Path of the node file captured as files/<name>.
    std::string captured_file(const std::string& name) const { return data_dir() + "files/" + name; }
    bool is_10() const { return std::string(dir) == "gluster10"; }
};

inline std::ostream& operator<<(std::ostream& os, const capture_set& set) {
    return os << "GlusterFS " << set.release;
}

inline const capture_set kGluster10{"10.3", "gluster10"};
inline const capture_set kGluster11{"11.1", "gluster11"};
// Every set, for the tables that run over both releases.
inline const capture_set kCaptureSets[] = {kGluster10, kGluster11};

// The 10.3 set, for the tests whose expectations name its UUIDs or PIDs.
inline std::string data_dir() {
    return kGluster10.data_dir();
}
inline zqhost::testing::ScriptedResponse capture(const std::string& name) {
    return kGluster10.capture(name);
}

// The same capture as a command run with "2>&1" prints it: standard error
// joined to standard output. Each of these captures printed on one of the
// two only (checked), so no interleaving had to be guessed.
inline zqhost::testing::ScriptedResponse capture_merged(const std::string& name, const capture_set& set = kGluster10) {
    zqhost::testing::ScriptedResponse r = set.capture(name);
    EXPECT_TRUE(r.out.empty() || r.err.empty()) << name << " printed on both streams";
    r.out += r.err;
    r.err.clear();
    return r;
}

// Path of the node file captured as files/<name>.
inline std::string captured_file(const std::string& name) {
    return kGluster10.captured_file(name);
}

}  // namespace gluster10
