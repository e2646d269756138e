#include "emulator/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "emulator/script.h"

namespace emulator {

namespace {

bool Address(const std::filesystem::path& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
    return true;
}

std::string Reason() { return std::strerror(errno); }

// A socket file nobody listens on any more.
bool StaleSocket(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un address;
    Address(path, &address);
    bool refused = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    close(probe);
    return refused;
}

}  // namespace

ControlServer::ControlServer(const std::filesystem::path& path) : path_(path) {
    sockaddr_un address;
    if (!Address(path, &address)) {
        throw std::runtime_error("control socket path " + path.string() + " is empty or longer than " +
                                 std::to_string(sizeof address.sun_path - 1) + " bytes");
    }
    std::error_code code;
    if (std::filesystem::symlink_status(path, code).type() != std::filesystem::file_type::not_found) {
        if (!StaleSocket(path)) throw std::runtime_error(path.string() + " exists already");
        unlink(path.c_str());
    }
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) throw std::runtime_error("no socket: " + Reason());
    // Owner-only from the moment the file exists: no other user may connect
    // in the gap before the chmod.
    mode_t previous = umask(0177);
    int bound = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bind_error = errno;
    umask(previous);
    struct stat made {};
    if (bound != 0 || lstat(path.c_str(), &made) != 0 || chmod(path.c_str(), 0600) != 0 || listen(listener_, 8) != 0) {
        std::string why = std::strerror(bound != 0 ? bind_error : errno);
        close(listener_);
        if (bound == 0) unlink(path.c_str());
        throw std::runtime_error("cannot listen on " + path.string() + ": " + why);
    }
    socket_device_ = made.st_dev;
    socket_inode_ = made.st_ino;
}

// Whatever is at the path now may no longer be the socket this server made:
// another emulator's live socket bound there after ours was removed, or a
// file put in its place. Only our own is removed.
void ControlServer::RemoveOwnSocket() const {
    struct stat now {};
    if (lstat(path_.c_str(), &now) != 0) return;
    if (S_ISSOCK(now.st_mode) && now.st_dev == socket_device_ && now.st_ino == socket_inode_) unlink(path_.c_str());
}

ControlServer::~ControlServer() {
    // Answers still waiting get one more try, without waiting for the client.
    for (const auto& client : clients_) {
        if (client->socket < 0) continue;
        Flush(*client);
        Drop(*client);
    }
    if (listener_ >= 0) {
        close(listener_);
        RemoveOwnSocket();
    }
}

void ControlServer::Drop(Client& client) {
    if (client.socket >= 0) close(client.socket);
    client.socket = -1;
    client.unsent.clear();
}

// Sends what the socket takes now; the rest waits for the next Poll.
void ControlServer::Flush(Client& client) {
    while (client.socket >= 0 && !client.unsent.empty()) {
        ssize_t n = send(client.socket, client.unsent.data(), client.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The client has gone away altogether: nobody is left to answer.
            Drop(client);
            return;
        }
        client.unsent.erase(0, static_cast<std::size_t>(n));
    }
}

void ControlServer::Answer(Client& client, std::string answer) {
    for (char& c : answer) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) c = '?';
    }
    client.unsent += answer;
    client.unsent += '\n';
    Flush(client);
}

// Cuts what has been received into lines and runs each; in a nested pass
// it stops at the first line that must wait for the running command, which
// stays in `received` with everything after it.
void ControlServer::Cut(Client& client, const Handler& handle, const Meanwhile& meanwhile) {
    const bool nested = depth_ > 1;
    std::size_t used = 0;
    for (; used < client.received.size() && client.socket >= 0; ++used) {
        char c = client.received[used];
        if (c == '\n') {
            if (client.discarding) {
                client.discarding = false;
                continue;
            }
            std::string line = client.pending;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (nested && !meanwhile(line)) break;  // this newline is looked at again
            client.pending.clear();
            std::string answer;
            client.running = true;
            try {
                answer = handle(line);
            } catch (const std::exception& exception) {
                answer = std::string("error: ") + exception.what();
            }
            client.running = false;
            Answer(client, std::move(answer));
        } else if (!client.discarding) {
            client.pending += c;
            if (client.pending.size() > kLongestControlLine) {
                client.pending.clear();
                client.discarding = true;
                Answer(client, "error: a line longer than " + std::to_string(kLongestControlLine) + " bytes");
            }
        }
    }
    client.received.erase(0, used);
}

