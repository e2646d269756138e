/*
 * Plays the emulator's sound through an SDL device that pulls it on a thread of its own. The
 * window's loop hands over what is to be heard through Follow; Fill, the device's callback,
 * gathers those values into fresh settings, has SoundSamples write the buffer and moves the stream
 * position on.
 */
#include "emulator/window_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace emulator {

// Without a sound device the sound library explains itself at length on the
// standard error; one line says what it means instead.
WindowAudio::WindowAudio() {
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirected only when both descriptors are good, since without the saved copy standard error
    // could not be put back.
    if (saved >= 0 && quiet >= 0) dup2(quiet, STDERR_FILENO);
    std::string failure;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        failure = SDL_GetError();
    } else {
        SDL_AudioSpec want{};
        want.freq = 22050;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &WindowAudio::Fill;
        want.userdata = this;
        // With no changes allowed, SDL converts to the device's own format itself, so Fill can
        // count on 16-bit mono.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0) failure = SDL_GetError();
    }
    std::fflush(stderr);
    if (saved >= 0 && quiet >= 0) dup2(saved, STDERR_FILENO);
    if (saved >= 0) close(saved);
    if (quiet >= 0) close(quiet);
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
    else std::fprintf(stderr, "zelvo-emulator: no sound device (%s); the emulator is silent\n", failure.c_str());
}

WindowAudio::~WindowAudio() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
}

void WindowAudio::Follow(const SoundSettings& settings, std::uint64_t now_sample) {
    {
        // A media's sound is taken up where the handheld's time is, and then
        // plays on with the device's own stream.
        std::lock_guard<std::mutex> guard(media_mutex_);
        if (settings.media != media_) {
            media_ = settings.media;
            // Unsigned, so it may wrap: at sample 1000 with position 5000, adding the position
            // still gives 1000.
            media_offset_ = now_sample - position_.load();
        }
    }
    tone_permille_.store(static_cast<int>(std::lround(settings.tone * 1000)));
    hiss_permille_.store(static_cast<int>(std::lround(settings.hiss * 1000)));
    seed_.store(settings.seed);
    // Stored last and loaded first in Fill, so a callback that sees the new pitch also sees its
    // levels and seed.
    hertz_.store(settings.hertz);
}

void WindowAudio::Fill(void* user, std::uint8_t* stream, int length) {
    auto* audio = static_cast<WindowAudio*>(user);
    SoundSettings settings;
    settings.hertz = audio->hertz_.load();
    settings.tone = audio->tone_permille_.load() / 1000.0;
    settings.hiss = audio->hiss_permille_.load() / 1000.0;
    settings.seed = audio->seed_.load();
    {
        std::lock_guard<std::mutex> guard(audio->media_mutex_);
        settings.media = audio->media_;
        settings.media_offset = audio->media_offset_;
    }
    // A buffer of 2048 bytes gives 1024 samples.
    auto count = static_cast<std::size_t>(length / 2);  // 16-bit mono samples
    const std::uint64_t position = audio->position_.load();
    SoundSamples(settings, position, reinterpret_cast<std::int16_t*>(stream), count);
    audio->position_.store(position + count);
}

}  // namespace emulator
