// Control of a running emulator through a Unix-domain socket.
//
// Each line a client sends (up to 4096 bytes before its newline; a carriage
// return before the newline is dropped) is one script command, run at the
// next safe point of the handheld: between two slices of handheld time, never
// inside one. Each is answered with one line:
//   ok                     the command ran (also for an empty or comment line)
//   VALUE                  a query's value, as a script writes it: 431250,
//                          "ZELVO ONE", none, on, ...
//   error: MESSAGE         a failed check ("expected X, got Y"), a command that
//                          could not run, or a line that does not parse
// A line longer than 4096 bytes is answered with an error and skipped up to
// its newline. A client that ends its side of the connection mid-line gets an
// error for that line, which never runs; nothing else is lost. Control
// bytes in an answer (an echoed part of a binary line), those below 0x20 and
// DEL (0x7F), are sent as '?'.
//
// Answers never wait for the client: what it has not read yet is kept and
// sent when it reads, so a client may send many lines and read the answers
// later, or end its sending side and then read them all; its connection is
// closed once every answer has gone out. While more than
// kMostQueuedAnswerBytes of a client's answers are waiting, no more of its
// lines are read (the rest waits in the socket), so a client that never
// reads costs bounded memory and holds up nobody else.
//
// The socket is created with owner-only permissions (0600). A socket file
// left behind by an emulator that has ended is replaced; any other file at
// the path is refused. At the end the server removes the socket file it made,
// and leaves alone whatever else has taken its place since.
#ifndef EMULATOR_CONTROL_H
#define EMULATOR_CONTROL_H

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace emulator {

class Runner;

constexpr std::size_t kLongestControlLine = 4096;
constexpr std::size_t kMostQueuedAnswerBytes = 1 << 20;

class ControlServer {
public:
    // Throws std::runtime_error with the reason when the socket cannot be made.
    explicit ControlServer(const std::filesystem::path& path);
    ~ControlServer();  // closes every connection and removes the socket file it made (nothing else)
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    using Handler = std::function<std::string(const std::string& line)>;
    // Takes new clients and what they sent, waiting up to `timeout_ms` (0: not
    // at all; negative: until something arrives) for the first of it; every
    // complete line is given to `handle` and its answer sent back. A call
    // from inside `handle` (a command that lets handheld time pass through
    // passes that serve the socket) returns at once: the outer call is still
    // serving. An exception from `handle` is that line's error answer.
    void Poll(int timeout_ms, const Handler& handle);

    const std::filesystem::path& path() const { return path_; }
    std::size_t Clients() const { return clients_.size(); }

private:
    struct Client {
        int socket = -1;
        std::string pending;       // bytes of a line not yet complete
        bool discarding = false;   // the rest of a line too long
        std::string unsent;        // answers the client has not taken yet
        bool input_ended = false;  // it has shut its sending side
    };
    void Read(Client& client, const Handler& handle);
    static void Answer(Client& client, std::string answer);
    static void Flush(Client& client);
    static void Drop(Client& client);

    void RemoveOwnSocket() const;

    std::filesystem::path path_;
    int listener_ = -1;
    // The socket file as bound, to know it again at the end.
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
    std::vector<Client> clients_;
    bool serving_ = false;
};

// Runs one line on the runner and gives its answer; each command runs as a
// script's does (RunAndReport), its message boxes told to `message_boxes`.
std::string RunControlLine(Runner& runner, const std::string& line, std::ostream& message_boxes);

// The client: sends each command as a line and prints each answer to `out`.
// Returns 0 when every answer was ok or a value, 1 at the first error answer
// (nothing more is sent), 2 when the socket cannot be reached or a command
// holds a newline.
int SendCommands(const std::filesystem::path& path, const std::vector<std::string>& commands, std::ostream& out,
                 std::ostream& errors);

}  // namespace emulator

#endif
