// The window's sound: a tone per station, heard while the card's audio would
// be (the tuner's audio line set, the mute line clear and the station's sound
// standard selected in the IF demodulator), with hiss over it as the
// reception falls; emulator/sound.h says what is heard. The sound device's
// thread reads only atomics that the window's loop sets, and the media whose
// sound it plays under a mutex (the media guards its own decoding).
#ifndef EMULATOR_WINDOW_AUDIO_H
#define EMULATOR_WINDOW_AUDIO_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "emulator/sound.h"

namespace emulator {

class WindowAudio {
public:
    // Opens the default sound device (SDL's audio, initialised here). Without
    // one, one line on the standard error says the emulator is silent.
    WindowAudio();
    ~WindowAudio();
    WindowAudio(const WindowAudio&) = delete;
    WindowAudio& operator=(const WindowAudio&) = delete;

    // What is heard from now on; `now_sample` is handheld time in samples,
    // where a media's sound (settings.media) is taken up.
    void Follow(const SoundSettings& settings, std::uint64_t now_sample = 0);
    // A tone is heard (with a sound device or without).
    bool Audible() const { return hertz_.load() != 0; }

private:
    static void Fill(void* user, std::uint8_t* stream, int length);

    std::atomic<int> hertz_{0};  // 0: silence
    std::atomic<int> tone_permille_{0};
    std::atomic<int> hiss_permille_{0};
    std::atomic<std::uint32_t> seed_{0};
    std::atomic<std::uint64_t> position_{0};  // written by the device thread only: the next sample
    std::mutex media_mutex_;                   // the two below
    std::shared_ptr<card::MediaSource> media_;
    std::uint64_t media_offset_ = 0;
    std::uint32_t device_ = 0;    // 0: none
};

}  // namespace emulator

#endif
