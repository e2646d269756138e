// Reception as a user sees and hears it: the quality curve over the tuned
// offset and the station's level, measured on the pictures the card captures
// and on the sound it gives; a strong neighbour bleeding in; the same noise
// on every run; clean stations untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "card/reception.h"
#include "card/tuner_card.h"
#include "tests/card/i2c_lines.h"
#include "handheld/handheld.h"

namespace {

constexpr int kColumns = 240;
constexpr int kRows = 180;
constexpr std::int64_t kCarrier = 503250;  // UHF 25

card::Station MakeStation(const char* name, card::PictureKind picture, int level, std::int64_t carrier = kCarrier) {
    card::Station station{name, carrier, 50, card::kSoundBG, picture, 0x2060C0};
    station.level_dbuv = level;
    return station;
}

// A card in a handheld's slot, its tuner set by an I2C write as the driver does it.
class TunedCard {
public:
    explicit TunedCard(std::vector<card::Station> stations) : card(card::Broadcast(std::move(stations))) {
        hh.InsertCard(card);
    }
    ~TunedCard() { hh.RemoveCard(); }

    void Tune(std::int64_t khz) {
        int divider = static_cast<int>((khz + 38900) / 50);
        WriteI2c({0xC0, divider >> 8, divider & 0xFF, 0xC8, 0x08});
    }
    card::Picture Picture() const { return card.InputPicture(kColumns, kRows); }

    handheld::Handheld hh;
    card::TunerCard card;

private:
    void WriteI2c(const std::vector<int>& bytes) { card_test::WriteI2c(card, bytes); }
};

bool Same(const card::Picture& a, const card::Picture& b) {
    return a.columns == b.columns && a.rows == b.rows &&
           std::equal(a.samples.begin(), a.samples.end(), b.samples.begin(), b.samples.end(),
                      [](const card::Sample& p, const card::Sample& q) { return p.y == q.y && p.u == q.u && p.v == q.v; });
}

// ---- Measuring a picture against the station's clean one --------------------

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double mean_a = std::accumulate(a.begin(), a.end(), 0.0) / a.size();
    double mean_b = std::accumulate(b.begin(), b.end(), 0.0) / b.size();
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

struct Measured {
    double noise = 0;       // snow's share of the luma, from its spread
    double saturation = 0;  // colour kept, against the clean picture
    bool locked = false;    // the bars stand still and upright
    bool rolling = false;   // a blanking bar crosses the picture
};

// Noise and colour from a solid station: over the samples of its background
// colour, snow (uniform over 220 codes) spreads the luma and the colour
// shrinks towards grey.
void MeasureSolid(const card::Picture& clean, const card::Picture& received, Measured* measured) {
    const card::Sample background = clean.samples[5 * kColumns + 5];
    double sum = 0, squares = 0, chroma = 0;
    int count = 0;
    for (std::size_t i = 0; i < clean.samples.size(); ++i) {
        const card::Sample& c = clean.samples[i];
        if (c.y != background.y || c.u != background.u || c.v != background.v) continue;
        const card::Sample& r = received.samples[i];
        sum += r.y;
        squares += static_cast<double>(r.y) * r.y;
        chroma += std::abs(r.u - 128) + std::abs(r.v - 128);
        ++count;
    }
    double mean = sum / count;
    double spread = std::sqrt(std::max(0.0, squares / count - mean * mean));
    measured->noise = spread / (220 / std::sqrt(12.0));
    measured->saturation = chroma / count / (std::abs(background.u - 128) + std::abs(background.v - 128));
}

// A picture made to show lock: vertical bands every 30 columns and
// horizontal bands every 45 rows, each adding to the luma.
card::Picture LockChart() {
    card::Picture chart{kColumns, kRows, std::vector<card::Sample>(static_cast<std::size_t>(kColumns) * kRows)};
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            int luma = 16 + (x / 30 % 2 ? 100 : 0) + (y / 45 % 2 ? 100 : 0);
            chart.samples[static_cast<std::size_t>(y) * kColumns + x] = {static_cast<std::uint8_t>(luma), 128, 128};
        }
    }
    return chart;
}

