/*
 * Turns button presses, search ticks and bookmark recalls into changes of one shared tuning state
 * and the driver requests that go with them. Channel changes end in TuneCurrent, which sends the
 * selected band's code with that band's remembered channel and takes back the lock byte that can
 * end a search. A recall reuses the stepping functions: it sets an index one short of its target
 * and lets the step do the wrap and the request.
 */
#include "tuning.h"

#include <tvt.h>

#include "bookmarks.h"
#include "channels.h"
#include "viewer.h"

TuningState Tuning;

void ResetTuning() { Tuning = TuningState{}; }

namespace {

// The driver's one-byte answer goes to lockByte, which ScanTick reads right after its step. Fine
// tuning is counted from the last channel step, so the count starts over here.
void TuneCurrent() {
    BYTE in[2] = {BandTable[Tuning.bandIndex].bandCode, Tuning.channelIndex[Tuning.bandIndex]};
    SendCode(TVT_IOCTL_TUNE, in, 2, &Tuning.lockByte);
    Tuning.fineTuneCount = 0;
}

// The band a stored or stepped band number ends as: above 2 (or below 0,
// which only a damaged file holds) it is UHF.
LONG BandInRange(LONG band) { return band >= 0 && band < BAND_INDEX_COUNT ? band : static_cast<LONG>(BAND_INDEX_UHF); }

}  // namespace

void ToggleInput(HWND window) {
    Tuning.avInput = !Tuning.avInput;
    BYTE input = Tuning.avInput ? TVT_INPUT_EXTERNAL : TVT_INPUT_TUNER;
    Redraw(window, REDRAW_PANEL);  // the buttons hidden or shown before the input switches
    SendCode(TVT_IOCTL_SELECT_INPUT, &input, 1, nullptr);
}

void StepChannelUp() {
    BYTE& k = Tuning.channelIndex[Tuning.bandIndex];
    BYTE n = BandTable[Tuning.bandIndex].channelCount;
    // With 10 channels, 8 goes to 9 and 9 to 0; 255, left by callers that step back from 0, also
    // lands on 0.
    k = k < n - 1 ? static_cast<BYTE>(k + 1) : 0;
    TuneCurrent();
}

void StepChannelDown() {
    BYTE& k = Tuning.channelIndex[Tuning.bandIndex];
    BYTE n = BandTable[Tuning.bandIndex].channelCount;
    // An index beyond the band (none is ever stored) steps down to the last.
    k = k > 0 && k < n ? static_cast<BYTE>(k - 1) : static_cast<BYTE>(n - 1);
    TuneCurrent();
}

void CycleBand(HWND) {
    Tuning.bookmarkShown = false;
    Tuning.bandIndex = Tuning.bandIndex + 1;
    if (Tuning.bandIndex > BAND_INDEX_VHF_LOW || Tuning.bandIndex < 0) Tuning.bandIndex = BAND_INDEX_UHF;
    // One back, so that the step up lands on the band's remembered channel
    // (0 becomes 255, which the step up wraps to 0).
    BYTE& k = Tuning.channelIndex[Tuning.bandIndex];
    k = static_cast<BYTE>(k - 1);
    StepChannelUp();
}

void ChannelUp(HWND) {
    Tuning.bookmarkShown = false;
    StepChannelUp();
}

void ChannelDown(HWND) {
    Tuning.bookmarkShown = false;
    StepChannelDown();
}

void FineTuneUp(HWND) {
    BYTE direction = 0;
    SendCode(TVT_IOCTL_FINE_TUNE, &direction, 1, nullptr);
    // Counted whether or not the request succeeded, since SendCode reports no result.
    Tuning.fineTuneCount = Tuning.fineTuneCount + 1;
}

void FineTuneDown(HWND) {
    BYTE direction = 1;
    SendCode(TVT_IOCTL_FINE_TUNE, &direction, 1, nullptr);
    Tuning.fineTuneCount = Tuning.fineTuneCount - 1;
}

void CycleSound(HWND window) {
    Tuning.bookmarkShown = false;
    Tuning.soundIndex = Tuning.soundIndex + 1;
    if (Tuning.soundIndex > SOUND_STANDARD_DK || Tuning.soundIndex < 0) Tuning.soundIndex = SOUND_STANDARD_BG;
    BYTE value = SoundTable[Tuning.soundIndex].value;
    SendCode(TVT_IOCTL_SET_SOUND, &value, 1, nullptr);
    Redraw(window, REDRAW_STATUS_LINE);
}

void SendDisplayMode() {
    Tuning.displayMode = static_cast<BYTE>(Tuning.landscape ? Tuning.quality + DM_LANDSCAPE : Tuning.quality);
    SendCode(TVT_IOCTL_SET_DISPLAY_MODE, &Tuning.displayMode, 1, nullptr);
}

