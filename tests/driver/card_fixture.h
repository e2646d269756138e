// A handheld with the simulated card in its slot, the driver's bus state
// loaded and the card's register window attached to the card bus.
#ifndef TESTS_DRIVER_CARD_FIXTURE_H
#define TESTS_DRIVER_CARD_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "card/tuner_card.h"
#include "driver/card_bus.h"
#include "driver/tuner.h"
#include "handheld/handheld.h"

class CardFixture : public ::testing::Test {
protected:
    explicit CardFixture(card::Broadcast broadcast = card::Broadcast::BuiltIn(),
                         handheld::Options options = {})
        : hh(options), card(std::move(broadcast)) {}

    void SetUp() override {
        hh.InsertCard(card);
        registerWindow = hh.MapCardWindow(0, 32);
        hh.Run([this] {
            CardBusLoad();
            AttachRegisterWindow(registerWindow);
            TunerLoad();
        });
        card.trace().Clear();
    }

    void TearDown() override {
        hh.Run([] { CardBusUnload(); });
    }

    // Runs driver code on a thread of the handheld.
    void OnHandheld(std::function<void()> body) { hh.Run(std::move(body)); }

    // Values written to one register, in order.
    std::vector<int> Writes(std::uint8_t offset) const {
        std::vector<int> values;
        for (const auto& cycle : card.trace().cycles()) {
            if (cycle.write && cycle.offset == offset) values.push_back(cycle.value);
        }
        return values;
    }

    // Decoded I2C transactions as "W C0 24 BB C8 08" / "R 85 -> 14".
    std::vector<std::string> Transactions() const {
        std::vector<std::string> result;
        for (const auto& transaction : card.trace().transactions()) {
            result.push_back(card::Trace::Describe(transaction));
        }
        return result;
    }

    handheld::Handheld hh;
    card::TunerCard card;
    volatile USHORT* registerWindow = nullptr;
};

#endif