// Lock from the chart: averaged down the columns, locked rows keep the
// vertical bands, torn rows smear them; averaged along the rows, the
// horizontal bands stay in place unless the picture rolls.
void MeasureLock(const card::Picture& clean, const card::Picture& received, Measured* measured) {
    std::vector<double> clean_columns(kColumns), columns(kColumns), clean_rows(kRows), rows(kRows);
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kColumns + x;
            clean_columns[x] += clean.samples[i].y;
            columns[x] += received.samples[i].y;
            clean_rows[y] += clean.samples[i].y;
            rows[y] += received.samples[i].y;
        }
    }
    measured->locked = Correlation(clean_columns, columns) > 0.9;
    measured->rolling = Correlation(clean_rows, rows) < 0.9;
}

// Signal to hiss of a second of sound: the tone's share found by projecting
// onto the station's own sine, the rest counted as hiss.
double MeasureSignalToHiss(const card::Signal& signal) {
    constexpr int kHertz = 441;
    std::vector<std::int16_t> samples(card::kSoundRate);
    card::MixSound(kHertz, signal, 1234, 0, samples.data(), samples.size());
    double sine = 0, cosine = 0, power = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double phase = 2 * M_PI * kHertz * static_cast<double>(n) / card::kSoundRate;
        sine += samples[n] * std::sin(phase);
        cosine += samples[n] * std::cos(phase);
        power += static_cast<double>(samples[n]) * samples[n];
    }
    double count = static_cast<double>(samples.size());
    double tone_power = 2 * (sine * sine + cosine * cosine) / (count * count);
    double hiss_power = power / count - tone_power;
    if (hiss_power <= 1e-3 * tone_power) return INFINITY;    // hiss below -30 dB: a clean tone
    if (tone_power <= 1e-3 * hiss_power) return -INFINITY;   // tone below -30 dB: no tone
    return 10 * std::log10(tone_power / hiss_power);
}

Measured MeasureAt(std::int64_t offset_khz, int level) {
    Measured measured;
    {
        card::Station solid = MakeStation("SOLID", card::PictureKind::kSolid, level);
        TunedCard tuned({solid});
        tuned.Tune(kCarrier + offset_khz);
        MeasureSolid(card::DrawStation(solid, kColumns, kRows, 0), tuned.Picture(), &measured);
    }
    // Lock on the chart, through the same degradation as the station's picture.
    card::Station station = MakeStation("CHART", card::PictureKind::kBars, level);
    MeasureLock(LockChart(), card::DrawReceived(LockChart(), nullptr, card::SignalFor(station, offset_khz), 3), &measured);
    return measured;
}

// ---- The curve ----------------------------------------------------------------------

struct CurveCase {
    const char* label;
    std::int64_t offset_khz;  // tuned minus carrier
    int level_dbuv;
    double quality;  // as documented
    card::Lock lock;
};

class Curve : public ::testing::TestWithParam<CurveCase> {};

// The documented derivations of the quality, checked on what is measured.
TEST_P(Curve, PictureAndSoundFollowTheDocumentedCurve) {
    const CurveCase& c = GetParam();
    card::Station station = MakeStation("S", card::PictureKind::kSolid, c.level_dbuv);
    card::Broadcast broadcast({station});
    card::Signal signal = card::Assess(broadcast, kCarrier + c.offset_khz);
    ASSERT_NE(signal.station, nullptr);
    EXPECT_NEAR(signal.quality, c.quality, 1e-9);
    EXPECT_EQ(signal.lock, c.lock);

    Measured measured = MeasureAt(c.offset_khz, c.level_dbuv);
    EXPECT_NEAR(measured.noise, 1 - c.quality, 0.03);
    EXPECT_NEAR(measured.saturation, std::clamp((c.quality - 0.4) / 0.4, 0.0, 1.0), 0.03);
    if (c.quality > 0) {  // pure snow has no lock to measure
        EXPECT_EQ(measured.locked, c.lock == card::Lock::kLocked);
        EXPECT_EQ(measured.rolling, c.lock == card::Lock::kFieldLost);
    }

    double expected_db = card::SignalToHissDb(signal);
    double measured_db = MeasureSignalToHiss(signal);
    if (std::isinf(expected_db)) {
        EXPECT_EQ(measured_db, expected_db);
    } else {
        EXPECT_NEAR(measured_db, expected_db, 0.5);
    }
    // The measured table, as the README shows it.
    std::printf("| %+5lld | %3d | %.2f | %.2f | %.2f | %s | %.1f |\n", static_cast<long long>(c.offset_khz),
                c.level_dbuv, c.quality, measured.noise, measured.saturation,
                c.quality == 0 ? "snow" : measured.locked ? "locked" : measured.rolling ? "rolling" : "tearing",
                measured_db);
}

