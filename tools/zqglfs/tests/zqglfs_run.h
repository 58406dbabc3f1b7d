// Running the tool's command line inside a test: its exit status and what
// it printed, and the check of its JSON documents against the schema.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zqglfs.h"
#include "zqhost/testing/fakes.h"

namespace zqglfs_testing {

using zqglfs::json;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome zqglfs_run(std::vector<std::string> args) {
    args.insert(args.begin(), "zqglfs");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = zqglfs::run_cli(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    Outcome outcome{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return outcome;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

// What the schema checker (tests/check_status_schema.py, the one the
// package check runs) says of `document`: "" when it matches the installed
// schema, else its complaints.
inline std::string schema_complaints(const std::string& document) {
    zqhost::testing::TempDir dir;
    const std::string file = dir.file("document.json");
    std::ofstream(file) << document;
    const std::string command = std::string("python3 ") + ZQGLFS_SCHEMA_CHECK + " <" + file + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run " + command;
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = ::pclose(pipe);
    if (status != 0 && said.empty()) said = "the checker exited with " + std::to_string(status);
    return status == 0 ? "" : said;
}

// The document of a --json run, checked against the schema.
inline json document_of(const Outcome& outcome, const std::string& what) {
    EXPECT_TRUE(json::accept(outcome.out)) << what << ": not one JSON document: " << outcome.out;
    if (!json::accept(outcome.out)) return json();
    EXPECT_EQ(schema_complaints(outcome.out), "") << what << ": " << outcome.out;
    return json::parse(outcome.out);
}

}  // namespace zqglfs_testing
