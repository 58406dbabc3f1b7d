// ZqProcess, ZqPipeReader and zqpx_utils::popen: the specified interfaces
// over the runner backend in force (the real one, or a test's script).
#include "zqhost/zq_process.h"

#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

int ZqProcess::system(const std::string& command, std::string& out, std::string& err, int timeout, bool /*detach*/) {
    // status() is 0 only for exit 0 and never 0 for a signal, a failed start
    // or a time limit reached.
    if (timeout <= 0) return zqhost::runner().run(command, out, err).status();
    return zqhost::runner().run_timed(command, out, err, std::chrono::seconds(timeout)).status();
}

ZqPipeReader::ZqPipeReader(const std::string& command) : stream_(zqhost::runner().open_pipe(command)) {}
ZqPipeReader::ZqPipeReader(const std::string& command, int timeout)
    : stream_(timeout > 0 ? zqhost::runner().open_pipe_timed(command, std::chrono::seconds(timeout))
                          : zqhost::runner().open_pipe(command)) {}

ZqPipeReader::~ZqPipeReader() {
    close();
}

bool ZqPipeReader::is_open() const {
    return stream_ != nullptr;
}

char* ZqPipeReader::gets(char* buffer, int size) {
    return stream_ ? stream_->gets(buffer, size) : nullptr;
}

int ZqPipeReader::close() {
    if (!stream_) return -1;
    int status = stream_->close();
    stream_.reset();
    return status;
}

namespace zqpx_utils {

int popen(const std::string& command, std::list<std::string>& lines, int /*max_line_hint*/) {
    std::string out;
    std::string err;
    zqhost::RunResult result = zqhost::runner().run(command, out, err);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(out.substr(start));  // a last line without a line end
            break;
        }
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return result.status();
}

}  // namespace zqpx_utils