void ControlServer::Read(Client& client, const Handler& handle, const Meanwhile& meanwhile) {
    if (client.running) return;
    Cut(client, handle, meanwhile);
    char buffer[4096];
    // Past the limit the client's lines stay in the socket until it reads;
    // behind a line that waits, they stay there until it has run.
    while (client.socket >= 0 && client.received.empty() && !client.at_end &&
           client.unsent.size() < kMostQueuedAnswerBytes) {
        ssize_t n = recv(client.socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            Drop(client);  // reset: it cannot read answers either
            return;
        }
        if (n == 0) {
            client.at_end = true;
            break;
        }
        client.received.append(buffer, static_cast<std::size_t>(n));
        Cut(client, handle, meanwhile);
    }
    if (client.socket >= 0 && client.at_end && client.received.empty() && !client.input_ended) {
        // The client has ended its side, perhaps mid-line. It may still
        // read: a line it did not finish is refused, not run.
        client.input_ended = true;
        if (!client.pending.empty() && !client.discarding) Answer(client, "error: the connection ended inside a line");
        client.pending.clear();
        client.discarding = false;
    }
}

bool ControlServer::Readable(const Client& client) const {
    return client.socket >= 0 && !client.running && !client.at_end && client.received.empty() &&
           client.unsent.size() < kMostQueuedAnswerBytes;
}

void ControlServer::Busy(const std::function<void()>& work) {
    ++depth_;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depth{depth_};
    work();
}

void ControlServer::Poll(int timeout_ms, const Handler& handle, const Meanwhile& meanwhile) {
    ++depth_;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depth{depth_};
    const bool nested = depth_ > 1;

    // Lines that waited for a command now ended are run without waiting.
    for (const auto& client : clients_) {
        if (!nested && client->socket >= 0 && !client->received.empty()) timeout_ms = 0;
    }
    std::vector<pollfd> watched;
    watched.push_back({accept_paused_ ? -1 : listener_, POLLIN, 0});
    const std::size_t polled = clients_.size();
    for (const auto& client : clients_) {
        short events = 0;
        if (Readable(*client)) events |= POLLIN;
        if (client->socket >= 0 && !client->unsent.empty()) events |= POLLOUT;
        watched.push_back({events == 0 ? -1 : client->socket, events, 0});
    }
    int ready = poll(watched.data(), watched.size(), timeout_ms);
    if (ready < 0) return;  // a signal
    // Clients taken in a nested pass are added behind those the outer
    // passes know by their place.
    for (std::size_t i = 0; i < polled; ++i) {
        Client& client = *clients_[i];
        // A hang-up or an error shows at the next send or read.
        if (watched[i + 1].revents == 0) continue;
        if (!client.unsent.empty()) Flush(client);
        Read(client, handle, meanwhile);
    }
    // The outermost pass runs the lines that waited in nested ones, until
    // none is left: each waited behind a command that has now ended.
    for (bool waiting = !nested; waiting;) {
        waiting = false;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client& client = *clients_[i];
            if (client.socket < 0 || client.received.empty()) continue;
            waiting = true;
            Read(client, handle, meanwhile);
        }
    }
    // Everything it sent is answered and every answer taken: done.
    for (const auto& client : clients_) {
        if (!client->running && client->input_ended && client->unsent.empty()) Drop(*client);
    }
    if (!nested) std::erase_if(clients_, [](const auto& client) { return client->socket < 0; });
    if (accept_paused_ && clients_.size() < std::max<std::size_t>(paused_with_, 1)) accept_paused_ = false;
    if (!accept_paused_ && ((watched[0].revents & POLLIN) || watched[0].fd < 0)) Accept();
}

// Takes every client waiting; those beyond the bound are told why and
// closed. Without a descriptor for the next one the listener stays readable,
// so it is left alone until a client has gone.
void ControlServer::Accept() {
    for (;;) {
        int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accept_paused_ = true;
                paused_with_ = clients_.size();
            }
            return;
        }
        std::size_t connected = 0;
        for (const auto& client : clients_) connected += client->socket >= 0 ? 1 : 0;
        if (connected >= kMostClients) {
            const std::string refusal =
                "error: too many clients (at most " + std::to_string(kMostClients) + "); try again later\n";
            (void)!send(accepted, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            shutdown(accepted, SHUT_WR);
            close(accepted);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = accepted;
        clients_.push_back(std::move(client));
    }
}