INSTANTIATE_TEST_SUITE_P(
    OffsetsAndLevels, Curve,
    ::testing::Values(
        CurveCase{"OnTheCarrier", 0, 70, 1.0, card::Lock::kLocked},
        CurveCase{"InsideTheAfcCentralStepBelow", -150, 70, 1.0, card::Lock::kLocked},
        CurveCase{"AtTheEdgeOfThePerfectWindow", 250, 70, 1.0, card::Lock::kLocked},
        CurveCase{"ThreeFineStepsOff", 400, 70, 0.8, card::Lock::kLocked},
        CurveCase{"SevenHundredKilohertzBelow", -700, 70, 0.4, card::Lock::kLocked},
        CurveCase{"NearTheEdgeLineLockGoes", 800, 70, 1 - 550.0 / 750, card::Lock::kLineLost},
        CurveCase{"AtTheEdgeFieldLockGoes", -950, 70, 1 - 700.0 / 750, card::Lock::kFieldLost},
        CurveCase{"OnTheEdgeOnlySnow", 1000, 70, 0.0, card::Lock::kFieldLost},
        CurveCase{"CleanLevel", 0, 60, 1.0, card::Lock::kLocked},
        CurveCase{"WeakTunedExactly", 0, 45, 0.5, card::Lock::kLocked},
        CurveCase{"WeakAndMistuned", 400, 45, 0.4, card::Lock::kLocked},
        CurveCase{"WeakAndMistunedToTheFieldLockEdge", 775, 45, 0.15, card::Lock::kLineLost},
        CurveCase{"VeryWeak", 0, 36, 0.2, card::Lock::kLineLost},
        CurveCase{"JustTooWeakToHoldTheField", 0, 34, 4.0 / 30, card::Lock::kFieldLost},
        CurveCase{"TooWeakOnlySnow", 0, 30, 0.0, card::Lock::kFieldLost}),
    [](const ::testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.label); });

// Stepping away from the carrier, or weakening the signal, never makes the
// picture or the sound better.
TEST(CurveSweep, MeasuredQualityOnlyFallsWithOffsetAndWithLevel) {
    struct Point {
        std::int64_t offset;
        int level;
    };
    std::vector<std::vector<Point>> sweeps(2);
    for (std::int64_t offset = 0; offset <= 1000; offset += 50) sweeps[0].push_back({offset, 70});
    for (int level = 80; level >= 25; level -= 5) sweeps[1].push_back({0, level});
    for (const auto& sweep : sweeps) {
        Measured previous = MeasureAt(sweep.front().offset, sweep.front().level);
        double previous_db = INFINITY;
        bool was_locked = true, was_rolling = false;
        for (const Point& point : sweep) {
            SCOPED_TRACE(std::to_string(point.offset) + " kHz, " + std::to_string(point.level) + " dBuV");
            Measured now = MeasureAt(point.offset, point.level);
            card::Station station = MakeStation("S", card::PictureKind::kSolid, point.level);
            double db = MeasureSignalToHiss(card::SignalFor(station, point.offset));
            EXPECT_GE(now.noise, previous.noise - 0.02);
            EXPECT_LE(now.saturation, previous.saturation + 0.02);
            EXPECT_LE(db, previous_db + 0.3);
            EXPECT_FALSE(now.locked && !was_locked) << "lock came back";
            EXPECT_FALSE(!now.rolling && was_rolling && now.noise < 0.99) << "the picture stopped rolling";
            previous = now;
            previous_db = db;
            was_locked = now.locked;
            was_rolling = now.rolling;
        }
        EXPECT_GT(previous.noise, 0.95);  // each sweep ends in snow
        EXPECT_EQ(previous_db, -INFINITY);
    }
}

