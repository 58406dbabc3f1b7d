// For integration tests on node 1 of the local pool: running a command on
// another node and booting a node, through the pool daemon's control socket
// (/run/zqpool/ctl.sock, the way the node tool reaches other nodes), and the
// host path of another node's file. Nodes are 1..3 (nodeK, 127.1.1.K).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "zqhost/zq_process.h"
#include "zqhost/zqpx_utils.h"

namespace pool_node {

struct Result {
    int rc = 255;  // 255 also when the node cannot be reached
    std::string out;
    std::string err;
};

inline std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// One request with the given descriptors; the daemon's answer line.
inline std::string request(const std::string& message, const std::vector<int>& fds) {
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return "";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "/run/zqpool/ctl.sock");
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return "";
    }
    iovec io{const_cast<char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * (fds.empty() ? 1 : fds.size())));
    if (!fds.empty()) {
        header.msg_control = control.data();
        header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cmsg = CMSG_FIRSTHDR(&header);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    }
    std::string answer;
    if (::sendmsg(sock, &header, 0) == static_cast<ssize_t>(message.size())) {
        char buffer[4096];
        while (answer.empty() || answer.back() != '\n') {
            const ssize_t n = ::read(sock, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(sock);
    return answer;
}

inline int answer_rc(const std::string& answer) {
    std::smatch m;
    if (std::regex_search(answer, m, std::regex("\"rc\": *(-?[0-9]+)"))) return std::stoi(m[1].str());
    return 255;
}

// Runs argv on node k with its output captured.
inline Result run(int k, const std::vector<std::string>& argv) {
    Result result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string message = "{\"op\": \"exec\", \"node\": \"node" + std::to_string(k) + "\", \"argv\": [";
    for (std::size_t i = 0; i < argv.size(); ++i) message += (i ? ", " : "") + json_string(argv[i]);
    message += "]}";
    // The answer comes when the command has ended; its output is drained
    // meanwhile by a reader of our own.
    std::string collected_out, collected_err;
    std::thread reader([&] {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_count = 2;
        char buffer[4096];
        while (open_count > 0 && ::poll(fds, 2, -1) >= 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    fds[i].fd = -1;
                    --open_count;
                } else {
                    (i == 0 ? collected_out : collected_err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
    });
    const std::string answer = request(message, {null, out[1], err[1]});
    ::close(null);
    ::close(out[1]);
    ::close(err[1]);
    reader.join();
    ::close(out[0]);
    ::close(err[0]);
    result.rc = answer_rc(answer);
    result.out = collected_out;
    result.err = collected_err;
    return result;
}

// Runs a shell command line on node k.
inline Result sh(int k, const std::string& command) {
    return run(k, {"/bin/sh", "-c", command});
}

// Boots node k when it is off. True when the daemon accepted.
inline bool boot(int k) {
    return answer_rc(request("{\"op\": \"boot\", \"node\": " + std::to_string(k) + "}", {})) == 0;
}

// Host path, as node 1 sees it, of node k's own file `path`.
inline std::string file(int k, const std::string& path) {
    const std::string here = __FILE__;  // <source>/tests/support/pool_node.h
    const std::string source = here.substr(0, here.rfind("/tests/support/"));
    const char* dir = std::getenv("ZQPOOL_DIR");
    std::string out, err;
    ZqProcess::system(source + "/tools/pool/pool --dir " + (dir ? dir : "/var/tmp/zqpool") + " path " +
                          std::to_string(k) + " " + path,
                      out, err, 0, false);
    return zqpx_utils::trim(out);
}

}  // namespace pool_node
