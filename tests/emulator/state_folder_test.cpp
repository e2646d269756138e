// The state folder and its flash image: a write-back killed at each of its
// steps leaves the old image or the new one and the next start uses it; the
// program faced with every kind of bad state folder says what it found, exits
// with the documented status and loses nothing that was stored; a removal and
// a stop signal write the image back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "card/flash.h"
#include "emulator/session.h"
#include "emulator/state_folder.h"
#include "emulator/state_lock.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;
using emulator::SaveStep;

std::vector<std::uint16_t> Pattern(std::uint16_t seed) {
    std::vector<std::uint16_t> words(card::Flash::kWords);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(seed + i * 7);
    return words;
}

// The image file's bytes for these words, as the files are read back here.
std::string ImageBytes(const std::vector<std::uint16_t>& words) {
    std::optional<std::vector<std::uint8_t>> image = card::EncodeFlashImage(words);
    EXPECT_TRUE(image.has_value()) << words.size() << " words";
    return image ? std::string(image->begin(), image->end()) : std::string();
}

// ---- A kill at each step of the write-back ------------------------------------------

struct KillPoint {
    const char* name;
    SaveStep step;
    bool new_image_expected;  // the rename had happened before the kill
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

class FlashWriteBackKilled : public ::testing::TestWithParam<KillPoint> {};

TEST_P(FlashWriteBackKilled, LeavesTheOldOrTheNewImageAndTheNextStartUsesIt) {
    const KillPoint& point = GetParam();
    const fs::path folder = FreshFolder("state");
    const fs::path image = folder / "flash.bin";
    const std::vector<std::uint16_t> old_words = Pattern(0x1111), new_words = Pattern(0x2222);
    std::string reason;
    ASSERT_TRUE(emulator::SaveFlashImage(image, old_words, &reason)) << reason;

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The write-back of a process that is killed -9 at this step.
        std::string ignored;
        emulator::SaveFlashImage(image, new_words, &ignored, [&](SaveStep step) {
            if (step == point.step) ::kill(::getpid(), SIGKILL);
        });
        ::_exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_EQ(ReadBytes(image), ImageBytes(point.new_image_expected ? new_words : old_words));
    emulator::SessionOptions options;
    options.state = folder;
    options.driver_library = CARVEX_DRIVER_PATH;
    emulator::Session session(options);
    EXPECT_TRUE(session.notices().empty()) << session.notices().front();
    EXPECT_EQ(session.card().flash().words(), point.new_image_expected ? new_words : old_words);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, FlashWriteBackKilled,
    ::testing::Values(KillPoint{"BeforeTheNewFileIsMade", SaveStep::kCreate, false},
                      KillPoint{"BeforeAnythingIsWritten", SaveStep::kWriteFirstHalf, false},
                      KillPoint{"HalfWritten", SaveStep::kWriteSecondHalf, false},
                      KillPoint{"WrittenNotFlushed", SaveStep::kFlush, false},
                      KillPoint{"FlushedNotClosed", SaveStep::kClose, false},
                      KillPoint{"ClosedNotRenamed", SaveStep::kRename, false},
                      KillPoint{"RenamedFolderNotFlushed", SaveStep::kFlushFolder, true}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

TEST(FlashWriteBack, AFailedWriteLeavesTheOldImageAndNoNewFile) {
    const fs::path folder = FreshFolder("state");
    const fs::path image = folder / "flash.bin";
    std::string reason;
    ASSERT_TRUE(emulator::SaveFlashImage(image, Pattern(1), &reason)) << reason;
    // A folder where the new file must go: the write cannot even start.
    fs::create_directory(folder / "flash.bin.new");
    EXPECT_FALSE(emulator::SaveFlashImage(image, Pattern(2), &reason));
    EXPECT_EQ(reason, "Is a directory");
    EXPECT_EQ(ReadBytes(image), ImageBytes(Pattern(1)));
}

// ---- The program faced with each kind of state folder -------------------------------

struct EmulatorExit {
    int status = -1;
    std::string errors;
};

// Root passes every permission check, so for a root test the emulator is
// started without the two capabilities that let it (they leave the bounding
// set, which the program's capabilities are drawn from when it starts): it
// still runs as root, owner of the folder, but meets the folder's permission
// bits as any owner does. (Running it as another user instead would need that
// user to reach the build tree, which a checkout in a private folder forbids.)
bool DropPermissionOverride() {
    if (::geteuid() != 0) return true;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
    }
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
}

// Runs the emulator headless on `state` with a short script. A run longer
// than a minute is killed and reported as status -2: something blocked it.
EmulatorExit RunEmulator(const fs::path& state, const fs::path& work) {
    const fs::path script = work / "script.txt", errors = work / "stderr.txt";
    std::ofstream(script) << "insert\nwait 3000\nremove\n";
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (!DropPermissionOverride()) {
            std::perror("dropping CAP_DAC_OVERRIDE");
            ::_exit(99);
        }
        ::execl(ZELVO_EMULATOR_PATH, ZELVO_EMULATOR_PATH, "--headless", "--state", state.c_str(), "--script",
                script.c_str(), static_cast<char*>(nullptr));
        ::_exit(98);
    }
    EmulatorExit outcome;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(child, SIGKILL);
            waitpid(child, &status, 0);
            outcome.status = -2;
            outcome.errors = ReadBytes(errors);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.errors = ReadBytes(errors);
    return outcome;
}

struct FolderCase {
    const char* name;
    // Prepares the state folder (made, with files/keep.txt); returns what
    // must be found afterwards, as path -> bytes (relative to the folder).
    std::function<void(const fs::path& state)> prepare;
    int status;
    const char* message;      // a part of stderr; empty: stderr is empty
    bool image_written;       // flash.bin is a whole image at the end
    const char* kept_aside;   // the original image must be found under this name, or null
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

// A row that stands for another emulator holding the folder takes this lock
// in its preparation; it is let go once the run has ended.
emulator::StateLock& StateFolderHolder() {
    static emulator::StateLock lock;
    return lock;
}

class StateFolder : public ::testing::TestWithParam<FolderCase> {
protected:
    void TearDown() override { StateFolderHolder().Release(); }
};

constexpr const char kKept[] = "a user's file";

TEST_P(StateFolder, SaysWhatItFoundExitsWithItsStatusAndLosesNothing) {
    const FolderCase& c = GetParam();
    const fs::path work = FreshFolder("work");
    const fs::path state = work / "state";
    fs::create_directories(state / "files");
    std::ofstream(state / "files" / "keep.txt") << kKept;
    c.prepare(state);
    const bool regular = fs::is_regular_file(fs::symlink_status(state / "flash.bin"));
    const std::uintmax_t size_before = regular ? fs::file_size(state / "flash.bin") : 0;
    const std::string before = regular && size_before < (1u << 20) ? ReadBytes(state / "flash.bin") : std::string();

    EmulatorExit outcome = RunEmulator(state, work);
    fs::permissions(state, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    if (*c.message == 0) {
        EXPECT_EQ(outcome.errors, "");
    } else {
        EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.errors.find(state.string()), std::string::npos) << "names no file: " << outcome.errors;
    }
    EXPECT_EQ(ReadBytes(state / "files" / "keep.txt"), kKept);
    if (c.image_written) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state / "flash.bin")));
        EXPECT_EQ(fs::file_size(state / "flash.bin"), card::Flash::kImageBytes);
    } else if (!before.empty()) {
        EXPECT_EQ(ReadBytes(state / "flash.bin"), before) << "the image in place was changed";
    }
    if (c.kept_aside != nullptr) {
        EXPECT_EQ(fs::file_size(state / c.kept_aside), size_before);
        if (size_before < (1u << 20)) {
            EXPECT_EQ(ReadBytes(state / c.kept_aside), before);
        }
    }
    EXPECT_FALSE(fs::exists(state / "flash.bin.new"));
}

