// What the consumer's checks share: comparing values, naming members so the
// linker must find them, and small file and thread helpers.
#pragma once

#include <zqhost/zq_exception.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace consumer {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using StringList = std::list<std::string>;

// ---- checking ---------------------------------------------------------------

inline int g_checks = 0;
inline int g_failures = 0;

inline std::string show(const std::string& s) {
    return s;
}
inline std::string show(const char* s) {
    return s ? s : "(null)";
}
inline std::string show(bool b) {
    return b ? "true" : "false";
}
template <typename T>
std::string show(const T& value);
template <typename A, typename B>
std::string show(const std::pair<A, B>& p) {
    return show(p.first) + ":" + show(p.second);
}
template <typename T>
std::string show(const T& value) {
    if constexpr (requires { value.begin(); }) {
        std::string text = "{";
        for (const auto& item : value) text += (text.size() > 1 ? ", " : "") + show(item);
        return text + "}";
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_pointer_v<T>) {
        return value ? "(pointer)" : "(null)";
    } else {
        return std::to_string(value);
    }
}

inline void fail(const std::string& what, const std::string& got, const std::string& want) {
    ++g_failures;
    std::cerr << "consumer: FAIL " << what << ": got [" << got << "] want [" << want << "]\n";
}

template <typename Got, typename Want>
void expect_eq(const Got& got, const Want& want, const std::string& what) {
    ++g_checks;
    if (!(got == want)) fail(what, show(got), show(want));
}

inline void expect_true(bool condition, const std::string& what) {
    expect_eq(condition, true, what);
}

// Runs `call`, which must throw ZqException; an empty `message` accepts any.
inline void expect_zq_throw(const std::function<void()>& call, const std::string& message, const std::string& what) {
    ++g_checks;
    try {
        call();
    } catch (const ZqException& e) {
        if (!message.empty() && e.getMessage() != message) fail(what, e.getMessage(), message);
        return;
    }
    fail(what, "no exception", message);
}

// ---- naming every member ----------------------------------------------------

inline int g_named = 0;

// Stores the address in a volatile object the optimiser must keep, so the
// linker has to resolve every named symbol against the installed libraries.
template <typename T>
void name(T member) {
    [[maybe_unused]] static volatile T sink;
    sink = member;
    ++g_named;
}

// Read at run time so that the link-only constructions below stay in the
// program; never set.
inline volatile bool g_link_only = false;

// ---- small helpers ----------------------------------------------------------

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

inline bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// What `call` prints on standard output.
inline std::string capture_stdout(const std::string& scratch, const std::function<void()>& call) {
    const std::string path = scratch + "/stdout.txt";
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    call();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(path);
}

inline bool try_enter_elsewhere(const std::function<bool()>& enter) {
    bool entered = false;
    std::thread([&] { entered = enter(); }).join();
    return entered;
}

// The checks of each library; each runs in the scratch directory given.
void run_host_checks(const std::string& scratch);
void run_library_checks(const std::string& scratch);
void run_admin_checks();

}  // namespace consumer