// ---- Tearing ----------------------------------------------------------------------------

// How far each row of a received picture is shifted sideways: the station's
// signal with its snow taken out, over a picture whose luma counts the
// columns, so the first sample of a row names the column it was read from.
std::vector<int> RowShifts(std::int64_t offset_khz, int level) {
    card::Picture ramp{kColumns, kRows, std::vector<card::Sample>(static_cast<std::size_t>(kColumns) * kRows)};
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            ramp.samples[static_cast<std::size_t>(y) * kColumns + x] = {static_cast<std::uint8_t>(16 + x), 128, 128};
        }
    }
    card::Station station = MakeStation("TEAR", card::PictureKind::kBars, level);
    card::Signal signal = card::SignalFor(station, offset_khz);
    signal.noise = 0;
    signal.saturation = 1;
    card::Picture received = card::DrawReceived(ramp, nullptr, signal, 5);
    std::vector<int> shifts;
    for (int y = 0; y < kRows; ++y) {
        const card::Sample* row = &received.samples[static_cast<std::size_t>(y) * kColumns];
        if (row[0].y == 16 && row[1].y == 16) continue;  // the blanking bar of a rolling picture
        shifts.push_back(row[0].y - 16);
        for (int x = 1; x < kColumns; ++x) {  // the rest of the row follows, wrapping round
            if (row[x].y - 16 == (shifts.back() + x) % kColumns) continue;
            ADD_FAILURE() << "row " << y << " is not one shifted row: column " << x << " reads " << row[x].y - 16;
            break;
        }
    }
    return shifts;
}

int MostShifted(const std::vector<int>& shifts) { return *std::max_element(shifts.begin(), shifts.end()); }

