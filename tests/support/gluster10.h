// Real GlusterFS 10.3 output captured on the local pool
// (tests/data/gluster10, see its README.md), for playing back through the
// scripted runner, and the node files captured with it: the tests' one
// capture reader.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zqhost/testing/fakes.h"

namespace gluster10 {

// <source>/tests/data/gluster10/
inline std::string data_dir() {
    const std::string here = __FILE__;  // <source>/tests/support/gluster10.h
    return here.substr(0, here.rfind("/support/")) + "/data/gluster10/";
}

// The whole of a file, byte for byte ("" and a test failure when missing).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing file " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the command of capture `name` printed and how it exited.
inline zqhost::testing::ScriptedResponse capture(const std::string& name) {
    const std::string base = data_dir() + name;
    zqhost::testing::ScriptedResponse r;
    r.out = read_file(base + ".stdout");
    r.err = read_file(base + ".stderr");
    r.status = std::stoi(read_file(base + ".status"));
    return r;
}

// The same capture as a command run with "2>&1" prints it: standard error
// joined to standard output. Each of these captures printed on one of the
// two only (checked), so no interleaving had to be guessed.
inline zqhost::testing::ScriptedResponse capture_merged(const std::string& name) {
    zqhost::testing::ScriptedResponse r = capture(name);
    EXPECT_TRUE(r.out.empty() || r.err.empty()) << name << " printed on both streams";
    r.out += r.err;
    r.err.clear();
    return r;
}

// Path of the node file captured as files/<name>.
inline std::string captured_file(const std::string& name) {
    return data_dir() + "files/" + name;
}

}  // namespace gluster10
