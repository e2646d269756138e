// A session in a fresh temporary folder, playing script text in-process.
#ifndef TESTS_EMULATOR_SCENARIO_FIXTURE_H
#define TESTS_EMULATOR_SCENARIO_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/script.h"
#include "emulator/session.h"

// The folder a test's FreshFolder folders are made in: TEST_SUITE.TEST.PID
// in the temporary folder.
inline std::filesystem::path TestFolder(const ::testing::TestInfo& test) {
    std::string unique = std::string(test.test_suite_name()) + "." + test.name() + "." + std::to_string(getpid());
    for (char& c : unique) {
        if (c == '/') c = '_';
    }
    return std::filesystem::path(::testing::TempDir()) / unique;
}

// Takes a test's folder away when the test has ended without failing (its
// fixture, and the session in it, gone by then); a failed test's folder is
// kept to look at. Without it every run would leave its folders behind.
class TestFolderCleaner : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (test.result() != nullptr && test.result()->Failed()) return;
        std::error_code code;
        std::filesystem::remove_all(TestFolder(test), code);
    }
};

inline std::filesystem::path FreshFolder(const std::string& name) {
    // One cleaner for the whole test program, listening from the first
    // folder made on.
    static const bool cleaning = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestFolderCleaner);
        return true;
    }();
    (void)cleaning;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = TestFolder(*test) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Scenario : public ::testing::Test {
protected:
    void Start(emulator::SessionOptions options = {}) {
        if (options.state.empty()) options.state = FreshFolder("state");
        options.driver_library = CARVEX_DRIVER_PATH;
        session = std::make_unique<emulator::Session>(options);
    }
    // Plays `text` as a script named "s"; the exit status.
    int Play(const std::string& text) {
        out.str("");
        errors.str("");
        // The handheld is looked up at each slice: a seek back makes a new one.
        return emulator::PlayScript(
            *session, "s", text, [this](handheld::Micros d) { session->handheld().RunFor(d); }, out, errors);
    }
    // The screen's picture area holds the card's last frame, row by row,
    // each frame pixel `scale` screen pixels wide and high.
    ::testing::AssertionResult PictureShown(int top, int scale = 1) {
        card::TunerCard& card = session->card();
        const std::vector<std::uint16_t>& frame = card.frame_memory();
        if (frame.empty() || card.FrameRows() == 0) return ::testing::AssertionFailure() << "no frame captured";
        const int columns = static_cast<int>(frame.size()) / card.FrameRows();
        for (int y = 0; y < card.FrameRows(); y += 7) {
            for (int x = 0; x < columns; x += 5) {
                std::uint16_t want = frame[static_cast<std::size_t>(y * columns + x)];
                std::uint16_t got = session->handheld().PixelAt(x * scale + scale - 1, top + y * scale + scale - 1);
                if (got != want) {
                    return ::testing::AssertionFailure() << "frame pixel " << x << "," << y << " is " << got
                                                         << ", the frame has " << want;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<emulator::Session> session;
    std::ostringstream out, errors;
};

#endif
