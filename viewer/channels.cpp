/*
 * Holds the PAL channel plan as constant tables and turns band, channel, fine-tune and sound
 * numbers into texts for display. A band's names and frequencies are parallel arrays, joined in
 * BandTable by one shared length. ChannelInBand checks a channel against that length, and
 * DescribeChannel goes through it before it reads either array. The tables are constant and the
 * returned pointers refer to static text, so a caller may keep them and must not free them.
 */
#include "channels.h"

#include <tvt.h>

namespace {

// The PAL plan. Frequencies are picture carriers: UHF in 8 MHz steps;
// VHF-HIGH 7 MHz steps to S20 and 8 MHz from S21 (9 MHz between the two);
// VHF-LOW 7 MHz steps with 8 MHz between Z+2 and S1.
const WCHAR* const UhfNames[] = {
    TEXT("S37"), TEXT("S38"), TEXT("S39"), TEXT("S40"), TEXT("S41"), TEXT("21"), TEXT("22"), TEXT("23"),
    TEXT("24"), TEXT("25"), TEXT("26"), TEXT("27"), TEXT("28"), TEXT("29"), TEXT("30"), TEXT("31"),
    TEXT("32"), TEXT("33"), TEXT("34"), TEXT("35"), TEXT("36"), TEXT("37"), TEXT("38"), TEXT("39"),
    TEXT("40"), TEXT("41"), TEXT("42"), TEXT("43"), TEXT("44"), TEXT("45"), TEXT("46"), TEXT("47"),
    TEXT("48"), TEXT("49"), TEXT("50"), TEXT("51"), TEXT("52"), TEXT("53"), TEXT("54"), TEXT("55"),
    TEXT("56"), TEXT("57"), TEXT("58"), TEXT("59"), TEXT("60"), TEXT("61"), TEXT("62"), TEXT("63"),
    TEXT("64"), TEXT("65"), TEXT("66"), TEXT("67"), TEXT("68"), TEXT("69"),
};

// Entry i belongs to name i above and is 431.25 + 8 * i: index 5 is channel 21 at 471.25, and the
// last, 53, is channel 69 at 855.25.
const WCHAR* const UhfFrequencies[] = {
    TEXT("431.25"), TEXT("439.25"), TEXT("447.25"), TEXT("455.25"), TEXT("463.25"), TEXT("471.25"),
    TEXT("479.25"), TEXT("487.25"), TEXT("495.25"), TEXT("503.25"), TEXT("511.25"), TEXT("519.25"),
    TEXT("527.25"), TEXT("535.25"), TEXT("543.25"), TEXT("551.25"), TEXT("559.25"), TEXT("567.25"),
    TEXT("575.25"), TEXT("583.25"), TEXT("591.25"), TEXT("599.25"), TEXT("607.25"), TEXT("615.25"),
    TEXT("623.25"), TEXT("631.25"), TEXT("639.25"), TEXT("647.25"), TEXT("655.25"), TEXT("663.25"),
    TEXT("671.25"), TEXT("679.25"), TEXT("687.25"), TEXT("695.25"), TEXT("703.25"), TEXT("711.25"),
    TEXT("719.25"), TEXT("727.25"), TEXT("735.25"), TEXT("743.25"), TEXT("751.25"), TEXT("759.25"),
    TEXT("767.25"), TEXT("775.25"), TEXT("783.25"), TEXT("791.25"), TEXT("799.25"), TEXT("807.25"),
    TEXT("815.25"), TEXT("823.25"), TEXT("831.25"), TEXT("839.25"), TEXT("847.25"), TEXT("855.25"),
};

const WCHAR* const VhfHighNames[] = {
    TEXT("S7"), TEXT("S8"), TEXT("S9"), TEXT("S10"), TEXT("E5"), TEXT("E6"), TEXT("E7"), TEXT("E8"),
    TEXT("E9"), TEXT("E10"), TEXT("E11"), TEXT("E12"), TEXT("S11"), TEXT("S12"), TEXT("S13"), TEXT("S14"),
    TEXT("S15"), TEXT("S16"), TEXT("S17"), TEXT("S18"), TEXT("S19"), TEXT("S20"), TEXT("S21"), TEXT("S22"),
    TEXT("S23"), TEXT("S24"), TEXT("S25"), TEXT("S26"), TEXT("S27"), TEXT("S28"), TEXT("S29"), TEXT("S30"),
    TEXT("S31"), TEXT("S32"), TEXT("S33"), TEXT("S34"), TEXT("S35"), TEXT("S36"),
};

// The wider gap falls between index 21 (S20, 294.25) and index 22 (S21, 303.25), so one formula
// over the index does not fit the whole band.
const WCHAR* const VhfHighFrequencies[] = {
    TEXT("147.25"), TEXT("154.25"), TEXT("161.25"), TEXT("168.25"), TEXT("175.25"), TEXT("182.25"),
    TEXT("189.25"), TEXT("196.25"), TEXT("203.25"), TEXT("210.25"), TEXT("217.25"), TEXT("224.25"),
    TEXT("231.25"), TEXT("238.25"), TEXT("245.25"), TEXT("252.25"), TEXT("259.25"), TEXT("266.25"),
    TEXT("273.25"), TEXT("280.25"), TEXT("287.25"), TEXT("294.25"), TEXT("303.25"), TEXT("311.25"),
    TEXT("319.25"), TEXT("327.25"), TEXT("335.25"), TEXT("343.25"), TEXT("351.25"), TEXT("359.25"),
    TEXT("367.25"), TEXT("375.25"), TEXT("383.25"), TEXT("391.25"), TEXT("399.25"), TEXT("407.25"),
    TEXT("415.25"), TEXT("423.25"),
};

const WCHAR* const VhfLowNames[] = {
    TEXT("E2"), TEXT("E3"), TEXT("E4"), TEXT("X"), TEXT("Y"), TEXT("Z"), TEXT("Z+1"), TEXT("Z+2"),
    TEXT("S1"), TEXT("S2"), TEXT("S3"), TEXT("S4"), TEXT("S5"), TEXT("S6"),
};

const WCHAR* const VhfLowFrequencies[] = {
    TEXT("48.25"), TEXT("55.25"), TEXT("62.25"), TEXT("69.25"), TEXT("76.25"), TEXT("83.25"),
    TEXT("90.25"), TEXT("97.25"), TEXT("105.25"), TEXT("112.25"), TEXT("119.25"), TEXT("126.25"),
    TEXT("133.25"), TEXT("140.25"),
};

// The lengths here repeat the channelCount numbers in BandTable, which are typed by hand. Adding a
// channel means changing both arrays, both asserts and that count together. The asserts catch a
// missing entry but not two entries in the wrong order.
static_assert(sizeof UhfNames / sizeof UhfNames[0] == 54);
static_assert(sizeof UhfFrequencies / sizeof UhfFrequencies[0] == 54);
static_assert(sizeof VhfHighNames / sizeof VhfHighNames[0] == 38);
static_assert(sizeof VhfHighFrequencies / sizeof VhfHighFrequencies[0] == 38);
static_assert(sizeof VhfLowNames / sizeof VhfLowNames[0] == 14);
static_assert(sizeof VhfLowFrequencies / sizeof VhfLowFrequencies[0] == 14);

}  // namespace

