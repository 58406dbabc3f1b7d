// The heal listing readers (glfs_volume::get_heal_info in both forms and
// get_heal_info_count) through their own path: pipe, line reader, sections.
// The first input byte is the command's exit status, the rest its output.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "glfs_volume.h"
#include "support/fuzz_host.h"
#include "zqhost/backend.h"
#include "zqhost/testing/instant_host.h"

namespace {

// The fuzz host's commands always exit 0; the listing's status matters here.
class StatusRunner : public zqhost::ProcessRunner {
public:
    zqhost::RunResult run(const std::string&, std::string& out, std::string& err) override {
        out = output;
        err.clear();
        return {zqhost::ExitKind::exited, status};
    }
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string&) override {
        return std::make_unique<zqhost::testing::TextPipe>(output, status);
    }
    std::string output;
    int status = 0;
};

StatusRunner& runner() {
    fuzzhost::Host::instance();  // the rest of the fuzz host first
    static StatusRunner runner;
    static zqhost::ScopedHostBackend scope([] {
        zqhost::HostBackends b;
        b.runner = &runner;
        return b;
    }());
    return runner;
}

bool in_some_line(const std::unordered_set<std::string>& lines, const std::string& entry) {
    for (const std::string& line : lines)
        if (line.find(entry) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    StatusRunner& r = runner();
    r.status = data[0];
    r.output.assign(reinterpret_cast<const char*>(data) + 1, size - 1);

    glfs_volume volume("v", "", GLFS_VOL_DISPERSE);
    const std::unordered_set<std::string> lines = volume.get_heal_info();
    const unsigned int count = volume.get_heal_info_count();
    std::unordered_set<std::string> entries{"kept"};
    volume.get_heal_info("node1:/ws/disk1/vdisp", entries);

    // A failed command is no heal information at all.
    if (r.status != 0 && (!lines.empty() || count != 0 || entries.size() != 1)) __builtin_trap();
    for (const std::string& line : lines) {
        const bool blank_end = !line.empty() && (line.front() == ' ' || line.back() == ' ');
        if (blank_end) __builtin_trap();  // every line is trimmed
    }
    // Entries are first words without the gfid brackets, taken from the
    // listing; the caller's own entry stays.
    if (entries.count("kept") != 1) __builtin_trap();
    for (const std::string& entry : entries) {
        if (entry == "kept" || entry.empty()) continue;
        if (entry.find_first_of(" \t") != std::string::npos || entry.front() == '<' || entry.back() == '>')
            __builtin_trap();
        if (!in_some_line(lines, entry)) __builtin_trap();
    }
    return 0;
}
