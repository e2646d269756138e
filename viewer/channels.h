// The tuning state and the built-in channel plan: bands, sound standards,
// channel names and picture carrier frequencies.
#ifndef ZELVO_CHANNELS_H
#define ZELVO_CHANNELS_H

#include <windows.h>

// BandIndex, the viewer's numbering of the bands.
enum {
    BAND_INDEX_UHF = 0,
    BAND_INDEX_VHF_HIGH = 1,
    BAND_INDEX_VHF_LOW = 2,
    BAND_INDEX_COUNT = 3
};

enum { SOUND_STANDARD_COUNT = 3 };

// One band of the plan: its name, the BandCode the driver is sent, and two
// parallel tables indexed by the channel index.
struct BandEntry {
    const WCHAR* name;
    BYTE bandCode;
    BYTE channelCount;
    const WCHAR* const* channelNames;
    const WCHAR* const* frequencies;  // picture carrier in MHz, as shown
};

// Indexed by BandIndex.
extern const BandEntry BandTable[BAND_INDEX_COUNT];

// Indexed by SoundStandard: the name shown and the byte of TVT_IOCTL_SET_SOUND.
struct SoundEntry {
    const WCHAR* name;
    BYTE value;
};
extern const SoundEntry SoundTable[SOUND_STANDARD_COUNT];

// The tuning state, alive for the life of the program and never stored.
struct TuningState {
    LONG bandIndex = BAND_INDEX_UHF;
    BYTE channelIndex[BAND_INDEX_COUNT] = {0, 0, 0};  // remembered channel of each band
    LONG soundIndex = 0;                              // SoundStandard, 0 B/G
    LONG fineTuneCount = 0;   // steps since the last channel step: +1 up, -1 down, unbounded
    BOOL avInput = 0;         // 1: external input (AV-IN)
    LONG quality = 0;         // 0, 2 or 3
    BOOL landscape = 0;
    BYTE displayMode = 0;     // the last DisplayMode byte sent
    BYTE lockByte = 0;        // answer of the last TVT_IOCTL_TUNE; non-zero: a signal
    BOOL scanning = 0;
    LONG scanStepsUp = 0;
    LONG scanStepsDown = 0;
    LONG currentBookmark = 0;  // counted from 1; 0 before the first recall
    BOOL bookmarkShown = 0;
};

extern TuningState Tuning;

// Puts every tuning value back to its start value (program start).
void ResetTuning(void);

// The channel index a stored channel number stands for in `band` (which must
// be a BandIndex): its low byte, or 0 when that lies beyond the band's table.
BYTE ChannelInBand(LONG band, LONG channel);

// The texts of a channel. A band other than 0 and 1 is described as VHF-LOW;
// an index outside the band's table as ChannelInBand gives it. The mark
// follows Tuning.fineTuneCount: "", "++" or "--". Every result is a constant
// text; a null output pointer is skipped.
void DescribeChannel(LONG band, LONG index, const WCHAR** bandName, const WCHAR** frequency,
                     const WCHAR** channelName, const WCHAR** fineTuneMark);

// "B/G" for 0, "I" for 1, "D/K" for any other number.
const WCHAR* SoundName(LONG index);

#endif
