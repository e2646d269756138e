// Values shared by the viewer and the card driver: the control codes of the
// device "TVT1:", the band and sound codes they carry, and the display mode bits.
#ifndef TVT_H
#define TVT_H

// Control codes, passed as the plain control code of DeviceIoControl. None
// carries more than two input bytes or more than one output byte.
enum {
    TVT_IOCTL_INIT_HARDWARE = 0,     // in: none          out: none
    TVT_IOCTL_SELECT_LINE = 1,       // in: line (1 selects line 1, else line 0)
    TVT_IOCTL_SET_LINE2 = 2,         // in: on
    TVT_IOCTL_SELECT_INPUT = 3,      // in: decoder input byte
    TVT_IOCTL_TUNE = 4,              // in: band code, channel index   out: signal
    TVT_IOCTL_FINE_TUNE = 5,         // in: 0 up, 1 down
    TVT_IOCTL_SET_SOUND = 6,         // in: sound value 1 to 3
    TVT_IOCTL_SET_DISPLAY_MODE = 7,  // in: DisplayMode byte
    TVT_IOCTL_ENABLE_CAPTURE = 8,    // in: on
    TVT_IOCTL_GET_MUTE = 9,          // out: mute state
    TVT_IOCTL_COUNT = 10
};

// Decoder input bytes of TVT_IOCTL_SELECT_INPUT.
enum {
    TVT_INPUT_TUNER = 0xC0,
    TVT_INPUT_EXTERNAL = 0xC1
};

// BandCode: the band byte of TVT_IOCTL_TUNE, sent to the tuner unchanged.
enum {
    BAND_CODE_VHF_LOW = 1,
    BAND_CODE_VHF_HIGH = 2,
    BAND_CODE_UHF = 8
};

// SoundStandard as the viewer counts it (0 to 2) and as it travels (1 to 3).
enum {
    SOUND_STANDARD_BG = 0,
    SOUND_STANDARD_I = 1,
    SOUND_STANDARD_DK = 2
};
enum {
    SOUND_VALUE_BG = 1,
    SOUND_VALUE_I = 2,
    SOUND_VALUE_DK = 3
};

// DisplayMode bits.
enum {
    DM_HALF_COLUMNS = 0x01,
    DM_HALF_ROWS = 0x02,
    DM_NATIVE_SIZE = 0x04,
    DM_LANDSCAPE = 0x08
};

#endif
