// The control socket: lines in, one answer each, bad input answered and
// survived; and a running headless emulator in real time driven through a
// search by another process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "card/flash.h"
#include "emulator/control.h"
#include "emulator/script/language.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The answer to a line whose first word is no command: the word, then every
// command the language has (the script tests pin that list's text).
std::string UnknownCommand(const std::string& word) {
    return "error: unknown command \"" + word + "\" (" + emulator::ScriptLanguage().CommandList() + ")";
}

int Connect(const fs::path& path) {
    int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

void SendBytes(int connection, const std::string& bytes) {
    ASSERT_EQ(send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A line run, with the handheld time it started at.
struct Ran {
    std::string line;
    handheld::Micros at;
    bool operator==(const Ran&) const = default;
};

void PrintTo(const Ran& ran, std::ostream* out) { *out << "\"" << ran.line << "\" at " << ran.at << " us"; }

// A session whose control server the test thread serves itself: every line
// sent is handled at the test's own Poll, so nothing depends on timing. As
// in the headless emulator, a command serves the socket again after each
// slice of handheld time it lets pass.
class Control : public Scenario {
protected:
    void SetUp() override {
        Start(options);
        socket_path = FreshFolder("control") / "socket";
        server = std::make_unique<emulator::ControlServer>(socket_path);
        handheld::Handheld& hh = session->handheld();
        runner = std::make_unique<emulator::Runner>(*session, [this, &hh](handheld::Micros d) {
            hh.RunFor(d);
            if (after_slice) after_slice();
            server->Poll(0, handle);
        });
        connection = Connect(socket_path);
        ASSERT_GE(connection, 0);
    }
    void TearDown() override {
        if (connection >= 0) close(connection);
        runner.reset();
        server.reset();
    }
    // Serves until `count` answers have arrived on the connection.
    std::vector<std::string> Answers(std::size_t count) { return AnswersOf({{connection, count}}).front(); }
    // Serves until each connection has had its count of answers (or five
    // polls of a second each have brought none: fewer came than expected).
    std::vector<std::vector<std::string>> AnswersOf(const std::vector<std::pair<int, std::size_t>>& wanted) {
        std::vector<std::vector<std::string>> answers(wanted.size());
        std::vector<std::string> received(wanted.size());
        for (int idle = 0; idle < 5; ++idle) {
            bool all = true;
            std::size_t before = 0;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                all = all && answers[i].size() >= wanted[i].second;
                before += answers[i].size();
            }
            if (all) break;
            server->Poll(1000, handle);
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                char buffer[8192];
                ssize_t n;
                while ((n = recv(wanted[i].first, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                    received[i].append(buffer, static_cast<std::size_t>(n));
                }
                for (std::size_t end; (end = received[i].find('\n')) != std::string::npos;) {
                    answers[i].push_back(received[i].substr(0, end));
                    received[i].erase(0, end + 1);
                }
            }
            std::size_t after = 0;
            for (const std::vector<std::string>& some : answers) after += some.size();
            if (after != before) idle = -1;
        }
        return answers;
    }

    std::vector<Ran> ran;
    emulator::ControlServer::Handler handle = [this](const std::string& line) {
        ran.push_back({line, session->handheld().Now()});
        return emulator::RunControlLine(*runner, line, out);
    };

    emulator::SessionOptions options;
    std::function<void()> after_slice;  // before the socket is served
    fs::path socket_path;
    std::unique_ptr<emulator::ControlServer> server;
    std::unique_ptr<emulator::Runner> runner;
    int connection = -1;
};

TEST_F(Control, TheSocketIsTheOwnersOnly) {
    struct stat info {};
    ASSERT_EQ(lstat(socket_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Control, EachLineIsAnsweredOkAValueOrAnError) {
    SendBytes(connection, "insert\nwait 3000\n# a comment\n\nquery tuned\nquery station\nexpect mute on\nwiggle 3\r\n"
                          "query window\n");
    EXPECT_EQ(Answers(9), (std::vector<std::string>{"ok", "ok", "ok", "ok", "431250", "\"ZELVO ONE\"",
                                                    "error: expected mute on, got off",
                                                    UnknownCommand("wiggle"), "\"ZelvoTV\""}));
    EXPECT_TRUE(session->CardIn());
}

TEST_F(Control, FaultsAreSetListedAndClearedThroughTheSocket) {
    SendBytes(connection,
              "fault call LocalAlloc ERROR_OUTOFMEMORY 2 after 1\nfault frames stop 3\nquery faults\n"
              "fault call CardRequestIRQ 0x20\nfault call ReadFile 12345\nquery faults\n"
              "fault call MakeCoffee 14\nfault clear\nquery faults\n");
    std::vector<std::string> answers = Answers(9);
    ASSERT_EQ(answers.size(), 9u);
    EXPECT_EQ(answers[0], "ok");
    // An error by the name of its call's set (32 is CERR_OUT_OF_RESOURCE to
    // Card Services), a number that has none as the number.
    EXPECT_EQ(answers[2], "frames stop 3; call LocalAlloc ERROR_OUTOFMEMORY 2 after 1");
    EXPECT_THAT(answers[5], ::testing::HasSubstr("call CardRequestIRQ CERR_OUT_OF_RESOURCE"));
    EXPECT_THAT(answers[5], ::testing::HasSubstr("call ReadFile 12345"));
    EXPECT_THAT(answers[6], ::testing::StartsWith("error: \"MakeCoffee\" is no platform call that can fail"));
    EXPECT_EQ(answers[7], "ok");
    EXPECT_EQ(answers[8], "none");
}

TEST_F(Control, BadInputIsAnsweredAndCostsNothingElse) {
    // A line beyond the limit is refused whole, up to its newline.
    SendBytes(connection, std::string(emulator::kLongestControlLine + 1000, 'a') + "\ninsert\n");
    EXPECT_EQ(Answers(2), (std::vector<std::string>{"error: a line longer than 4096 bytes", "ok"}));
    // A line of exactly the limit is a line (here an unknown command).
    SendBytes(connection, std::string(emulator::kLongestControlLine, 'b') + "\nquery card\n");
    std::vector<std::string> answers = Answers(2);
    EXPECT_EQ(answers[0].rfind("error: unknown command \"bbb", 0), 0u) << answers[0].substr(0, 60);
    EXPECT_EQ(answers[1], "in");
    // Binary bytes: answered as one line with the control bytes masked,
    // DEL among them.
    SendBytes(connection, "\x01\xff\x02 zz\n\x1b[2J\nins\x7f" "ert\nquery card\n");
    answers = Answers(4);
    EXPECT_EQ(answers[0], UnknownCommand("?\xff?"));
    EXPECT_EQ(answers[1], UnknownCommand("?[2J"));
    EXPECT_EQ(answers[2], UnknownCommand("ins?ert"));
    EXPECT_EQ(answers[3], "in");
    SendBytes(connection, std::string("query\0card\n", 11));
    EXPECT_EQ(Answers(1), (std::vector<std::string>{"error: a NUL character"}));
    // A client that goes away mid-line: its half line never runs.
    int other = Connect(socket_path);
    ASSERT_GE(other, 0);
    SendBytes(other, "remov");
    close(other);
    SendBytes(connection, "query card\n");
    EXPECT_EQ(Answers(1), (std::vector<std::string>{"in"}));
    // Its connection is taken at one poll and found closed at the next.
    for (int poll = 0; poll < 2; ++poll) server->Poll(0, [](const std::string&) { return std::string("unexpected"); });
    EXPECT_EQ(server->Clients(), 1u);
    EXPECT_TRUE(session->CardIn());
}

TEST_F(Control, QuitEndsAndLaterLinesAreRefused) {
    SendBytes(connection, "quit\ninsert\n");
    EXPECT_EQ(Answers(2), (std::vector<std::string>{"ok", "error: the emulator is ending"}));
    EXPECT_TRUE(runner->QuitRequested());
    EXPECT_FALSE(session->CardIn());
}

// While one client's command lets time pass, another's queries are answered
// at once; its lines that would change the handheld wait, in order, for the
// command, and so do the running client's own later lines.
TEST_F(Control, OthersQueriesAreAnsweredDuringACommandAndTheirChangesWaitForIt) {
    SendBytes(connection, "insert\n");
    ASSERT_EQ(Answers(1), std::vector<std::string>{"ok"});
    int other = Connect(socket_path);
    ASSERT_GE(other, 0);
    server->Poll(0, handle);  // takes it
    ASSERT_EQ(server->Clients(), 2u);
    ran.clear();
    const handheld::Micros start = session->handheld().Now();
    const handheld::Micros end = start + handheld::Milliseconds(5000);
    SendBytes(connection, "wait 5000\nquery card\n");
    SendBytes(other, "query card\n\nremove\nquery card\n");
    std::vector<std::vector<std::string>> answers = AnswersOf({{connection, 2}, {other, 4}});
    EXPECT_EQ(answers[0], (std::vector<std::string>{"ok", "in"}));
    EXPECT_EQ(answers[1], (std::vector<std::string>{"in", "ok", "ok", "out"}));
    // The other client's query and empty line ran after the wait's first
    // 10 ms slice.
    const handheld::Micros slice = start + handheld::Milliseconds(10);
    ASSERT_EQ(ran.size(), 6u);
    EXPECT_GE(ran.back().at, end);  // after the time `remove` takes
    EXPECT_EQ(ran, (std::vector<Ran>{{"wait 5000", start},
                                     {"query card", slice},
                                     {"", slice},
                                     {"query card", end},
                                     {"remove", end},
                                     {"query card", ran.back().at}}));
    EXPECT_FALSE(session->CardIn());
    close(other);
}

// On qvga-indirect the driver refuses the display with a message box.
class ControlRefused : public Control {
protected:
    ControlRefused() { options.profile = handheld::DisplayProfile::kQvgaIndirect; }
};

// The box a command shows is in that command's answer, before its own line,
// as a script prints it; a query from another client answered while the box
// is up sees it but does not take it.
TEST_F(ControlRefused, TheBoxesACommandShowedAreInItsAnswer) {
    int other = Connect(socket_path);
    ASSERT_GE(other, 0);
    server->Poll(0, handle);  // takes it
    bool asked = false;
    after_slice = [&] {
        if (!asked && !session->handheld().MessageBoxes().empty()) {
            SendBytes(other, "query message\n");
            asked = true;
        }
    };
    SendBytes(connection, "insert\nwait 3000\nquery message\nwait 1000\n");
    std::vector<std::vector<std::string>> answers = AnswersOf({{connection, 5}, {other, 1}});
    const std::string box = "message box Carvex driver: This is a WM2003SE machine but direct video buffer is not "
                            "available! (answered OK automatically after 1000 ms)";
    const std::string seen = "\"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\"";
    EXPECT_EQ(answers[0], (std::vector<std::string>{"ok", box, "ok", seen, "ok"}));
    EXPECT_EQ(answers[1], std::vector<std::string>{seen});
    EXPECT_TRUE(asked);
    // The emulator's own output has the box too, once.
    EXPECT_EQ(out.str(), box + "\n");
    close(other);
}

// A box shown during one command and answered during a later one: the
// first answer shows it, the later one says how it was answered, whether by
// a tap or by the handheld once the reading time was up.
TEST_F(ControlRefused, TheAnswerToABoxIsInTheAnswerOfTheCommandItCameIn) {
    const std::string shown = "message box Carvex driver: This is a WM2003SE machine but direct video buffer is not "
                              "available!";
    for (bool tapped : {true, false}) {
        SCOPED_TRACE(tapped ? "tapped" : "left to the reading time");
        SendBytes(connection, "insert\nwait 300\n");
        EXPECT_EQ(Answers(3), (std::vector<std::string>{"ok", shown, "ok"}));
        RECT ok{};
        session->handheld().Run([&] {
            HWND box = FindWindowW(u"Dialog", u"Carvex driver");
            ASSERT_NE(box, nullptr);
            GetWindowRect(GetDlgItem(box, IDOK), &ok);
        });
        const std::string answer = tapped ? "tap " + std::to_string((ok.left + ok.right) / 2) + " " +
                                                std::to_string((ok.top + ok.bottom) / 2)
                                          : std::string("wait 1000");
        SendBytes(connection, answer + "\nwait 500\nremove\n");
        EXPECT_EQ(Answers(4), (std::vector<std::string>{tapped ? "message box Carvex driver answered OK"
                                                               : "message box Carvex driver answered OK automatically "
                                                                 "after 1000 ms",
                                                        "ok", "ok", "ok"}));
    }
}

// The client program prints the box lines and goes on to the answer.
TEST_F(ControlRefused, TheClientPrintsTheBoxLinesBeforeTheAnswer) {
    std::ostringstream said, errors;
    std::atomic<int> status{-1};
    std::thread sending([&] {
        status = emulator::SendCommands(socket_path, {"insert", "wait 3000", "query card", "expect card out"}, said,
                                        errors);
    });
    for (int round = 0; round < 1000 && status.load() < 0; ++round) server->Poll(10, handle);
    sending.join();
    EXPECT_EQ(status.load(), 1) << errors.str();
    EXPECT_EQ(said.str(),
              "ok\nmessage box Carvex driver: This is a WM2003SE machine but direct video buffer is not available! "
              "(answered OK automatically after 1000 ms)\nok\nin\nerror: expected card out, got in\n");
}

// The server alone, with a handler that gives each line back in brackets:
// the answers show exactly how the bytes were cut into lines, and that each
// line got one answer.
class ControlServerAlone : public ::testing::Test {
protected:
    void SetUp() override {
        socket_path = FreshFolder("s") / "socket";
        server = std::make_unique<emulator::ControlServer>(socket_path);
    }
    void Serve(int timeout_ms) { server->Poll(timeout_ms, echo); }

    // Reads from `connection` while serving, until the server closes it;
    // false if it never does. Bytes after the last newline go to `*rest`.
    bool ReadToTheEnd(int connection, std::vector<std::string>* answers, std::string* rest) {
        std::string received;
        for (int round = 0; round < 2000; ++round) {
            char buffer[65536];
            ssize_t n;
            while ((n = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            }
            if (n != 0) {
                Serve(1000);
            } else {
                std::size_t start = 0;
                for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
                    answers->push_back(received.substr(start, end - start));
                }
                *rest = received.substr(start);
                return true;
            }
        }
        return false;
    }

    fs::path socket_path;
    std::unique_ptr<emulator::ControlServer> server;
    std::size_t handled = 0;
    emulator::ControlServer::Handler echo = [this](const std::string& line) {
        ++handled;
        return "[" + line + "]";
    };
};

std::vector<std::string> Times(std::size_t count, const std::string& answer) {
    return std::vector<std::string>(count, answer);
}

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string Repeat(std::size_t count, const std::string& text) {
    std::string repeated;
    for (std::size_t i = 0; i < count; ++i) repeated += text;
    return repeated;
}

const std::string kCutShort = "error: the connection ended inside a line";
const std::string kTooLong = "error: a line longer than 4096 bytes";

struct EndedInput {
    const char* name;
    std::string bytes;
    std::vector<std::string> answers;
};

void PrintTo(const EndedInput& input, std::ostream* out) { *out << input.name; }

// A client that sends everything, ends its sending side and reads only once
// the server has taken it all in. The first cases are the essence of inputs
// the fuzzer found: more answers than the socket holds at once were dropped
// after a second's wait each (and with enough of them the server hung).
class ControlEnded : public ControlServerAlone, public ::testing::WithParamInterface<EndedInput> {};

TEST_P(ControlEnded, OneAnswerALine) {
    const EndedInput& input = GetParam();
    int connection = Connect(socket_path);
    ASSERT_GE(connection, 0);
    SendBytes(connection, input.bytes);
    ASSERT_EQ(shutdown(connection, SHUT_WR), 0);
    Serve(1000);  // takes the connection
    Serve(1000);  // reads all of it while nobody reads the answers
    std::vector<std::string> answers;
    std::string rest;
    ASSERT_TRUE(ReadToTheEnd(connection, &answers, &rest)) << "the server never closed the connection";
    close(connection);
    EXPECT_EQ(answers, input.answers);
    EXPECT_EQ(rest, "") << "an answer without its newline";
    EXPECT_EQ(server->Clients(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Input, ControlEnded,
    ::testing::Values(
        EndedInput{"ThousandLinesUnread", Repeat(1000, "x\n"), Times(1000, "[x]")},
        EndedInput{"ThousandLinesAndAPart", Repeat(1000, "x\n") + "quer",
                   Then(Times(1000, "[x]"), {kCutShort})},
        EndedInput{"PartLineAtTheEnd", "query card\nins", {"[query card]", kCutShort}},
        EndedInput{"OnlyCrAndNul", std::string("\r\n\r\r\n\0\n\r\0\r\n", 11), {"[]", "[?]", "[?]", "[??]"}},
        EndedInput{"CrAlone", "a\r\n\r", {"[a]", kCutShort}},
        EndedInput{"NulAlone", std::string("\0", 1), {kCutShort}},
        EndedInput{"TooLongCutByTheEnd", std::string(5000, 'a'), {kTooLong}},
        EndedInput{"LimitCutByTheEnd", std::string(emulator::kLongestControlLine, 'b'), {kCutShort}},
        EndedInput{"TooLongThenAPart", std::string(5000, 'a') + "\nb", {kTooLong, kCutShort}},
        EndedInput{"Nothing", "", {}}),
    [](const ::testing::TestParamInfo<EndedInput>& info) { return std::string(info.param.name); });

TEST_F(ControlServerAlone, AClientThatNeverReadsHoldsUpNobodyAndLosesNothing) {
    int greedy = Connect(socket_path);
    ASSERT_GE(greedy, 0);
    Serve(1000);
    // Lines until neither the socket nor the server takes any more: the
    // server stops reading once its answers waiting for this client pass
    // the limit.
    const std::string chunk = Repeat(4096, "x\n");
    std::size_t bytes_sent = 0;
    for (int refused = 0; refused < 2;) {
        ssize_t n = send(greedy, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes_sent += static_cast<std::size_t>(n);
            refused = 0;
        } else {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            ++refused;
        }
        Serve(0);
        ASSERT_LT(bytes_sent, std::size_t{64} << 20) << "the server reads without end";
    }
    const std::size_t lines = (bytes_sent + 1) / 2;  // the last perhaps cut after its "x"
    EXPECT_LT(handled, lines) << "the server read on while its answers piled up";
    EXPECT_GE(handled * 4, emulator::kMostQueuedAnswerBytes);

    // Another client is served meanwhile.
    int other = Connect(socket_path);
    ASSERT_GE(other, 0);
    SendBytes(other, "other\n");
    ASSERT_EQ(shutdown(other, SHUT_WR), 0);
    Serve(1000);
    std::vector<std::string> answers;
    std::string rest;
    ASSERT_TRUE(ReadToTheEnd(other, &answers, &rest));
    close(other);
    EXPECT_EQ(answers, std::vector<std::string>{"[other]"});

    // When the first client reads at last, every answer is there.
    ASSERT_EQ(shutdown(greedy, SHUT_WR), 0);
    answers.clear();
    ASSERT_TRUE(ReadToTheEnd(greedy, &answers, &rest));
    close(greedy);
    std::vector<std::string> expected = Times(bytes_sent / 2, "[x]");
    if (bytes_sent % 2 != 0) expected.push_back(kCutShort);
    EXPECT_EQ(answers.size(), expected.size());
    EXPECT_TRUE(answers == expected) << "answers lost or out of place";
    EXPECT_EQ(rest, "");
}

// A command that lets time pass comes back to the socket (headless after
// each slice, in the window at each pass): the nested pass answers other
// clients' queries, keeps their other lines for after the command, and never
// re-enters the handler for the client whose line is running.
struct Handled {
    std::string line;
    int depth;  // of handlers running, this one included
    bool operator==(const Handled&) const = default;
};

void PrintTo(const Handled& handled, std::ostream* out) { *out << handled.line << " at depth " << handled.depth; }

TEST_F(ControlServerAlone, ANestedPassAnswersOthersQueriesAndReentersNoClient) {
    // Here a query is any line that starts so; its next letter names the client.
    emulator::ControlServer::Meanwhile queries = [](const std::string& line) { return line.rfind("query ", 0) == 0; };
    std::vector<Handled> handled_lines;
    std::vector<char> running;  // the clients (the line's first letter) whose line is running
    std::vector<int> late;
    int depth = 0;
    emulator::ControlServer::Handler reentering = [&](const std::string& line) {
        const char client = line.rfind("query ", 0) == 0 ? line[6] : line[0];
        EXPECT_EQ(std::count(running.begin(), running.end(), client), 0) << "re-entered for " << line;
        running.push_back(client);
        handled_lines.push_back({line, ++depth});
        // A client arriving meanwhile is taken and its query answered too.
        if (line == "a1") {
            int arriving = Connect(socket_path);
            if (arriving >= 0) {
                SendBytes(arriving, "query c1\nc2\n");
                late.push_back(arriving);
            }
        }
        server->Poll(0, reentering, queries);
        server->Poll(0, reentering, queries);
        --depth;
        running.erase(std::find(running.begin(), running.end(), client));
        return "[" + line + "]";
    };
    int first = Connect(socket_path);
    int second = Connect(socket_path);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    SendBytes(first, "a1\nquery a2\na3\n");
    SendBytes(second, "query b1\nb2\nquery b3\n");
    ASSERT_EQ(shutdown(first, SHUT_WR), 0);
    ASSERT_EQ(shutdown(second, SHUT_WR), 0);
    server->Poll(1000, reentering, queries);  // takes both
    server->Poll(1000, reentering, queries);  // serves both
    ASSERT_EQ(late.size(), 1u);
    ASSERT_EQ(shutdown(late[0], SHUT_WR), 0);
    std::vector<std::string> answers;
    std::string rest;
    ASSERT_TRUE(ReadToTheEnd(first, &answers, &rest));
    EXPECT_EQ(answers, (std::vector<std::string>{"[a1]", "[query a2]", "[a3]"}));
    answers.clear();
    ASSERT_TRUE(ReadToTheEnd(second, &answers, &rest));
    EXPECT_EQ(answers, (std::vector<std::string>{"[query b1]", "[b2]", "[query b3]"}));
    answers.clear();
    ASSERT_TRUE(ReadToTheEnd(late[0], &answers, &rest));
    EXPECT_EQ(answers, (std::vector<std::string>{"[query c1]", "[c2]"}));
    // The second client's query ran inside a1 (its later query waits behind
    // b2); the first client's own query only after a1; the late client is
    // taken by a pass nested in query b1 and its query answered by the next.
    EXPECT_EQ(handled_lines, (std::vector<Handled>{{"a1", 1},
                                                   {"query b1", 2},
                                                   {"query c1", 3},
                                                   {"query a2", 1},
                                                   {"a3", 1},
                                                   {"b2", 1},
                                                   {"query b3", 1},
                                                   {"c2", 1}}));
    close(first);
    close(second);
    for (int arriving : late) close(arriving);
}

// What a connection holds to read now, and " (still open)" when its end
// (or a reset) has not come yet.
std::string Drain(int connection) {
    std::string received;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) received += " (still open)";
    return received;
}

TEST_F(ControlServerAlone, AClientBeyondTheBoundIsToldWhyAndClosed) {
    std::vector<int> clients;
    for (std::size_t i = 0; i < emulator::kMostClients; ++i) {
        clients.push_back(Connect(socket_path));
        ASSERT_GE(clients.back(), 0);
        Serve(0);
    }
    ASSERT_EQ(server->Clients(), emulator::kMostClients);
    int refused = Connect(socket_path);
    ASSERT_GE(refused, 0);
    SendBytes(refused, "never run\n");
    Serve(0);
    EXPECT_EQ(Drain(refused), "error: too many clients (at most 64); try again later\n");
    close(refused);
    EXPECT_EQ(server->Clients(), emulator::kMostClients);
    // The client program says it and fails.
    std::ostringstream said, errors;
    std::atomic<int> status{-1};
    std::thread sending([&] { status = emulator::SendCommands(socket_path, {"query card"}, said, errors); });
    for (int round = 0; round < 1000 && status.load() < 0; ++round) Serve(10);
    sending.join();
    EXPECT_EQ(status.load(), 1) << errors.str();
    EXPECT_EQ(said.str(), "error: too many clients (at most 64); try again later\n");
    EXPECT_EQ(server->Clients(), emulator::kMostClients);
    EXPECT_EQ(handled, 0u);
    // Once one has left, a new client is taken and served.
    close(clients[5]);
    clients.erase(clients.begin() + 5);
    Serve(1000);  // finds it gone
    EXPECT_EQ(server->Clients(), emulator::kMostClients - 1);
    int next = Connect(socket_path);
    ASSERT_GE(next, 0);
    SendBytes(next, "served\n");
    ASSERT_EQ(shutdown(next, SHUT_WR), 0);
    std::vector<std::string> answers;
    std::string rest;
    ASSERT_TRUE(ReadToTheEnd(next, &answers, &rest));
    EXPECT_EQ(answers, std::vector<std::string>{"[served]"});
    close(next);
    for (int client : clients) close(client);
}

// A server without a descriptor for the next client: the waiting connection
// keeps the listener readable, and a server that watched it still would
// return from every poll at once. Run in a child process whose descriptor
// limit leaves room for two clients; the parent connects four and then
// counts, through a pipe, the child's polls.
TEST(ControlSocket, WithoutADescriptorForAClientTheServerWaitsInsteadOfSpinning) {
    const fs::path path = FreshFolder("descriptors") / "socket";
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_child[1]);
        close(from_child[0]);
        auto report = [&](char what) { (void)!write(from_child[1], &what, 1); };
        auto await = [&] {
            char c = 0;
            (void)!read(to_child[0], &c, 1);
        };
        auto server = std::make_unique<emulator::ControlServer>(path);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        // Holes below the highest would be handed out first: filled.
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            if (fd > highest) {
                close(fd);
                break;
            }
        }
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(highest + 1 + 2);  // two more descriptors
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(90);
        std::string last;
        emulator::ControlServer::Handler echo = [&](const std::string& line) {
            last = line;
            return "[" + line + "]";
        };
        report('r');
        await();  // four clients are waiting
        server->Poll(-1, echo);
        report(static_cast<char>('0' + server->Clients()));
        // One client sends a line: the poll that answers it is the next one.
        int polls = 0;
        while (last != "x" && polls < 100) {
            server->Poll(-1, echo);
            ++polls;
        }
        report(static_cast<char>('0' + std::min(polls, 9)));
        // One client leaves: the third is taken in its place.
        while (last != "y" && polls < 200) {
            server->Poll(-1, echo);
            ++polls;
        }
        report(static_cast<char>('0' + server->Clients()));
        server.reset();
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    auto heard = [&] {
        char c = '?';
        if (read(from_child[0], &c, 1) != 1) c = '-';
        return c;
    };
    ASSERT_EQ(heard(), 'r');
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(Connect(path));
        ASSERT_GE(clients.back(), 0);
    }
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    EXPECT_EQ(heard(), '2') << "clients taken with two descriptors";
    SendBytes(clients[0], "x\n");
    EXPECT_EQ(heard(), '1') << "polls until the line was answered (9: nine or more)";
    close(clients[1]);
    SendBytes(clients[2], "y\n");
    EXPECT_EQ(heard(), '2') << "clients after one left and the next was taken";
    char answer[16] = {};
    EXPECT_EQ(recv(clients[2], answer, sizeof answer, 0), 4);
    EXPECT_STREQ(answer, "[y]\n");
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int client : clients) close(client);
    close(to_child[1]);
    close(from_child[0]);
}

TEST(ControlSocket, AnotherFileAtThePathIsRefusedAndAStaleSocketReplaced) {
    fs::path folder = FreshFolder("paths");
    std::ofstream(folder / "file") << "kept";
    EXPECT_THROW(emulator::ControlServer(folder / "file"), std::runtime_error);
    EXPECT_EQ(ReadBytes(folder / "file"), "kept");
    {
        // A socket whose emulator ended without removing it.
        int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder / "stale").c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    { emulator::ControlServer replaced(folder / "stale"); }
    EXPECT_FALSE(fs::exists(folder / "stale")) << "the server removes its socket when it ends";
    EXPECT_THROW(emulator::ControlServer(folder / std::string(200, 'x')), std::runtime_error);
}

// At its end a server removes only the socket it made: not another
// emulator's live socket bound at the path after its own was removed, nor a
// file put there.
TEST(ControlSocket, AServerRemovesOnlyTheSocketItMade) {
    fs::path folder = FreshFolder("own");
    const fs::path path = folder / "socket";
    {
        emulator::ControlServer first(path);
        fs::remove(path);
        std::ofstream(path) << "put here after";
    }
    EXPECT_EQ(ReadBytes(path), "put here after");
    fs::remove(path);
    {
        auto first = std::make_unique<emulator::ControlServer>(path);
        fs::remove(path);
        emulator::ControlServer second(path);
        first.reset();
        EXPECT_TRUE(fs::is_socket(fs::symlink_status(path))) << "the first server removed the second one's socket";
        int client = Connect(path);
        EXPECT_GE(client, 0) << "the second server's socket no longer answers";
        if (client >= 0) close(client);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the second server left its own socket behind";
}

// A control path that cannot serve is refused before the script that comes
// first has run: nothing of the script is written, the state folder is not
// touched.
TEST(ControlProgram, ABadControlPathIsRefusedBeforeTheScriptRuns) {
    fs::path folder = FreshFolder("bad");
    std::ofstream(folder / "taken") << "somebody's file";
    std::ofstream(folder / "script.txt") << "insert\nwait 1000\nscreenshot " << (folder / "shot.png").string() << "\n";
    Outcome outcome = Spawn({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--script",
                             (folder / "script.txt").string(), "--control", (folder / "taken").string()},
                            folder);
    EXPECT_EQ(outcome.status, 2) << outcome.errors;
    EXPECT_EQ(outcome.errors, "zelvo-emulator: " + (folder / "taken").string() + " exists already\n");
    EXPECT_FALSE(fs::exists(folder / "shot.png")) << "the script ran";
    EXPECT_FALSE(fs::exists(folder / "state")) << "the state folder was made";
    EXPECT_EQ(ReadBytes(folder / "taken"), "somebody's file");
}

// A program started with its standard output on a pipe; it says there when
// its socket listens, and the test reads that instead of waiting for a while.
struct Listening {
    pid_t pid = 0;
    FILE* out = nullptr;
    std::string first_line;
};

Listening StartListening(std::vector<std::string> arguments, const fs::path& errors) {
    Listening started;
    int output[2];
    if (pipe(output) != 0) return started;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&started.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) started.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    started.out = fdopen(output[0], "r");
    char line[512] = {};
    if (started.pid != 0 && std::fgets(line, sizeof line, started.out) != nullptr) started.first_line = line;
    return started;
}

int Finish(Listening& started) {
    int status = -1;
    if (started.pid != 0) waitpid(started.pid, &status, 0);
    if (started.out != nullptr) fclose(started.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program: a headless emulator in real time on a control socket, another
// process sending it commands. Nothing here asks for a picture rate: in real
// time that depends on the host's speed.
TEST(ControlProgram, DrivesARunningRealTimeEmulatorThroughASearch) {
    fs::path folder = FreshFolder("run");
    fs::path socket_path = folder / "socket";
    Listening emulator_run = StartListening({ZELVO_EMULATOR_PATH, "--headless", "--realtime", "--state",
                                             (folder / "state").string(), "--control", socket_path.string()},
                                            folder / "stderr.txt");
    ASSERT_EQ(emulator_run.first_line, "control socket " + socket_path.string() + "\n")
        << ReadBytes(folder / "stderr.txt");

    std::ostringstream answers, errors;
    EXPECT_EQ(emulator::SendCommands(socket_path,
                                     {"query card", "insert", "wait-until window \"ZelvoTV\" 5000",
                                      "query station", "press >",
                                      "wait-until station \"NORDLICHT\" 15000", "query tuned", "query station",
                                      "expect sound B/G"},
                                     answers, errors),
              0)
        << errors.str();
    EXPECT_EQ(answers.str(), "out\nok\nok\n\"ZELVO ONE\"\nok\nok\n487250\n\"NORDLICHT\"\nok\n");

    // The client program: exit 1 at the first error answer, nothing sent after it.
    auto send = [&](std::vector<std::string> commands) {
        commands.insert(commands.begin(), {ZELVO_EMULATOR_PATH, "--send", socket_path.string()});
        std::vector<char*> send_argv;
        for (std::string& argument : commands) send_argv.push_back(argument.data());
        send_argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, (folder / "send.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t client = 0;
        int status = -1;
        if (posix_spawn(&client, send_argv[0], &files, nullptr, send_argv.data(), environ) == 0) {
            waitpid(client, &status, 0);
        }
        posix_spawn_file_actions_destroy(&files);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(send({"expect station \"ZELVO ONE\"", "remove"}), 1);
    EXPECT_EQ(ReadBytes(folder / "send.txt"), "error: expected station \"ZELVO ONE\", got \"NORDLICHT\"\n");
    EXPECT_EQ(send({"query card", "quit"}), 0);
    EXPECT_EQ(ReadBytes(folder / "send.txt"), "in\nok\n");

    EXPECT_EQ(Finish(emulator_run), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_FALSE(fs::exists(socket_path));
}

// A control session with --report and --junit: each line a row in the
// order it came, a failed check told as failed though the session's exit
// status stays 0, and the checks as JUnit testcases numbered the same way.
TEST(ControlProgram, AControlSessionLeavesAReportOfItsLines) {
    fs::path folder = FreshFolder("run");
    fs::path socket_path = folder / "socket";
    Listening emulator_run =
        StartListening({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--control",
                        socket_path.string(), "--report", (folder / "report").string(), "--junit",
                        (folder / "junit.xml").string()},
                       folder / "stderr.txt");
    ASSERT_EQ(emulator_run.first_line, "control socket " + socket_path.string() + "\n")
        << ReadBytes(folder / "stderr.txt");
    std::ostringstream answers, errors;
    EXPECT_EQ(emulator::SendCommands(socket_path, {"insert", "wait-until pictures-per-second 20 5000"}, answers, errors),
              0);
    EXPECT_EQ(emulator::SendCommands(socket_path, {"expect station \"NORDLICHT\""}, answers, errors), 1);
    EXPECT_EQ(emulator::SendCommands(socket_path, {"query tuned", "quit"}, answers, errors), 0);
    EXPECT_EQ(Finish(emulator_run), 0) << ReadBytes(folder / "stderr.txt");

    const std::string page = ReadBytes(folder / "report" / "index.html");
    EXPECT_NE(page.find("<h1>Failed: control session</h1>"), std::string::npos);
    EXPECT_NE(page.find("checks held: 1</span><span id=\"checks-failed\">checks failed: 1"), std::string::npos);
    EXPECT_NE(page.find("exit status: 0"), std::string::npos);
    // The lines as they came: 1 insert, 2 wait-until, 3 the failed expect, 4 quit
    // (a query runs beside the commands and is no row).
    for (const char* row : {"id=\"line-1\"><td class=\"time\">0.000</td><td class=\"line\">1</td><td class=\"text\">insert<",
                            "<td class=\"line\">2</td><td class=\"text\">wait-until pictures-per-second 20 5000<",
                            "<tr class=\"failed check\" id=\"line-3\">",
                            "<td class=\"text\">expect station &quot;NORDLICHT&quot;<",
                            "<td class=\"line\">4</td><td class=\"text\">quit<"}) {
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    }
    const std::string junit = ReadBytes(folder / "junit.xml");
    EXPECT_NE(junit.find("<testsuite name=\"qvga/control session\" tests=\"2\" failures=\"1\" errors=\"0\""),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("name=\"line 3: expect station &quot;NORDLICHT&quot;\""), std::string::npos) << junit;
}

// One line from a connection, waiting for it; empty when the connection ends first.
std::string ReadLine(int connection) {
    std::string line;
    char c;
    while (recv(connection, &c, 1, 0) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return line.empty() ? "" : line + " (cut short)";
}

struct StopCase {
    const char* name;
    const char* clock;
    const char* command;  // far longer than the test runs
    int signal_number;
    const char* error;
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class ControlStop : public ::testing::TestWithParam<StopCase> {};

// A stop signal during a long command ends the command at its next slice of
// handheld time with an error answer; the emulator writes the flash image
// back and exits 1. Another client's query answered meanwhile shows that the
// command is running: its line was read before the query's.
TEST_P(ControlStop, ASignalEndsARunningCommand) {
    const StopCase& stop = GetParam();
    fs::path folder = FreshFolder("stop");
    fs::path socket_path = folder / "socket";
    Listening emulator_run = StartListening({ZELVO_EMULATOR_PATH, "--headless", stop.clock, "--state",
                                             (folder / "state").string(), "--control", socket_path.string()},
                                            folder / "stderr.txt");
    ASSERT_EQ(emulator_run.first_line, "control socket " + socket_path.string() + "\n")
        << ReadBytes(folder / "stderr.txt");
    int running = Connect(socket_path);
    ASSERT_GE(running, 0);
    SendBytes(running, std::string("insert\n") + stop.command + "\n");
    EXPECT_EQ(ReadLine(running), "ok");
    int other = Connect(socket_path);
    ASSERT_GE(other, 0);
    SendBytes(other, "query card\n");
    EXPECT_EQ(ReadLine(other), "in");
    ASSERT_EQ(kill(emulator_run.pid, stop.signal_number), 0);
    EXPECT_EQ(ReadLine(running), stop.error);
    EXPECT_EQ(ReadLine(running), "") << "the connection stays open";
    close(running);
    close(other);
    EXPECT_EQ(Finish(emulator_run), 1) << ReadBytes(folder / "stderr.txt");
    EXPECT_NE(ReadBytes(folder / "stderr.txt").find("stopped by a signal"), std::string::npos)
        << ReadBytes(folder / "stderr.txt");
    EXPECT_EQ(fs::file_size(folder / "state" / "flash.bin"), card::Flash::kImageBytes);
    EXPECT_FALSE(fs::exists(socket_path));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ControlStop,
    ::testing::Values(StopCase{"VirtualHourTerminated", "--virtual", "wait 3600000", SIGTERM, "error: stopped by SIGTERM"},
                      StopCase{"RealTimeMinuteTerminated", "--realtime", "wait 60000", SIGTERM,
                               "error: stopped by SIGTERM"},
                      StopCase{"VirtualWaitUntilInterrupted", "--virtual", "wait-until card out 3600000", SIGINT,
                               "error: stopped by SIGINT"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// In the window the socket is served between the window's passes.
TEST(ControlProgram, DrivesTheWindowUnderXvfb) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("window");
    fs::path socket_path = folder / "socket";
    Listening window = StartListening(
        InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                        "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state",
                        (folder / "state").string(), "--control", socket_path.string()}),
        folder / "stderr.txt");
    ASSERT_EQ(window.first_line, "control socket " + socket_path.string() + "\n") << ReadBytes(folder / "stderr.txt");
    std::ostringstream answers, errors;
    EXPECT_EQ(emulator::SendCommands(socket_path,
                                     {"wait-until window \"ZelvoTV\" 5000", "wait-until pictures-per-second 20 5000",
                                      "press CH +", "wait-until tuned 439250 3000", "query card", "quit"},
                                     answers, errors),
              0)
        << errors.str();
    EXPECT_EQ(answers.str(), "ok\nok\nok\nok\nin\nok\n");
    EXPECT_EQ(Finish(window), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_FALSE(fs::exists(socket_path));
}

// In the window a command's passes serve the socket too: another client's
// query is answered while a wait runs (the wait lasts 313 passes, each paced
// to at least 16 ms, the query comes at the next pass or the one after), and
// its quit waits for the command.
TEST(ControlProgram, TheWindowAnswersOthersQueriesDuringACommand) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("window-meanwhile");
    fs::path socket_path = folder / "socket";
    Listening window = StartListening(
        InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                        "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state",
                        (folder / "state").string(), "--control", socket_path.string()}),
        folder / "stderr.txt");
    ASSERT_EQ(window.first_line, "control socket " + socket_path.string() + "\n") << ReadBytes(folder / "stderr.txt");
    int running = Connect(socket_path);
    ASSERT_GE(running, 0);
    SendBytes(running, "wait 5000\n");
    int other = Connect(socket_path);
    ASSERT_GE(other, 0);
    SendBytes(other, "query card\n");
    EXPECT_EQ(ReadLine(other), "in");
    char byte;
    EXPECT_EQ(recv(running, &byte, 1, MSG_DONTWAIT), -1) << "the wait had ended before the query was answered";
    SendBytes(other, "quit\n");
    EXPECT_EQ(ReadLine(running), "ok");
    EXPECT_EQ(ReadLine(other), "ok");
    close(running);
    close(other);
    EXPECT_EQ(Finish(window), 0) << ReadBytes(folder / "stderr.txt");
}

}  // namespace

// --break-on-failure: the failed check leaves the handheld paused where it
// stood, another process looks at it, changes the broadcast and goes on
// with --send; the script then runs on after the check, and its exit status
// still counts the failure.
TEST(ControlProgram, AFailedCheckPausesTheHandheldForSendUntilContinue) {
    fs::path folder = FreshFolder("run");
    fs::path socket_path = folder / "socket";
    std::ofstream(folder / "script.txt") << "insert\nwait-until pictures-per-second 20 5000\nexpect tuned 1\n"
                                         << "query tuned\nquery level\nwait 1000\nquery level\n";
    Listening emulator_run = StartListening(
        {ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--script",
         (folder / "script.txt").string(), "--control", socket_path.string(), "--break-on-failure"},
        folder / "stderr.txt");
    const std::string script = (folder / "script.txt").string();
    ASSERT_EQ(emulator_run.first_line, "paused at 800.000: check failed at " + script + ":3\n")
        << ReadBytes(folder / "stderr.txt");

    const fs::path sending = FreshFolder("send");  // its output apart from the emulator's
    auto send = [&](std::vector<std::string> commands) {
        commands.insert(commands.begin(), {ZELVO_EMULATOR_PATH, "--send", socket_path.string()});
        return Spawn(commands, sending);
    };
    // Looked at while paused: the clock stands (a wait lets no time pass).
    Outcome looked = send({"query tuned", "screenshot " + (folder / "paused.png").string(), "wait 500",
                           "station set UHF 21 level=80"});
    EXPECT_EQ(looked.status, 1);
    EXPECT_EQ(looked.out, "431250\nok\npaused at 800.000: check failed at " + script + ":3\nerror: no station on UHF 21\n");
    EXPECT_TRUE(fs::exists(folder / "paused.png"));
    Outcome changed = send({"station set UHF S37 level=30", "breaks", "continue"});
    EXPECT_EQ(changed.status, 0) << changed.errors;
    EXPECT_EQ(changed.out, "ok\nno breakpoints\nok\n");

    char line[512];
    std::string rest;
    while (std::fgets(line, sizeof line, emulator_run.out) != nullptr) rest += line;
    EXPECT_EQ(Finish(emulator_run), 1);
    EXPECT_EQ(rest, "control socket " + socket_path.string() + ": send continue to go on\ntuned 431250\nlevel 30\nlevel 30\n");
    const std::string errors = ReadBytes(folder / "stderr.txt");
    EXPECT_NE(errors.find(script + ":3: expected tuned 1, got 431250"), std::string::npos) << errors;
    EXPECT_NE(errors.find(script + ": 1 check failed"), std::string::npos) << errors;
}

TEST(ControlProgram, BreakOnFailureNeedsAScriptAndASocket) {
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "script.txt") << "insert\n";
    Outcome alone = Spawn({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--script",
                           (folder / "script.txt").string(), "--break-on-failure"},
                          folder);
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.errors.find("--break-on-failure needs --script and --control"), std::string::npos) << alone.errors;
    EXPECT_FALSE(fs::exists(folder / "state"));
}

// A break inside a tuning, looked at through the socket while the driver's
// thread stands inside its register access, then continued: the screen and
// the trace at the end are those of a session that never stopped.
TEST(ControlProgram, ABreakInsideATuningAnswersQueriesAndContinuesToTheSameEnd) {
    auto session = [](const fs::path& folder, const std::vector<std::string>& middle, std::string* answers) {
        const fs::path socket_path = folder / "socket";
        Listening run = StartListening({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(),
                                        "--control", socket_path.string()},
                                       folder / "stderr.txt");
        EXPECT_EQ(run.first_line, "control socket " + socket_path.string() + "\n") << ReadBytes(folder / "stderr.txt");
        std::vector<std::string> lines = {"insert", "wait-until pictures-per-second 20 5000",
                                          "trace " + (folder / "trace.txt").string() + " ioctl i2c control calls"};
        lines.insert(lines.end(), middle.begin(), middle.end());
        for (const char* last : {"wait 2000", "screenshot SHOT", "quit"}) lines.push_back(last);
        lines[lines.size() - 2] = "screenshot " + (folder / "shot.png").string();
        std::ostringstream said, errors;
        EXPECT_EQ(emulator::SendCommands(socket_path, lines, said, errors), 0) << errors.str() << said.str();
        *answers = said.str();
        EXPECT_EQ(Finish(run), 0) << ReadBytes(folder / "stderr.txt");
    };
    const fs::path plain = FreshFolder("plain"), broken = FreshFolder("broken");
    std::string plain_answers, broken_answers;
    session(plain, {"press >", "wait 3000"}, &plain_answers);
    session(broken,
            {"break register I2C write", "press >", "wait 3000", "query tuned", "query station", "query card",
             "breaks", "step 10", "unbreak 1", "continue"},
            &broken_answers);
    EXPECT_EQ(plain_answers, "ok\nok\nok\nok\nok\nok\nok\nok\n");
    EXPECT_EQ(broken_answers,
              "ok\nok\nok\nbreakpoint 1: register I2C write\nok\npaused at 1300.000: register I2C write 0x0007\n"
              "431250\n\"ZELVO ONE\"\nin\n1 register I2C write (held 1 time)\n"
              "paused at 1300.000: register I2C write 0x0003\nok\nok\nok\nok\nok\n");
    EXPECT_EQ(ReadBytes(plain / "shot.png"), ReadBytes(broken / "shot.png"));
    const std::string trace = ReadBytes(plain / "trace.txt");
    EXPECT_NE(trace.find(" ioctl 4 "), std::string::npos);
    EXPECT_EQ(trace, ReadBytes(broken / "trace.txt"));
}