void CycleQuality(HWND) {
    // 0 -> 2 -> 3 -> 0: quality 1 is skipped.
    Tuning.quality = Tuning.quality + 1;
    if (Tuning.quality == 1) Tuning.quality = 2;
    if (Tuning.quality >= 4 || Tuning.quality < 0) Tuning.quality = 0;
    SendDisplayMode();
}

void ToggleLandscape(HWND) {
    Tuning.landscape = !Tuning.landscape;
    SendDisplayMode();
}

void NextChannel(HWND window) {
    if (Bookmarks.autoscan) {
        Tuning.bookmarkShown = false;
        Tuning.scanning = true;
        // Nothing is tuned yet: the first step comes with the first tick, one SCAN_PERIOD later,
        // and ScanTick kills the timer when the search ends.
        SetTimer(window, TIMER_SCAN_UP, SCAN_PERIOD, nullptr);
        return;
    }
    if (Bookmarks.bookmarkCount <= 0) return;
    // With 5 bookmarks, 0 goes to 1, 4 to 5 and 5 back to 1.
    if (Tuning.currentBookmark >= Bookmarks.bookmarkCount || Tuning.currentBookmark < 0) {
        Tuning.currentBookmark = 1;
    } else {
        Tuning.currentBookmark = Tuning.currentBookmark + 1;
    }
    RecallBookmark();
}

void PreviousChannel(HWND window) {
    if (Bookmarks.autoscan) {
        Tuning.bookmarkShown = false;
        Tuning.scanning = true;
        SetTimer(window, TIMER_SCAN_DOWN, SCAN_PERIOD, nullptr);
        return;
    }
    if (Bookmarks.bookmarkCount <= 0) return;
    // With 5 bookmarks, 3 goes to 2, while 1, the start value 0 and numbers beyond 5 go to 5.
    if (Tuning.currentBookmark > 1 && Tuning.currentBookmark <= Bookmarks.bookmarkCount) {
        Tuning.currentBookmark = Tuning.currentBookmark - 1;
    } else {
        Tuning.currentBookmark = Bookmarks.bookmarkCount;
    }
    RecallBookmark();
}

void ScanTick(HWND window, ScanDirection direction) {
    LONG& steps = direction == SCAN_UP ? Tuning.scanStepsUp : Tuning.scanStepsDown;
    if (direction == SCAN_UP) {
        StepChannelUp();
    } else {
        StepChannelDown();
    }
    Redraw(window, REDRAW_STATUS_LINE);
    steps = steps + 1;
    // The search goes on while there is no lock, fewer steps than the band has channels, and
    // scanning is still set. In a band of 3 without a signal, starting at channel 1, the ticks try
    // 2, 0 and 1, and the third ends the search where it began.
    if (Tuning.lockByte == 0 && steps < BandTable[Tuning.bandIndex].channelCount && Tuning.scanning) return;
    KillTimer(window, direction == SCAN_UP ? TIMER_SCAN_UP : TIMER_SCAN_DOWN);
    steps = 0;
    Tuning.scanning = false;
}

void RecallBookmark() {
    // Only numbers 1 to 20 name a bookmark slot; anything else recalls nothing.
    if (Tuning.currentBookmark < 1 || Tuning.currentBookmark > BOOKMARK_MAX) return;
    const ChannelBookmark& record = Bookmarks.bookmarkTable[Tuning.currentBookmark];
    LONG band = BandInRange(record.band);
    if (band != Tuning.bandIndex) {
        // Band 2 is entered from 1 and band 0 from -1. The step tunes the band's remembered
        // channel; the channel check below tunes again if the bookmark holds another.
        Tuning.bandIndex = band - 1;  // CycleBand steps it on to the bookmark's band
        CycleBand(nullptr);
    }
    BYTE channel = ChannelInBand(Tuning.bandIndex, record.channel);
    if (channel != Tuning.channelIndex[Tuning.bandIndex]) {
        // Channel 5 is reached from 4, and 0 from 255. When band and channel already match, no
        // tune request is sent and the fine-tune count stays.
        Tuning.channelIndex[Tuning.bandIndex] = static_cast<BYTE>(channel - 1);
        StepChannelUp();
    }
    LONG sound = record.sound >= 0 && record.sound < SOUND_STANDARD_COUNT ? record.sound : static_cast<LONG>(SOUND_STANDARD_BG);
    if (sound != Tuning.soundIndex) {
        Tuning.soundIndex = sound - 1;
        CycleSound(nullptr);
    }
    // Set last, because CycleBand and CycleSound clear this flag.
    Tuning.bookmarkShown = true;
}