bool LineRunsMeanwhile(const std::string& line) {
    ScriptParse parsed = ParseLine(line);
    if (!parsed.ok()) return true;
    return std::all_of(parsed.commands.begin(), parsed.commands.end(),
                       [](const Command& command) { return QueryOf(command) != nullptr; });
}

namespace {

// The "message box ..." lines RunAndReport wrote, as lines of an answer: a
// newline inside a box's text (one not followed by the next box) and every
// other control byte become '?', so each box stays one line.
std::string BoxLines(const std::string& shown) {
    const std::string next = "\nmessage box ";
    std::string lines = shown;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const bool ends_a_box = lines[i] == '\n' && lines.compare(i, next.size(), next) == 0;
        if (!ends_a_box && (static_cast<unsigned char>(lines[i]) < 0x20 || lines[i] == 0x7F)) lines[i] = '?';
    }
    return lines;
}

}  // namespace

std::string RunControlLine(Runner& runner, const std::string& line, std::ostream& message_boxes) {
    if (runner.QuitRequested()) return "error: the emulator is ending";
    ScriptParse parsed = ParseLine(line);
    if (!parsed.ok()) return "error: " + parsed.error;
    // A line that runs meanwhile (a query) shows no box and takes none: the
    // boxes shown while a command runs are in that command's answer. Those
    // shown between commands (the handheld running on, a person at the
    // window) are in no answer.
    const bool takes_boxes = !LineRunsMeanwhile(line);
    if (takes_boxes) {
        for (const std::string& box : runner.NewMessageBoxes()) message_boxes << "message box " << box << "\n";
    }
    std::string boxes;
    for (const Command& command : parsed.commands) {
        std::string error;
        bool ok = false;
        if (takes_boxes) {
            std::ostringstream shown;
            ok = RunAndReport(runner, command, line, shown, &error);
            message_boxes << shown.str();
            boxes += BoxLines(shown.str());
        } else {
            try {
                ok = runner.Run(command, &error);
            } catch (const std::exception& exception) {
                error = exception.what();
            }
        }
        if (!ok) return boxes + "error: " + error;
        if (QueryOf(command) != nullptr) return boxes + runner.LastValue();
    }
    // A pause ("paused at T: REASON"), or what `break` and `breaks` tell.
    if (!runner.Note().empty()) return boxes + runner.Note();
    return boxes + "ok";
}

int SendCommands(const std::filesystem::path& path, const std::vector<std::string>& commands, std::ostream& out,
                 std::ostream& errors) {
    for (const std::string& command : commands) {
        if (command.find('\n') != std::string::npos) {
            errors << "zelvo-emulator: a command holds a newline; give each line as its own argument\n";
            return 2;
        }
    }
    sockaddr_un address;
    if (!Address(path, &address)) {
        errors << "zelvo-emulator: " << path.string() << " is not a socket path\n";
        return 2;
    }
    int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0 || connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        errors << "zelvo-emulator: cannot reach " << path.string() << ": " << Reason() << "\n";
        if (connection >= 0) close(connection);
        return 2;
    }
    std::string received;
    int status = 0;
    for (const std::string& command : commands) {
        std::string line = command + "\n";
        // A server that refused the connection (too many clients) has said
        // why before closing it: that answer is read even when the send fails.
        const bool sent = send(connection, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
        // The boxes the command showed come as lines before its answer.
        std::string answer;
        do {
            std::size_t end;
            while ((end = received.find('\n')) == std::string::npos) {
                char buffer[4096];
                ssize_t n = recv(connection, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            if (end == std::string::npos || (!sent && received.rfind("error", 0) != 0)) {
                errors << "zelvo-emulator: the emulator went away\n";
                status = 2;
                break;
            }
            answer = received.substr(0, end);
            received.erase(0, end + 1);
            out << answer << "\n";
        } while (answer.rfind("message box ", 0) == 0);
        if (status != 0) break;
        if (answer.rfind("error", 0) == 0) {
            status = 1;
            break;
        }
    }
    close(connection);
    return status;
}

}  // namespace emulator
