// The control socket's command lines, fuzzed through a real socket: any
// bytes a client sends are cut into lines of at most kLongestControlLine
// bytes without their newline (and one carriage return before it), each line
// parses as a script line or gives one error, and the client, which sends
// everything and ends its side before it reads, gets exactly one answer a
// line, in order, with no control bytes in it: the handler's answer, the
// error for a line too long, or the error for a line the end cut short.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

    std::vector<std::string> given;  // the handler's answers, as the socket sends them
    auto handle = [&given](const std::string& line) {
        CHECK(line.size() <= emulator::kLongestControlLine);
        CHECK(line.find('\n') == std::string::npos);
        emulator::ScriptParse parse = emulator::ParseScript(line);
        CHECK(parse.ok() ? parse.commands.size() <= 1 : parse.error_line == 1 && !parse.error.empty());
        std::string answer = parse.ok() ? std::string("ok") : "error: " + parse.error;
        given.push_back(answer);
        for (char& c : given.back()) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        }
        return answer;
    };
    // The server takes the connection, reads it to its end, answers every
    // line and closes it; the client reads what has come between polls.
    std::string answers;
    bool closed = false;
    for (int round = 0; round < 1000 && !closed; ++round) {
        char buffer[65536];
        ssize_t n;
        while ((n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            answers.append(buffer, static_cast<std::size_t>(n));
        }
        closed = n == 0;
        if (!closed) server.Poll(100, handle);
    }
    close(client);
    CHECK(closed);
    CHECK(server.Clients() == 0);
    for (char c : answers) CHECK(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
    CHECK(answers.empty() || answers.back() == '\n');

    // What the server owes, from the bytes alone: per newline-ended piece,
    // the handler's answer or (past the limit) one error; a last piece without
    // its newline gets the error for a line too long or for a line cut short.
    const std::string too_long = "error: a line longer than " + std::to_string(emulator::kLongestControlLine) + " bytes";
    const std::string cut_short = "error: the connection ended inside a line";
    std::vector<std::string> expected;
    std::size_t next_given = 0;
    std::size_t start = 0;
    while (start < size) {
        const void* found = std::memchr(data + start, '\n', size - start);
        std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) : size;
        std::size_t length = end - start;
        if (length > emulator::kLongestControlLine) {
            expected.push_back(too_long);
        } else if (found == nullptr) {
            expected.push_back(cut_short);
        } else {
            CHECK(next_given < given.size());
            expected.push_back(given[next_given++]);
        }
        start = end + 1;
    }
    CHECK(next_given == given.size());
    std::string owed;
    for (const std::string& answer : expected) owed += answer + "\n";
    CHECK(answers == owed);
    return 0;
}