// Rows tear sideways by up to a quarter of the width, harder the weaker the
// signal: a quarter is reached at nothing, never passed; a locked picture
// stays upright.
TEST(Tearing, RowsShiftByUpToAQuarterOfTheWidthHarderTheWeakerTheSignal) {
    constexpr int kQuarter = kColumns / 4;
    std::vector<int> locked = RowShifts(-700, 70);  // quality 0.4
    ASSERT_EQ(locked.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(MostShifted(locked), 0);

    const int just_torn = MostShifted(RowShifts(0, 38));    // quality 0.27
    const int field_edge = MostShifted(RowShifts(0, 34));   // quality 0.13
    const int nothing = MostShifted(RowShifts(1000, 70));   // quality 0
    EXPECT_GT(just_torn, 0);
    EXPECT_LT(just_torn, field_edge);
    EXPECT_LT(field_edge, nothing);
    EXPECT_GE(nothing, kQuarter - 2);
    EXPECT_LE(nothing, kQuarter);
}

// ---- Clean pictures and the same noise on every run -------------------------------

TEST(CleanReception, ATunedStrongStationGivesItsExactPicture) {
    card::Station station = MakeStation("CLEAN", card::PictureKind::kSolid, 60);
    for (std::int64_t offset : {-250, -100, 0, 200, 250}) {
        TunedCard tuned({station});
        tuned.Tune(kCarrier + offset);
        EXPECT_TRUE(Same(tuned.Picture(), card::DrawStation(station, kColumns, kRows, 0))) << offset << " kHz";
    }
    // One step outside the window it is not.
    TunedCard tuned({station});
    tuned.Tune(kCarrier + 300);
    EXPECT_FALSE(Same(tuned.Picture(), card::DrawStation(station, kColumns, kRows, 0)));
}

TEST(CleanReception, AWeakStationIsNoisyEvenTunedExactly) {
    card::Station station = MakeStation("WEAK", card::PictureKind::kSolid, 45);
    TunedCard tuned({station});
    tuned.Tune(kCarrier);
    Measured measured;
    MeasureSolid(card::DrawStation(station, kColumns, kRows, 0), tuned.Picture(), &measured);
    EXPECT_GT(measured.noise, 0.4);
    EXPECT_LT(card::SignalToHissDb(tuned.card.TunerSignal()), 10);
}

TEST(NoiseSeeds, TheSameStationAndFieldGiveTheSameSnowAndOthersDiffer) {
    card::Station station = MakeStation("NOISY", card::PictureKind::kMotion, 45);
    card::Station other = MakeStation("OTHER", card::PictureKind::kMotion, 45);
    card::Signal signal = card::SignalFor(station, 0);
    card::Signal other_signal = card::SignalFor(other, 0);
    card::Picture picture = card::DrawStation(station, kColumns, kRows, 0);
    card::Picture first = card::DrawReceived(picture, nullptr, signal, 7);
    EXPECT_TRUE(Same(first, card::DrawReceived(picture, nullptr, signal, 7)));
    EXPECT_FALSE(Same(first, card::DrawReceived(picture, nullptr, signal, 8)));
    EXPECT_FALSE(Same(first, card::DrawReceived(picture, nullptr, other_signal, 7)));
    EXPECT_NE(card::NoiseSeed(station, 7), card::NoiseSeed(station, 8));
    EXPECT_NE(card::NoiseSeed(station, 7), card::NoiseSeed(other, 7));

    // Two cards tuned alike capture the same pictures field after field.
    std::vector<card::Picture> runs[2];
    for (auto& run : runs) {
        TunedCard tuned({station});
        tuned.Tune(kCarrier + 350);
        for (int field = 0; field < 3; ++field) {
            run.push_back(tuned.Picture());
            tuned.hh.RunFor(handheld::Milliseconds(20));
        }
    }
    for (int field = 0; field < 3; ++field) EXPECT_TRUE(Same(runs[0][field], runs[1][field])) << field;
    EXPECT_FALSE(Same(runs[0][0], runs[0][1]));
}

// ---- A strong neighbour ----------------------------------------------------------------

TEST(Neighbours, AStrongNeighbourBleedsIntoAWeakStationAndNotTheOtherWay) {
    card::Station weak = MakeStation("WEAK", card::PictureKind::kSolid, 60);
    card::Station strong = MakeStation("STRONG", card::PictureKind::kBars, 90, kCarrier + 8000);
    card::Broadcast crowded({weak, strong});
    card::Signal signal = card::Assess(crowded, kCarrier);
    ASSERT_NE(signal.neighbour, nullptr);
    EXPECT_EQ(signal.neighbour->name, "STRONG");
    EXPECT_NEAR(signal.bleed, 0.35, 1e-9);  // 30 dB stronger: the most there is
    EXPECT_DOUBLE_EQ(signal.quality, 1.0);  // the wanted signal itself is perfect

    // The weak station's picture now carries the neighbour's bars: its column
    // profile follows theirs, shifted a third of the way across.
    TunedCard tuned({weak, strong});
    tuned.Tune(kCarrier);
    card::Picture received = tuned.Picture();
    card::Picture clean = card::DrawStation(weak, kColumns, kRows, 0);
    card::Picture bars = card::DrawStation(strong, kColumns, kRows, 0);
    EXPECT_FALSE(Same(received, clean));
    std::vector<double> profile(kColumns), ghost(kColumns);
    for (int y = kRows / 3; y < kRows / 2; ++y) {  // clear of the name and the block
        for (int x = 0; x < kColumns; ++x) {
            profile[x] += received.samples[static_cast<std::size_t>(y) * kColumns + x].y;
            ghost[x] += bars.samples[static_cast<std::size_t>(y) * kColumns + (x + kColumns / 3) % kColumns].y;
        }
    }
    EXPECT_GT(Correlation(profile, ghost), 0.8);
    // The colour of the wanted station is still all there.
    EXPECT_EQ(received.samples[5 * kColumns + 5].u, clean.samples[5 * kColumns + 5].u);

    // Tuned to the strong one, the weak neighbour is not seen.
    tuned.Tune(kCarrier + 8000);
    EXPECT_TRUE(Same(tuned.Picture(), bars));
    EXPECT_EQ(card::Assess(crowded, kCarrier + 8000).neighbour, nullptr);
}

struct BleedCase {
    const char* label;
    int neighbour_level;
    std::int64_t spacing_khz;
    double bleed;
};

class Bleed : public ::testing::TestWithParam<BleedCase> {};

TEST_P(Bleed, GrowsWithTheDifferenceInLevelWithinTheNeighbouringChannel) {
    const BleedCase& c = GetParam();
    card::Broadcast broadcast({MakeStation("WANTED", card::PictureKind::kBars, 60),
                               MakeStation("NEXT", card::PictureKind::kBars, c.neighbour_level, kCarrier + c.spacing_khz)});
    card::Signal signal = card::Assess(broadcast, kCarrier);
    EXPECT_NEAR(signal.bleed, c.bleed, 1e-9);
    EXPECT_EQ(signal.neighbour != nullptr, c.bleed > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Bleed,
    ::testing::Values(BleedCase{"AsStrong", 60, 8000, 0}, BleedCase{"TenDecibelsStronger", 70, 8000, 0},
                      BleedCase{"TwentyDecibelsStronger", 80, -7000, 0.25},
                      BleedCase{"MuchStrongerButTwoChannelsAway", 100, 16000, 0},
                      BleedCase{"MuchStrongerAtTheEdgeOfTheNextChannel", 100, 9000, 0.35}),
    [](const ::testing::TestParamInfo<BleedCase>& info) { return std::string(info.param.label); });

// ---- Sound ------------------------------------------------------------------------------

TEST(Sound, AStreamCutIntoPiecesIsTheSameStream) {
    card::Station station = MakeStation("S", card::PictureKind::kBars, 50);
    card::Signal signal = card::SignalFor(station, 300);
    std::vector<std::int16_t> whole(5000), pieces(5000);
    card::MixSound(550, signal, 99, 100000, whole.data(), whole.size());
    for (std::size_t at = 0; at < pieces.size(); at += 731) {
        std::size_t count = std::min<std::size_t>(731, pieces.size() - at);
        card::MixSound(550, signal, 99, 100000 + at, pieces.data() + at, count);
    }
    EXPECT_EQ(whole, pieces);
    std::vector<std::int16_t> other_seed(5000);
    card::MixSound(550, signal, 100, 100000, other_seed.data(), other_seed.size());
    EXPECT_NE(whole, other_seed);
}

TEST(Sound, CleanIsAPureToneAndNoToneIsOnlyHissOrSilence) {
    card::Station station = MakeStation("S", card::PictureKind::kBars, 70);
    std::vector<std::int16_t> samples(2205);
    card::MixSound(441, card::SignalFor(station, 0), 5, 0, samples.data(), samples.size());
    // 441 Hz at 22050 Hz: fifty samples a period, the same in every period.
    for (std::size_t n = 50; n < samples.size(); ++n) ASSERT_EQ(samples[n], samples[n - 50]) << n;
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), card::kSoundAmplitude * 0.99);
    EXPECT_LE(*std::max_element(samples.begin(), samples.end()), card::kSoundAmplitude);

    card::MixSound(441, card::SignalFor(station, 1000), 5, 0, samples.data(), samples.size());
    EXPECT_EQ(MeasureSignalToHiss(card::SignalFor(station, 1000)), -INFINITY);
    EXPECT_NE(*std::max_element(samples.begin(), samples.end()), 0);  // hiss

    auto silent = [&] { return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; }); };
    card::MixSound(441, card::Signal{}, 5, 0, samples.data(), samples.size());  // no station
    EXPECT_TRUE(silent());
    std::fill(samples.begin(), samples.end(), 7);
    card::MixSound(441, card::SignalFor(station, 300), 5, 0, samples.data(), samples.size(), 0);  // no rate
    EXPECT_TRUE(silent());
}

}  // namespace
