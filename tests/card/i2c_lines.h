// Drives the card's I2C lines from a test as the driver does: a start, each
// byte's bits with a released acknowledge, and a stop. Line bits of the
// register: 1 clock, 2 data, 4 data released.
#pragma once

#include <cstdint>
#include <vector>

#include "card/tuner_card.h"

namespace card_test {

inline void WriteI2c(card::TunerCard& card, const std::vector<int>& bytes) {
    auto lines = [&card](int value) { card.WriteRegister(card::kRegI2c, static_cast<std::uint16_t>(value)); };
    for (int value : {7, 3, 1, 0}) lines(value);
    for (int byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            int level = ((byte >> bit) & 1) ? 2 : 0;
            lines(level);
            lines(level | 1);
            lines(bit == 0 ? level | 4 : level);
        }
        for (int value : {4, 5, 4}) lines(value);
    }
    for (int value : {0, 1, 3, 7}) lines(value);
}

}  // namespace card_test
