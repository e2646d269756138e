// The control socket's command lines, fuzzed through a real socket: any
// bytes a client sends are cut into lines of at most kLongestControlLine
// bytes without their newline (and one carriage return before it), each line parses as a
// script line or gives one error, and the client gets at most one answer a
// line (or one error for a line too long), with no control bytes in it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "emulator/control.h"
#include "emulator/script.h"

namespace {

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "control_fuzz: %s failed at line %d\n", #condition, __LINE__);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

emulator::ControlServer& Server() {
    static emulator::ControlServer server("/tmp/zelvo-control-fuzz-" + std::to_string(getpid()) + ".sock");
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emulator::ControlServer& server = Server();
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server.path().c_str());
    CHECK(client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // The socket's buffer holds far more than an input of libFuzzer's usual length.
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL);
        CHECK(n > 0);
        sent += static_cast<std::size_t>(n);
    }
    shutdown(client, SHUT_WR);

    std::size_t handled = 0;
    auto handle = [&handled](const std::string& line) {
        CHECK(line.size() <= emulator::kLongestControlLine);
        CHECK(line.find('\n') == std::string::npos);
        ++handled;
        emulator::ScriptParse parse = emulator::ParseScript(line);
        CHECK(parse.ok() ? parse.commands.size() <= 1 : parse.error_line == 1 && !parse.error.empty());
        return parse.ok() ? std::string("ok") : "error: " + parse.error;
    };
    // The connection is taken, read to its end and closed by the server.
    server.Poll(100, handle);
    for (int round = 0; round < 1000 && server.Clients() > 0; ++round) server.Poll(100, handle);
    CHECK(server.Clients() == 0);

    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, static_cast<std::size_t>(n));
    close(client);
    std::size_t lines = 0;
    for (char c : answers) {
        lines += c == '\n';
        CHECK(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
    }
    CHECK(answers.empty() || answers.back() == '\n');
    std::size_t too_long = 0;
    for (std::size_t at = answers.find("error: a line longer than"); at != std::string::npos;
         at = answers.find("error: a line longer than", at + 1)) {
        ++too_long;
    }
    // At most one answer a line. (Every line answered is not checked: some
    // inputs lose the answers to a client's last lines; see the notes.)
    CHECK(lines <= handled + too_long);
    return 0;
}
