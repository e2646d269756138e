// Starting a program as a person would, without a shell: arguments, extra
// environment, its output into files of a folder.
#ifndef TESTS_EMULATOR_SPAWN_H
#define TESTS_EMULATOR_SPAWN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/emulator/scenario_fixture.h"

extern char** environ;

struct Outcome {
    int status = -1;
    std::string out;
    std::string errors;
};

// Runs a program with these arguments (no shell), its output into files.
inline Outcome Spawn(std::vector<std::string> arguments, const std::filesystem::path& folder,
                     std::vector<std::string> extra_env = {}) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_text(extra_env);
    for (char** entry = environ; *entry != nullptr; ++entry) environment_text.emplace_back(*entry);
    std::vector<char*> environment;
    for (std::string& entry : environment_text) environment.push_back(entry.data());
    environment.push_back(nullptr);
    std::filesystem::path out = folder / "stdout.txt", errors = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = ReadBytes(out);
    outcome.errors = ReadBytes(errors);
    return outcome;
}

// Whether a window test can start its own virtual X server (in_xvfb.sh).
inline bool HaveXvfb() {
    return std::system("{ command -v Xvfb && command -v xauth && command -v mcookie; } >/dev/null 2>&1") == 0;
}

// `command` on a virtual X server of 1024 x 768 of its own (in_xvfb.sh: the
// server picks a free display itself, so parallel tests never collide on
// one), with the server's authority file and log in `folder`.
inline std::vector<std::string> InXvfb(const std::filesystem::path& folder, std::vector<std::string> command) {
    std::vector<std::string> arguments = {IN_XVFB_SCRIPT, folder.string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

#endif
