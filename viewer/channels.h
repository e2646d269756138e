// The built-in channel plan: bands, sound standards, channel names and
// picture carrier frequencies, and the texts shown for them.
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

// The channel index a stored channel number stands for in `band` (which must
// be a BandIndex): its low byte, or 0 when that lies beyond the band's table.
BYTE ChannelInBand(LONG band, LONG channel);

// The texts of a channel. A band other than 0 and 1 is described as VHF-LOW;
// an index outside the band's table as ChannelInBand gives it. Every result
// is a constant text; a null output pointer is skipped.
void DescribeChannel(LONG band, LONG index, const WCHAR** bandName, const WCHAR** frequency,
                     const WCHAR** channelName);

// The mark of a fine-tune count: "" for 0, "++" above, "--" below.
const WCHAR* FineTuneMark(LONG fineTuneCount);

// "B/G" for 0, "I" for 1, "D/K" for any other number.
const WCHAR* SoundName(LONG index);

#endif
