// What a script writes lands where it says: missing folders above the path
// are made alike for every writing command, and a path that cannot be
// written names itself and the system's reason. Only regular files are
// written: a FIFO, a device or a symbolic link at an output path is refused
// at once, never waited on or followed; and the handheld's files are read
// and copied by its own file system's rule, so a link in its root reaches
// nothing outside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <optional>
#include <span>
#include <vector>

#include "card/flash.h"

#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

struct OutputCommand {
    const char* label;
    const char* verb;
    bool folder;         // the command makes a folder, not a file
    const char* reason;  // why it cannot write where a folder (a file) is
};

class OutputPath : public Scenario, public ::testing::WithParamInterface<OutputCommand> {};

TEST_P(OutputPath, MakesTheMissingFoldersAboveIt) {
    Start();
    fs::path target = FreshFolder("out") / "not" / "yet" / (GetParam().folder ? "files" : "out.bin");
    ASSERT_EQ(Play(std::string("insert\nwait 500\n") + GetParam().verb + " \"" + target.string() + "\"\nwait 100\n"), 0)
        << errors.str();
    EXPECT_EQ(fs::is_directory(target), GetParam().folder);
    if (!GetParam().folder) {
        EXPECT_GT(fs::file_size(target), 0u);
    }
}

TEST_P(OutputPath, BelowAFileIsRefusedWithTheSystemsReason) {
    Start();
    fs::path blocker = FreshFolder("out") / "plain-file";
    std::ofstream(blocker) << "x";
    fs::path target = blocker / "inside" / "out.bin";
    EXPECT_EQ(Play(std::string(GetParam().verb) + " \"" + target.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find("s:1: cannot make the folder " + (blocker / "inside").string() + " for " +
                                target.string() + ": Not a directory"),
              std::string::npos)
        << errors.str();
}

// A file's place taken by a folder, or a folder's by a file: the system says
// why the command cannot write there.
TEST_P(OutputPath, AnOccupiedTargetNamesTheSystemsReason) {
    Start();
    fs::path target = FreshFolder("out") / "taken";
    if (GetParam().folder) {
        std::ofstream(target) << "x";
    } else {
        fs::create_directories(target);
    }
    EXPECT_EQ(Play(std::string(GetParam().verb) + " \"" + target.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find(target.string() + ": " + GetParam().reason), std::string::npos) << errors.str();
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputPath,
                         ::testing::Values(OutputCommand{"Screenshot", "screenshot", false, "Is a directory"},
                                           OutputCommand{"DumpFlash", "dump-flash", false, "Is a directory"},
                                           OutputCommand{"Trace", "trace", false, "Is a directory"},
                                           OutputCommand{"Vcd", "vcd", false, "Is a directory"},
                                           OutputCommand{"Files", "files", true, "Not a directory"}),
                         [](const ::testing::TestParamInfo<OutputCommand>& info) {
                             return std::string(info.param.label);
                         });

// The dump is the card's flash, word by word, little-endian.
TEST_F(Scenario, TheFlashDumpHoldsTheCardsWords) {
    Start();
    fs::path target = FreshFolder("out") / "flash.bin";
    ASSERT_EQ(Play("insert\nwait 3000\ndump-flash \"" + target.string() + "\"\n"), 0) << errors.str();
    std::string bytes = ReadBytes(target);
    std::optional<std::vector<std::uint16_t>> dumped = card::DecodeFlashImage(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(dumped.has_value()) << bytes.size() << " bytes";
    EXPECT_TRUE(*dumped == session->card().flash().words());
}

// ---- What stands in an output file's place ---------------------------------------

struct FileCommand {
    const char* label;
    const char* verb;
    const char* name;  // the file's name (a recording's says its container)
};

enum class Occupant { kFifo, kLink, kDevice };

struct OccupantCase {
    const char* label;
    Occupant occupant;
    const char* kind;  // as the refusal names it
};

class OccupiedOutput : public Scenario,
                       public ::testing::WithParamInterface<std::tuple<FileCommand, OccupantCase>> {};

// A FIFO held the open for ever; a link was followed to whatever it names
// (here a file that must stay as it is). Both are refused before anything is
// opened, naming the path and what is there.
TEST_P(OccupiedOutput, IsRefusedAtOnceNamingWhatIsThere) {
    const auto& [command, occupant] = GetParam();
    Start();
    fs::path folder = FreshFolder("out");
    fs::path target = folder / command.name;
    fs::path kept = folder / "kept.txt";
    std::ofstream(kept) << "unchanged";
    switch (occupant.occupant) {
        case Occupant::kFifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
        case Occupant::kLink: fs::create_symlink(kept, target); break;
        case Occupant::kDevice: target = "/dev/null"; break;
    }
    EXPECT_EQ(Play(std::string(command.verb) + " \"" + target.string() + "\"\nwait 100\n"), 1);
    EXPECT_NE(errors.str().find("s:1: cannot write " + target.string() + ": it is " + occupant.kind +
                                ", not a regular file"),
              std::string::npos)
        << errors.str();
    EXPECT_EQ(ReadBytes(kept), "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OccupiedOutput,
    ::testing::Combine(::testing::Values(FileCommand{"Screenshot", "screenshot", "out.png"},
                                         FileCommand{"DumpFlash", "dump-flash", "flash.bin"},
                                         FileCommand{"Trace", "trace", "trace.txt"},
                                         FileCommand{"Vcd", "vcd", "lines.vcd"},
                                         FileCommand{"Record", "record", "tv.mp4"}),
                       ::testing::Values(OccupantCase{"Fifo", Occupant::kFifo, "a FIFO"},
                                         OccupantCase{"Link", Occupant::kLink, "a symbolic link"},
                                         OccupantCase{"Device", Occupant::kDevice, "a device"})),
    [](const ::testing::TestParamInfo<std::tuple<FileCommand, OccupantCase>>& info) {
        return std::string(std::get<0>(info.param).label) + std::get<1>(info.param).label;
    });

// A regular file at the path is replaced, whatever it held before.
TEST_F(Scenario, ARegularFileAtAnOutputPathIsReplaced) {
    Start();
    fs::path target = FreshFolder("out") / "trace.txt";
    std::ofstream(target) << std::string(100000, 'x');
    ASSERT_EQ(Play("trace \"" + target.string() + "\" reception\n"), 0) << errors.str();
    EXPECT_EQ(ReadBytes(target), "0.000 reception none\n");
}

// ---- A disk that fills up ------------------------------------------------------

// The file grows past the process's file size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write fails with EFBIG): the message names the
// file and the system's reason. In a child process, so the limit binds no
// other test. (The child runs the test again, so its folder, named by its
// own process, differs from the parent's: the message is matched by the
// file's name.)
class FileSizeLimit : public Scenario {
protected:
    // In the child: plays `text` with files limited to 4096 bytes, prints
    // the errors and exits with the script's status.
    [[noreturn]] void PlayLimited(const std::string& text) {
        Start();
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = Play(text);
        std::cerr << errors.str() << std::flush;
        std::_Exit(status);
    }
};

struct FullDiskCase {
    const char* label;
    const char* verb;
    const char* name;
};

class FullDisk : public FileSizeLimit, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, NamesTheFileAndTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path target = FreshFolder("out") / GetParam().name;
    EXPECT_EXIT(PlayLimited(std::string(GetParam().verb) + " \"" + target.string() + "\"\ninsert\nwait 2000\n"),
                ::testing::ExitedWithCode(1),
                std::string("s: cannot write /[^ ]*/out/") + GetParam().name + ": File too large");
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDisk,
                         ::testing::Values(FullDiskCase{"Trace", "trace", "trace.txt"},
                                           FullDiskCase{"Vcd", "vcd", "lines.vcd"}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                             return std::string(info.param.label);
                         });

// A trace that could not be written is told when the script ends and closes
// it, with its path, not lost, though a later trace wrote on beside it.
TEST_F(FileSizeLimit, AFullTraceIsToldAtTheEndWithItsPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = FreshFolder("out");
    EXPECT_EXIT(PlayLimited("trace \"" + (folder / "first.txt").string() + "\"\ninsert\nwait 2000\ntrace \"" +
                            (folder / "second.txt").string() + "\" reception\n"),
                ::testing::ExitedWithCode(1), "s: cannot write /[^ ]*/out/first.txt: File too large");
}

// ---- The handheld's files, by its own rule -----------------------------------------

// A link in the handheld's file root to a host file outside it: the handheld
// itself refuses to open it, and so do the copy and the checks.
class HandheldLink : public Scenario {
protected:
    void SetUp() override {
        Start();
        outside = FreshFolder("outside") / "secret.txt";
        std::ofstream(outside) << "not the handheld's";
        std::ofstream(session->handheld().FileRoot() / "Windows" / "plain.txt") << "the handheld's";
    }
    fs::path outside;
};

TEST_F(HandheldLink, FilesRefusesTheCopyAndCopiesNothing) {
    fs::create_symlink(outside, session->handheld().FileRoot() / "Windows" / "passwd");
    fs::path copy = FreshFolder("copy") / "files";
    EXPECT_EQ(Play("files \"" + copy.string() + "\"\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: cannot copy the files to " + copy.string() +
                                ": \\Windows\\passwd is a symbolic link, which the handheld's file system refuses; "
                                "nothing was copied\n");
    EXPECT_FALSE(fs::exists(copy / "Windows" / "passwd"));
    EXPECT_FALSE(fs::exists(copy / "Windows" / "plain.txt"));
}

TEST_F(HandheldLink, FilesRefusesAFifoWithoutWaitingOnIt) {
    ASSERT_EQ(::mkfifo((session->handheld().FileRoot() / "Windows" / "pipe").c_str(), 0600), 0);
    fs::path copy = FreshFolder("copy") / "files";
    EXPECT_EQ(Play("files \"" + copy.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find("\\Windows\\pipe is a FIFO, which the handheld's file system refuses"),
              std::string::npos)
        << errors.str();
}

// Without such an entry the copy holds every folder and file, byte for byte.
TEST_F(HandheldLink, FilesCopiesFoldersAndFiles) {
    fs::create_directories(session->handheld().FileRoot() / "My Documents" / "deep");
    std::ofstream(session->handheld().FileRoot() / "My Documents" / "deep" / "note.txt") << "deep note";
    fs::path copy = FreshFolder("copy") / "files";
    ASSERT_EQ(Play("files \"" + copy.string() + "\"\nfiles \"" + copy.string() + "\"\n"), 0) << errors.str();
    EXPECT_EQ(ReadBytes(copy / "Windows" / "plain.txt"), "the handheld's");
    EXPECT_EQ(ReadBytes(copy / "My Documents" / "deep" / "note.txt"), "deep note");
}

// A link inside the copy's own folder is not followed either: the copy would
// be written wherever it points.
TEST_F(HandheldLink, FilesDoesNotWriteThroughALinkInTheCopy) {
    fs::path copy = FreshFolder("copy") / "files";
    fs::path elsewhere = FreshFolder("elsewhere");
    fs::create_directories(copy);
    fs::create_directory_symlink(elsewhere, copy / "Windows");
    EXPECT_EQ(Play("files \"" + copy.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find((copy / "Windows").string() + ": it is a symbolic link, not a folder"),
              std::string::npos)
        << errors.str();
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

struct LinkedPath {
    const char* label;
    const char* path;     // of the handheld's
    const char* refusal;  // after "is refused by the handheld's file system: "
};

class ExpectFileThroughALink : public HandheldLink, public ::testing::WithParamInterface<LinkedPath> {};

TEST_P(ExpectFileThroughALink, IsRefusedWithTheReason) {
    fs::create_symlink(outside, session->handheld().FileRoot() / "Windows" / "passwd");
    fs::create_directory_symlink(outside.parent_path(), session->handheld().FileRoot() / "Windows" / "out");
    EXPECT_EQ(Play(std::string("expect file ") + GetParam().path + " sha256 " + std::string(64, 'a') + "\n"), 1);
    EXPECT_EQ(errors.str(), std::string("s:1: \"") + GetParam().path +
                                "\" is refused by the handheld's file system: " + GetParam().refusal + "\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, ExpectFileThroughALink,
                         ::testing::Values(LinkedPath{"LinkToAFile", "\\Windows\\passwd", "passwd is a symbolic link"},
                                           LinkedPath{"ThroughALinkedFolder", "\\Windows\\out\\secret.txt",
                                                      "out is a symbolic link"},
                                           LinkedPath{"AnyCase", "/windows/PASSWD", "passwd is a symbolic link"}),
                         [](const ::testing::TestParamInfo<LinkedPath>& info) { return std::string(info.param.label); });

// The handheld's names compare without regard to case, as the handheld's own
// calls find them; a missing file is read as none.
TEST_F(HandheldLink, ExpectFileFindsTheFileAsTheHandheldDoes) {
    EXPECT_EQ(Play("expect file \\WINDOWS\\Plain.TXT same \"" + outside.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find("got 14 bytes, the first difference at byte 0"), std::string::npos) << errors.str();
    EXPECT_EQ(Play("expect not file \\Windows\\missing\\x.txt sha256 " + std::string(64, 'a') + "\n"), 0)
        << errors.str();
}

}  // namespace