void WriteImage(const fs::path& state, std::size_t bytes) {
    std::mt19937 random(7);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(state / "flash.bin", std::ios::binary) << data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFolder,
    ::testing::Values(
        FolderCase{"NoImage", [](const fs::path&) {}, 0, "", true, nullptr},
        FolderCase{"RandomImageOfTheRightSize", [](const fs::path& s) { WriteImage(s, 131072); }, 0, "", true,
                   nullptr},
        FolderCase{"ShortImage", [](const fs::path& s) { WriteImage(s, 70000); }, 0,
                   "is 70000 bytes, not 131072; kept as flash.bin.damaged, the card starts erased", true,
                   "flash.bin.damaged"},
        FolderCase{"LongImage", [](const fs::path& s) { WriteImage(s, 131073); }, 0,
                   "is 131073 bytes, not 131072; kept as flash.bin.damaged", true, "flash.bin.damaged"},
        FolderCase{"EmptyImage", [](const fs::path& s) { WriteImage(s, 0); }, 0, "is 0 bytes, not 131072", true,
                   "flash.bin.damaged"},
        FolderCase{"HugeSparseImage",
                   [](const fs::path& s) {
                       WriteImage(s, 0);
                       fs::resize_file(s / "flash.bin", std::uintmax_t{1} << 30);
                   },
                   0, "is 1073741824 bytes, not 131072", true, "flash.bin.damaged"},
        FolderCase{"SecondDamagedImageKeepsTheFirst",
                   [](const fs::path& s) {
                       std::ofstream(s / "flash.bin.damaged") << "first";
                       WriteImage(s, 10);
                   },
                   0, "kept as flash.bin.damaged.1", true, "flash.bin.damaged.1"},
        FolderCase{"AFolder", [](const fs::path& s) { fs::create_directory(s / "flash.bin"); }, 2,
                   "is a folder, not a file of 131072 bytes", false, nullptr},
        FolderCase{"AFifo", [](const fs::path& s) { ::mkfifo((s / "flash.bin").c_str(), 0644); }, 2,
                   "is a FIFO, not a file of 131072 bytes", false, nullptr},
        FolderCase{"ALinkToAGoodImage",
                   [](const fs::path& s) {
                       WriteImage(s.parent_path(), 131072);
                       fs::create_symlink(s.parent_path() / "flash.bin", s / "flash.bin");
                   },
                   2, "is a symbolic link, not a file of 131072 bytes", false, nullptr},
        FolderCase{"ALinkToADevice", [](const fs::path& s) { fs::create_symlink("/dev/zero", s / "flash.bin"); }, 2,
                   "is a symbolic link", false, nullptr},
        FolderCase{"Unreadable",
                   [](const fs::path& s) {
                       WriteImage(s, 131072);
                       fs::permissions(s / "flash.bin", fs::perms::none);
                   },
                   2, "cannot be read: Permission denied", false, nullptr},
        FolderCase{"InUseByAnotherEmulator",
                   [](const fs::path& s) {
                       WriteImage(s, 131072);
                       std::string message;
                       ASSERT_TRUE(StateFolderHolder().Take(s, &message)) << message;
                   },
                   2, "is in use by another emulator (process ", false, nullptr},
        FolderCase{"ALockLeftByAKilledEmulator",
                   [](const fs::path& s) { std::ofstream(s / "lock") << "999999\n"; }, 0, "", true, nullptr},
        FolderCase{"ALinkInTheLocksPlace",
                   [](const fs::path& s) {
                       std::ofstream(s.parent_path() / "elsewhere") << "not the emulator's";
                       fs::create_symlink(s.parent_path() / "elsewhere", s / "lock");
                   },
                   2, "lock is a symbolic link", false, nullptr},
        FolderCase{"AFifoInTheLocksPlace", [](const fs::path& s) { ::mkfifo((s / "lock").c_str(), 0644); }, 2,
                   "lock is not a regular file", false, nullptr},
        FolderCase{"UnwritableFolder",
                   [](const fs::path& s) {
                       WriteImage(s, 131072);
                       fs::permissions(s, fs::perms::owner_read | fs::perms::owner_exec);
                   },
                   2, "cannot be written: Permission denied", false, nullptr}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// ---- One emulator per state folder ---------------------------------------------------

// Two sessions of one process are kept apart too (the lock belongs to the
// open file, not to the process), and a closed session has let the folder go.
TEST(StateFolderLock, ASecondSessionIsRefusedUntilTheFirstHasClosed) {
    const fs::path folder = FreshFolder("state");
    emulator::SessionOptions options;
    options.state = folder;
    options.driver_library = CARVEX_DRIVER_PATH;
    emulator::Session first(options);
    try {
        emulator::Session second(options);
        ADD_FAILURE() << "a second session on " << folder << " was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "state folder " + folder.string() + " is in use by another emulator (process " +
                                                 std::to_string(getpid()) + "); give this one another --state");
    }
    std::string reason;
    ASSERT_TRUE(first.Close(&reason)) << reason;
    EXPECT_NO_THROW(emulator::Session third(options));
}

TEST(StateFolderLock, ALinkInTheLocksPlaceIsNeitherFollowedNorReplaced) {
    const fs::path work = FreshFolder("work");
    fs::create_directories(work / "state");
    std::ofstream(work / "target") << "somebody's file";
    fs::create_symlink(work / "target", work / "state" / "lock");
    emulator::StateLock lock;
    std::string message;
    EXPECT_FALSE(lock.Take(work / "state", &message));
    EXPECT_EQ(message, "state folder lock " + (work / "state" / "lock").string() + " is a symbolic link");
    EXPECT_EQ(ReadBytes(work / "target"), "somebody's file");
    EXPECT_TRUE(fs::is_symlink(work / "state" / "lock"));
}

// ---- Removal and stop signals write the image back --------------------------------------

TEST(StateFolderWriteBack, RemovingTheCardWritesTheImageAtOnce) {
    const fs::path folder = FreshFolder("state");
    emulator::SessionOptions options;
    options.state = folder;
    options.driver_library = CARVEX_DRIVER_PATH;
    emulator::Session session(options);
    session.InsertCard();
    session.handheld().RunFor(handheld::Seconds(3));  // the viewer programs the erased card's colour table
    std::string reason;
    ASSERT_TRUE(session.RemoveCard(&reason)) << reason;
    EXPECT_EQ(ReadBytes(folder / "flash.bin"), ImageBytes(session.card().flash().words()));
    EXPECT_NE(session.card().flash().words(), std::vector<std::uint16_t>(card::Flash::kWords, card::Flash::kErased));
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheRunWritingTheImageWithStatusOne) {
    const fs::path work = FreshFolder("work");
    const fs::path state = work / "state";
    const fs::path script = work / "script.txt", errors = work / "stderr.txt";
    std::ofstream(script) << "insert\nwait 600000\n";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::execl(ZELVO_EMULATOR_PATH, ZELVO_EMULATOR_PATH, "--headless", "--realtime", "--state", state.c_str(),
                "--script", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(98);
    }
    // The state folder's files/ is made after the handlers are in place.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(state / "files") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadBytes(errors);
    EXPECT_NE(ReadBytes(errors).find(GetParam() == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
              std::string::npos)
        << ReadBytes(errors);
    EXPECT_EQ(fs::file_size(state / "flash.bin"), card::Flash::kImageBytes);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

}  // namespace