// Rows stand in BandIndex order because the index is used directly. The bookmark file stores the
// same index, so moving a row would change what saved bookmarks mean.
const BandEntry BandTable[BAND_INDEX_COUNT] = {
    {TEXT("UHF"), BAND_CODE_UHF, 54, UhfNames, UhfFrequencies},
    {TEXT("VHF-HIGH"), BAND_CODE_VHF_HIGH, 38, VhfHighNames, VhfHighFrequencies},
    {TEXT("VHF-LOW"), BAND_CODE_VHF_LOW, 14, VhfLowNames, VhfLowFrequencies},
};

// Rows follow the sound numbers kept in Tuning.soundIndex and in bookmark records, so their order
// has to stay as it is.
const SoundEntry SoundTable[SOUND_STANDARD_COUNT] = {
    {TEXT("B/G"), SOUND_VALUE_BG},
    {TEXT("I"), SOUND_VALUE_I},
    {TEXT("D/K"), SOUND_VALUE_DK},
};

// The band is not checked here, so callers settle it first, as MendRecord and DescribeChannel do.
// For UHF with 54 channels, 261 has the low byte 5 and gives 5, while 60 and -1 (low byte 255)
// both give 0.
BYTE ChannelInBand(LONG band, LONG channel) {
    BYTE index = static_cast<BYTE>(static_cast<DWORD>(channel) & 0xFF);
    return index < BandTable[band].channelCount ? index : 0;
}

void DescribeChannel(LONG band, LONG index, const WCHAR** bandName, const WCHAR** frequency,
                     const WCHAR** channelName) {
    // The band is mapped before anything indexes BandTable with it. Band 7 with index 20 becomes
    // VHF-LOW, where 20 lies beyond its 14 channels, so the texts are those of E2 at 48.25.
    LONG shown = band == BAND_INDEX_UHF || band == BAND_INDEX_VHF_HIGH ? band : static_cast<LONG>(BAND_INDEX_VHF_LOW);
    const BandEntry& entry = BandTable[shown];
    BYTE channel = ChannelInBand(shown, index);
    if (bandName != nullptr) *bandName = entry.name;
    if (frequency != nullptr) *frequency = entry.frequencies[channel];
    if (channelName != nullptr) *channelName = entry.channelNames[channel];
}

// Just the sign counts: 1 and 5 both give "++".
const WCHAR* FineTuneMark(LONG fineTuneCount) {
    return fineTuneCount > 0 ? TEXT("++") : fineTuneCount < 0 ? TEXT("--") : TEXT("");
}

// Comparing instead of indexing keeps a stray number, negative ones included, from reading outside
// SoundTable.
const WCHAR* SoundName(LONG index) {
    if (index == SOUND_STANDARD_BG) return SoundTable[SOUND_STANDARD_BG].name;
    if (index == SOUND_STANDARD_I) return SoundTable[SOUND_STANDARD_I].name;
    return SoundTable[SOUND_STANDARD_DK].name;
}
