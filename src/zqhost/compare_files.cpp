// Compares the regular files of two directory trees by relative name and
// content.
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

namespace {

namespace fs = std::filesystem;

// Relative name -> full path of every regular file under `dir`. Symlinks are
// not followed. False when the tree cannot be read.
bool list_files(const std::string& dir, std::map<std::string, fs::path>& files) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.emplace(fs::relative(it->path(), dir, ec).string(), it->path());
        if (ec) return false;
    }
    return !ec;
}

bool same_contents(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    auto size_a = fs::file_size(a, ec1), size_b = fs::file_size(b, ec2);
    if (ec1 || ec2 || size_a != size_b) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    char buf_a[8192], buf_b[8192];
    while (in_a && in_b) {
        in_a.read(buf_a, sizeof buf_a);
        in_b.read(buf_b, sizeof buf_b);
        if (in_a.gcount() != in_b.gcount() || std::char_traits<char>::compare(buf_a, buf_b, in_a.gcount()) != 0)
            return false;
    }
    return in_a.eof() && in_b.eof();
}

}  // namespace

int compare_files_in_dirs(const std::string& copy_dir, const std::string& live_dir) {
    std::map<std::string, fs::path> copy, live;
    if (!list_files(copy_dir, copy) || !list_files(live_dir, live)) return 1;
    for (const auto& [name, path] : copy) {
        auto match = live.find(name);
        if (match == live.end() || !same_contents(path, match->second)) return 1;
    }
    return live.size() == copy.size() ? 0 : -1;
}

}  // namespace zqpx_utils
