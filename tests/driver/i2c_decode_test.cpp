// The card's I2C traffic as a third party sees it: sigrok decodes the card's
// waveform of a tune and of a decoder register read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAre;

// Runs sigrok-cli's I2C decoder over a VCD file; one line per decoded item.
std::vector<std::string> DecodeWithSigrok(const std::filesystem::path& vcd) {
    std::string command = "sigrok-cli -I vcd -i '" + vcd.string() +
                          "' -P i2c:scl=scl:sda=sda -A i2c=start:repeat-start:stop:address-read:"
                          "address-write:data-read:data-write 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"popen failed"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string prefix = "i2c-1: ";
        if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
        lines.push_back(line);
    }
    int status = pclose(pipe);
    if (status != 0) lines.push_back("exit status " + std::to_string(status));
    return lines;
}

class SigrokDecode : public CardFixture {
protected:
    std::filesystem::path WriteVcd(const std::string& name) {
        // The process id keeps two runs of this test at once (two builds' suites)
        // apart.
        auto path = std::filesystem::path(::testing::TempDir()) / (std::to_string(getpid()) + "." + name);
        std::ofstream out(path);
        card.trace().WriteVcd(out);
        written_.push_back(path);
        return path;
    }

    void TearDown() override {
        for (const std::filesystem::path& path : written_) std::filesystem::remove(path);
        CardFixture::TearDown();
    }

private:
    std::vector<std::filesystem::path> written_;
};

TEST_F(SigrokDecode, SeesTheTunerMessageOfATune) {
    OnHandheld([] { TunerTune(8, 0); });
    auto lines = DecodeWithSigrok(WriteVcd("tune.vcd"));
    EXPECT_THAT(lines, ElementsAre("Start", "Write", "Address write: 60", "Data write: 24", "Data write: BB",
                                   "Data write: C8", "Data write: 08", "Stop"));
}

TEST_F(SigrokDecode, SeesTheRepeatedStartOfADecoderRegisterRead) {
    OnHandheld([this] {
        BYTE table[3] = {0x11, 0x22, 0x33};
        DecoderWriteBlock(0x0E, table, 3);
        card.trace().Clear();
        DecoderReadRegister(0x0F);
    });
    auto lines = DecodeWithSigrok(WriteVcd("decoder_read.vcd"));
    EXPECT_THAT(lines, ElementsAre("Start", "Write", "Address write: 21", "Data write: 0F", "Start repeat",
                                   "Read", "Address read: 21", "Data read: 22", "Stop"));
}

}  // namespace
