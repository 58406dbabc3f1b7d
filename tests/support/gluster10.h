// Real GlusterFS 10.3 output captured on the local pool
// (tests/data/gluster10, see its README.md), for playing back through the
// scripted runner.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zqhost/testing/fakes.h"

namespace gluster10 {

inline std::string data_dir() {
    const std::string here = __FILE__;  // <source>/tests/support/gluster10.h
    return here.substr(0, here.rfind("/support/")) + "/data/gluster10/";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing capture " << path;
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

}  // namespace gluster10
