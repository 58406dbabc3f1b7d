// Running the tool's command line inside a test: its exit status and what
// it printed, and the check of its JSON documents against the schema.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// The JSON documents of a test, checked against the installed schema by
// the checker the package check runs (tests/check_status_schema.py), all
// at once when the test ends: a document that does not match fails the
// test, named by what it was taken for.
class SchemaCheck {
public:
    SchemaCheck() = default;
    SchemaCheck(const SchemaCheck&) = delete;
    SchemaCheck& operator=(const SchemaCheck&) = delete;
    ~SchemaCheck() { check(); }

    // The document of a --json run, kept for the check.
    json take(const Outcome& outcome, const std::string& what) {
        EXPECT_TRUE(json::accept(outcome.out)) << what << ": not one JSON document: " << outcome.out;
        if (!json::accept(outcome.out)) return json();
        json document = json::parse(outcome.out);
        documents_.push_back(document.dump());
        whats_.push_back(what);
        return document;
    }

    // Checks what was taken so far.
    void check() {
        if (documents_.empty()) return;
        zqhost::testing::TempDir dir;
        const std::string file = dir.file("documents.jsonl");
        {
            std::ofstream lines(file);
            for (const std::string& document : documents_) lines << document << "\n";
        }
        const std::string command = std::string("python3 ") + ZQGLFS_SCHEMA_CHECK + " --lines <" + file + " 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << command;
        std::string said;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
        const int status = ::pclose(pipe);
        // "schema: N: document...": N names the document.
        std::istringstream complaints(said);
        for (std::string line; std::getline(complaints, line);) {
            const size_t number = line.rfind("schema: ", 0) == 0 ? std::strtoul(line.c_str() + 8, nullptr, 10) : 0;
            const std::string what = number < whats_.size() ? whats_[number] : "?";
            ADD_FAILURE() << what << ": " << line << "\n" << (number < documents_.size() ? documents_[number] : "");
        }
        EXPECT_EQ(status, 0) << said;
        documents_.clear();
        whats_.clear();
    }

private:
    std::vector<std::string> documents_;
    std::vector<std::string> whats_;
};

}  // namespace zqglfs_testing
