// Control of a running emulator through a Unix-domain socket.
//
// Each line a client sends (up to 4096 bytes before its newline; a carriage
// return before the newline is dropped) is one script command, run at the
// next safe point of the handheld: between two slices of handheld time, never
// inside one. Each is answered with one line, after one line for each
// message box the command showed:
//   message box BOX        a box shown or answered while the command ran,
//                          as a script prints it ("CAPTION: TEXT (answered
//                          OK automatically after 1000 ms)", "CAPTION
//                          answered OK")
//   ok                     the command ran (also for an empty or comment line)
//   VALUE                  a query's value alone, as a script writes it after
//                          the query's name: 431250 where a script prints
//                          "tuned 431250"; "ZELVO ONE", none, on, ...
//   error: MESSAGE         a failed check ("expected X, got Y"), a command that
//                          could not run, or a line that does not parse
//   paused at T: REASON    a breakpoint held while the command let time pass
//                          (emulator/script/breakpoints.h); `break` and
//                          `breaks` answer what they tell
// A box shown between commands (the handheld running on in real time, a
// person at the window) is in no answer; the emulator prints every box on
// its standard output as well.
//
// While one client's command lets handheld time pass (a wait, a wait-until,
// a key held), the socket is served between its slices: other clients'
// queries, empty and comment lines and lines that do not parse are answered
// at once, from the handheld as it is at that slice; any other line waits,
// with everything its client sent after it, until the command has ended, and
// then runs. No client's lines are reordered, and the running client's own
// later lines wait for its command.
//
// The headless emulator ends a command at its next slice when SIGINT or
// SIGTERM arrives ("error: stopped by SIGTERM") and then ends itself.
//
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
// At most kMostClients (64) clients are served at once: one more is
// answered "error: too many clients (at most 64); try again later" and
// closed. When the process has no descriptor left to take a client with, the
// listener is not watched again until a client has left (or, with none
// connected, until the next call), so that a waiting connection cannot keep
// the server busy.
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
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace emulator {

class Runner;

constexpr std::size_t kLongestControlLine = 4096;
constexpr std::size_t kMostQueuedAnswerBytes = 1 << 20;
// Clients connected at once; one more is told so and closed.
constexpr std::size_t kMostClients = 64;

// A script line that may run while another client's command lets handheld
// time pass: it lets none pass itself and changes nothing (a query, an empty
// or comment line, a line that does not parse).
bool LineRunsMeanwhile(const std::string& line);

class ControlServer {
public:
    // Throws std::runtime_error with the reason when the socket cannot be made.
    explicit ControlServer(const std::filesystem::path& path);
    ~ControlServer();  // closes every connection and removes the socket file it made (nothing else)
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    using Handler = std::function<std::string(const std::string& line)>;
    // Whether a line may run while another line's command is running.
    using Meanwhile = std::function<bool(const std::string& line)>;
    // Takes new clients and what they sent, waiting up to `timeout_ms` (0: not
    // at all; negative: until something arrives) for the first of it; every
    // complete line is given to `handle` and its answer sent back (a
    // newline in it starts another line of the answer). An exception from
    // `handle` is that line's error answer.
    //
    // A call from inside `handle` (a command that lets handheld time pass
    // through slices or window passes that serve the socket) is a nested
    // pass: it takes new clients, sends waiting answers and runs the lines of
    // other clients for which `meanwhile` says yes. A client's first line for
    // which it says no waits, with everything the client sent after it, until
    // the running command has ended; the outer call then runs it. Nothing of
    // a client whose line is running is read: no handler is re-entered for
    // the same client, and no client's lines are reordered.
    void Poll(int timeout_ms, const Handler& handle, const Meanwhile& meanwhile = LineRunsMeanwhile);

    // Runs `work` as a line's command runs, for what runs between passes
    // without being a client's line (the window's Pause key going on from a
    // breakpoint): the passes it makes are nested, so other clients' lines
    // that must wait for a command wait for its end.
    void Busy(const std::function<void()>& work);

    const std::filesystem::path& path() const { return path_; }
    std::size_t Clients() const { return clients_.size(); }

private:
    struct Client {
        int socket = -1;
        std::string received;      // bytes read and not yet cut into lines: a line that waits and what follows
        std::string pending;       // bytes of a line not yet complete
        bool discarding = false;   // the rest of a line too long
        bool running = false;      // a line of its own is being run
        std::string unsent;        // answers the client has not taken yet
        bool at_end = false;       // it has shut its sending side
        bool input_ended = false;  // ... and every line before that has been run
    };
    void Read(Client& client, const Handler& handle, const Meanwhile& meanwhile);
    void Cut(Client& client, const Handler& handle, const Meanwhile& meanwhile);
    bool Readable(const Client& client) const;
    static void Answer(Client& client, std::string answer);
    static void Flush(Client& client);
    static void Drop(Client& client);

    void RemoveOwnSocket() const;
    void Accept();

    std::filesystem::path path_;
    int listener_ = -1;
    // The socket file as bound, to know it again at the end.
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
    // Held by pointer: a nested pass may take new clients while an outer one
    // runs a line of one; none is removed until the outermost pass ends.
    std::vector<std::unique_ptr<Client>> clients_;
    int depth_ = 0;  // Poll calls under way: more than 1 inside a handler
    // No descriptor was left for a client while this many were connected:
    // the listener waits until fewer are.
    bool accept_paused_ = false;
    std::size_t paused_with_ = 0;
};

// Runs one line on the runner and gives its answer: each command runs as a
// script's does (RunAndReport); a line for each message box it showed, then
// ok, the query's value or the error. Every box is also written to
// `message_boxes`, those shown before the command too.
std::string RunControlLine(Runner& runner, const std::string& line, std::ostream& message_boxes);

// The client: sends each command as a line and prints each answer (its
// message box lines first) to `out`.
// Returns 0 when every answer was ok or a value, 1 at the first error answer
// (nothing more is sent), 2 when the socket cannot be reached or a command
// holds a newline.
int SendCommands(const std::filesystem::path& path, const std::vector<std::string>& commands, std::ostream& out,
                 std::ostream& errors);

}  // namespace emulator

#endif
