#include "emulator/window.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "emulator/control.h"
#include "emulator/png.h"
#include "emulator/recorder.h"
#include "emulator/script.h"
#include "emulator/status.h"

namespace emulator {

namespace {

constexpr int kPanelWidth = 230;
constexpr int kFrameMs = 16;  // one pass of the loop: input, handheld time, drawing
constexpr SDL_Keycode kCardKey = SDLK_F2;   // held: the card's own key
constexpr SDL_Keycode kSlotKey = SDLK_F3;   // the card out, or back in
constexpr SDL_Keycode kShotKey = SDLK_F12;  // a screenshot of the window

// SIGINT or SIGTERM closes the window as its close button does, so that the
// flash image and a recording are written.
volatile std::sig_atomic_t close_requested = 0;
void RequestClose(int) { close_requested = 1; }

struct Button {
    SDL_Rect area;
    bool Contains(int x, int y) const { return x >= area.x && y >= area.y && x < area.x + area.w && y < area.y + area.h; }
};

// Text for the panel, drawn with FreeType into a 32-bit pixel buffer.
class PanelText {
public:
    PanelText() {
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, TVT_FONT_FILE, 0, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(face_, 0, 14);
    }
    ~PanelText() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    PanelText(const PanelText&) = delete;
    PanelText& operator=(const PanelText&) = delete;

    void Draw(std::vector<std::uint32_t>& pixels, int width, int height, int x, int baseline, const std::string& text,
              std::uint32_t colour) {
        if (face_ == nullptr) return;
        for (char c : text) {
            if (FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = face_->glyph;
            for (unsigned row = 0; row < glyph->bitmap.rows; ++row) {
                for (unsigned column = 0; column < glyph->bitmap.width; ++column) {
                    int px = x + glyph->bitmap_left + static_cast<int>(column);
                    int py = baseline - glyph->bitmap_top + static_cast<int>(row);
                    if (px < 0 || py < 0 || px >= width || py >= height) continue;
                    unsigned alpha = glyph->bitmap.buffer[row * static_cast<unsigned>(glyph->bitmap.pitch) + column];
                    std::uint32_t& target = pixels[static_cast<std::size_t>(py) * width + px];
                    target = Blend(target, colour, alpha);
                }
            }
            x += static_cast<int>(glyph->advance.x >> 6);
        }
    }

private:
    static std::uint32_t Blend(std::uint32_t under, std::uint32_t over, unsigned alpha) {
        std::uint32_t result = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            unsigned a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
            result |= ((a * (255 - alpha) + b * alpha) / 255) << shift;
        }
        return result;
    }
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// A tone per station, heard while the card's audio would be: the tuner's
// audio line set, the mute line clear and the station's sound standard
// selected in the IF demodulator; hiss over it as the reception falls. The
// audio thread reads only the atomics.
struct Sound {
    std::atomic<int> hertz{0};  // 0: silence
    std::atomic<int> tone_permille{0};
    std::atomic<int> hiss_permille{0};
    std::atomic<std::uint32_t> seed{0};
    std::uint64_t position = 0;  // the audio thread's own
    void Set(const SoundSettings& settings) {
        tone_permille.store(static_cast<int>(std::lround(settings.tone * 1000)));
        hiss_permille.store(static_cast<int>(std::lround(settings.hiss * 1000)));
        seed.store(settings.seed);
        hertz.store(settings.hertz);
    }
    static void Fill(void* user, Uint8* stream, int length) {
        auto* sound = static_cast<Sound*>(user);
        SoundSettings settings;
        settings.hertz = sound->hertz.load();
        settings.tone = sound->tone_permille.load() / 1000.0;
        settings.hiss = sound->hiss_permille.load() / 1000.0;
        settings.seed = sound->seed.load();
        auto count = static_cast<std::size_t>(length / 2);
        SoundSamples(settings, sound->position, reinterpret_cast<std::int16_t*>(stream), count);
        sound->position += count;
    }
};

class Window {
public:
    Window(Session& session, const WindowOptions& options) : session_(session), options_(options) {
        handheld::DisplayMemory display = session_.handheld().Display();
        screen_width_ = display.width;
        screen_height_ = display.height;
        scale_ = std::max(1, 640 / screen_height_);
        width_ = screen_width_ * scale_ + kPanelWidth;
        height_ = std::max(screen_height_ * scale_, 400);
        // Plain X11 or Wayland framebuffers for the software renderer: no
        // OpenGL driver behind it, so nothing else draws on threads of its own.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window_ = SDL_CreateWindow("zelvo-emulator", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_, 0);
        if (window_ == nullptr) throw std::runtime_error(std::string("no window: ") + SDL_GetError());
        renderer_ = CreateRenderer(window_);
        if (renderer_ == nullptr) throw std::runtime_error(std::string("no renderer: ") + SDL_GetError());
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // sharp pixels
        // The screen is widened to 32 bits and scaled here, once per change,
        // so that drawing the window is a plain copy for any renderer.
        screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                    screen_width_ * scale_, screen_height_ * scale_);
        panel_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kPanelWidth,
                                   height_);
        if (screen_ == nullptr || panel_ == nullptr) throw std::runtime_error(std::string("no texture: ") + SDL_GetError());
        panel_pixels_.resize(static_cast<std::size_t>(kPanelWidth) * height_);
        shown_screen_.assign(static_cast<std::size_t>(screen_height_) * screen_width_ * 2, 0);
        scaled_screen_.resize(static_cast<std::size_t>(screen_height_) * scale_ * screen_width_ * scale_);
        int left = screen_width_ * scale_;
        key_button_ = {{left + 10, height_ - 110, kPanelWidth - 20, 40}};
        slot_button_ = {{left + 10, height_ - 60, kPanelWidth - 20, 40}};
        OpenAudio();
        SDL_StartTextInput();
    }
    ~Window() {
        if (audio_ != 0) SDL_CloseAudioDevice(audio_);
        if (panel_ != nullptr) SDL_DestroyTexture(panel_);
        if (screen_ != nullptr) SDL_DestroyTexture(screen_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Lets exactly `duration` of handheld time pass while taking input and
    // drawing: the passes run to one end time, so in real time the time spent
    // drawing is part of the duration, not added to it.
    void Advance(handheld::Micros duration) {
        handheld::Handheld& hh = session_.handheld();
        const handheld::Micros end = hh.Now() + duration;
        for (handheld::Micros now = hh.Now(); now < end; now = hh.Now()) {
            handheld::Micros step = std::min<handheld::Micros>(end - now, handheld::Milliseconds(kFrameMs));
            if (!Pass(step, false)) throw std::runtime_error("the window was closed");
        }
    }
    // Runs until the window is closed.
    void Interact() {
        while (Pass(handheld::Milliseconds(kFrameMs), true)) {
        }
    }

    bool SaveWindow(const std::filesystem::path& path, std::string* error) {
        Update();
        Render();
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), width_ * 3) != 0) {
            *error = SDL_GetError();
            return false;
        }
        return WritePng(path, width_, height_, rgb, error);
    }

private:
    // An accelerated renderer where the machine has one; a rasteriser of
    // OpenGL in software (Xvfb, a machine without a GPU) costs more than
    // SDL's own software renderer, which is used then.
    static SDL_Renderer* CreateRenderer(SDL_Window* window) {
        if (GraphicsDevicePresent()) {
            if (SDL_Renderer* accelerated = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) {
                if (!RasterisedInSoftware(accelerated)) return accelerated;
                SDL_DestroyRenderer(accelerated);
            }
        }
        return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    // A GPU shows as a DRM render node (or the NVIDIA driver's device);
    // without one no OpenGL driver is loaded at all.
    static bool GraphicsDevicePresent() {
        std::error_code code;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", code)) {
            if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
        }
        return std::filesystem::exists("/dev/nvidia0", code);
    }
    static bool RasterisedInSoftware(SDL_Renderer* renderer) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_ACCELERATED) == 0) return true;
        if (std::strncmp(info.name, "opengl", 6) != 0) return false;
        // The OpenGL context is current once the renderer exists.
        using GetString = const unsigned char* (*)(unsigned);
        constexpr unsigned kGlRenderer = 0x1F01;
        auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
        if (name == nullptr) return true;
        const std::string text(reinterpret_cast<const char*>(name));
        return text.find("llvmpipe") != std::string::npos || text.find("softpipe") != std::string::npos ||
               text.find("Software") != std::string::npos;
    }

    // One pass of the loop: input, drawing what changed, handheld time. False
    // once closed. Drawing comes before the step, so a script's next command
    // runs as soon as the step has reached its end.
    bool Pass(handheld::Micros step, bool interactive) {
        Uint32 started = SDL_GetTicks();
        if (!Events(interactive)) return false;
        // A command run here lets time pass through passes of its own, which
        // must not serve the socket again.
        if (between_passes_ && !in_between_) {
            in_between_ = true;
            between_passes_();
            in_between_ = false;
        }
        if (Update()) {
            Render();
            SDL_RenderPresent(renderer_);
        }
        session_.handheld().RunFor(step);
        session_.pictures().Sample(session_.handheld().Now(), session_.handheld().Display());
        // Virtual time moves at once; the window still paces at its frame rate.
        Uint32 spent = SDL_GetTicks() - started;
        if (session_.options().clock == handheld::ClockMode::kVirtual && spent < kFrameMs) SDL_Delay(kFrameMs - spent);
        return true;
    }

    void OpenAudio() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;  // no audio device: silent
        SDL_AudioSpec want{};
        want.freq = 22050;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &Sound::Fill;
        want.userdata = &sound_;
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (audio_ != 0) SDL_PauseAudioDevice(audio_, 0);
    }

    // Returns false when the window is closed. Each input is followed by
    // the handheld running until idle at the same time, as a script's input
    // command is, so that a recording replays the same way.
    bool Events(bool interactive) {
        handheld::Handheld& hh = session_.handheld();
        SDL_Event event;
        bool open = close_requested == 0;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
                case SDL_QUIT:
                    open = false;
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    if (event.button.button != SDL_BUTTON_LEFT) break;
                    if (OnScreen(event.button.x, event.button.y)) {
                        Note("pen down " + Point(event.button.x / scale_, event.button.y / scale_));
                        hh.PenDown(event.button.x / scale_, event.button.y / scale_);
                        hh.RunUntilIdle();
                        pen_down_ = true;
                    } else if (key_button_.Contains(event.button.x, event.button.y)) {
                        Note("key down");
                        session_.card().PressKey();
                        key_by_mouse_ = true;
                    } else if (slot_button_.Contains(event.button.x, event.button.y) && interactive) {
                        ToggleCard();
                    }
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (event.button.button != SDL_BUTTON_LEFT) break;
                    if (pen_down_) {
                        int x = std::clamp(event.button.x / scale_, 0, screen_width_ - 1);
                        int y = std::clamp(event.button.y / scale_, 0, screen_height_ - 1);
                        Note("pen up " + Point(x, y));
                        hh.PenUp(x, y);
                        hh.RunUntilIdle();
                        pen_down_ = false;
                    }
                    if (key_by_mouse_) {
                        Note("key up");
                        session_.card().ReleaseKey();
                        key_by_mouse_ = false;
                    }
                    break;
                case SDL_TEXTINPUT: {
                    std::u16string text;
                    for (const char* c = event.text.text; *c != 0; ++c) {
                        if (static_cast<unsigned char>(*c) < 0x80) text.push_back(static_cast<char16_t>(*c));
                    }
                    if (!text.empty()) {
                        Note("type " + std::string(text.begin(), text.end()));
                        hh.TypeText(text);
                        hh.RunUntilIdle();
                    }
                    break;
                }
                case SDL_KEYDOWN:
                    if (event.key.repeat != 0) break;
                    if (event.key.keysym.sym == kCardKey) {
                        Note("key down");
                        session_.card().PressKey();
                    } else if (event.key.keysym.sym == kSlotKey && interactive) {
                        ToggleCard();
                    } else if (event.key.keysym.sym == kShotKey) {
                        Checks();
                        Screenshot();
                    } else if (event.key.keysym.sym == SDLK_BACKSPACE) {
                        Note("keyboard backspace");
                        hh.PressKey(VK_BACK);
                        hh.RunUntilIdle();
                    } else if (event.key.keysym.sym == SDLK_RETURN) {
                        Note("keyboard return");
                        hh.PressKey(VK_RETURN);
                        hh.RunUntilIdle();
                    }
                    break;
                case SDL_KEYUP:
                    if (event.key.keysym.sym == kCardKey) {
                        Note("key up");
                        session_.card().ReleaseKey();
                    }
                    break;
                case SDL_WINDOWEVENT:
                    // Uncovered or resized: the window system lost what was shown.
                    if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        exposed_ = true;
                    }
                    break;
                default:
                    break;
            }
        }
        return open;
    }

    bool OnScreen(int x, int y) const { return x >= 0 && y >= 0 && x < screen_width_ * scale_ && y < screen_height_ * scale_; }

    void ToggleCard() {
        Note(session_.CardIn() ? "remove" : "insert");
        if (session_.CardIn()) session_.RemoveCard();
        else session_.InsertCard();
    }

    // Recording: the input about to be given, and the observable state.
    void Note(const std::string& command) {
        if (recorder_) recorder_->Input(command);
    }
    void Checks() {
        if (recorder_) recorder_->Checks();
    }
    static std::string Point(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

public:
    void SetBetweenPasses(std::function<void()> hook) { between_passes_ = std::move(hook); }
    void StartRecording() { recorder_ = std::make_unique<Recorder>(session_, options_.record); }
    void FinishRecording() {
        if (recorder_) recorder_->Finish();
    }
    void InsertCard() {
        Note("insert");
        session_.InsertCard();
    }

private:

    void Screenshot() {
        std::error_code code;
        std::filesystem::create_directories(options_.screenshot_folder, code);
        std::filesystem::path path;
        for (int n = 1; n < 10000; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "screenshot-%04d.png", n);
            path = options_.screenshot_folder / name;
            if (!std::filesystem::exists(path, code)) break;
        }
        std::string error;
        if (SaveWindow(path, &error)) std::printf("screenshot %s\n", path.c_str());
        else std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
    }

    // Counts the distinct pictures seen in display memory, once a second.
    void CountPictures(const handheld::DisplayMemory& display, bool changed) {
        if (changed) {
            std::uint64_t hash = 1469598103934665603ull;
            for (int y = 0; y < display.height; y += 2) {
                const auto* row = reinterpret_cast<const std::uint8_t*>(display.pixels) + static_cast<std::ptrdiff_t>(y) * display.stride;
                for (int x = 0; x < display.width * 2; x += 6) hash = (hash ^ row[x]) * 1099511628211ull;
            }
            if (hash != last_hash_) ++pictures_;
            last_hash_ = hash;
        }
        Uint32 now = SDL_GetTicks();
        if (now - second_started_ >= 1000) {
            pictures_per_second_ = static_cast<double>(pictures_) * 1000.0 / (now - second_started_);
            pictures_ = 0;
            second_started_ = now;
        }
    }

    // Uploads the screen when display memory changed and redraws the panel
    // when one of its values changed; true when the window must be drawn.
    bool Update() {
        handheld::DisplayMemory display = session_.handheld().Display();
        const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * 2;
        bool screen_changed = first_;  // the texture holds nothing yet
        for (int y = 0; y < screen_height_ && !screen_changed; ++y) {
            screen_changed = std::memcmp(reinterpret_cast<const std::uint8_t*>(display.pixels) +
                                             static_cast<std::ptrdiff_t>(y) * display.stride,
                                         shown_screen_.data() + y * row_bytes, row_bytes) != 0;
        }
        if (screen_changed) {
            for (int y = 0; y < screen_height_; ++y) {
                std::memcpy(shown_screen_.data() + y * row_bytes,
                            reinterpret_cast<const std::uint8_t*>(display.pixels) + static_cast<std::ptrdiff_t>(y) * display.stride,
                            row_bytes);
            }
            Scale();
            SDL_UpdateTexture(screen_, nullptr, scaled_screen_.data(), screen_width_ * scale_ * 4);
        }
        CountPictures(display, screen_changed);
        sound_.Set(session_.CardIn() ? SoundNow(session_.card()) : SoundSettings{});
        const bool panel_changed = DrawPanel();
        if (panel_changed) SDL_UpdateTexture(panel_, nullptr, panel_pixels_.data(), kPanelWidth * 4);
        const bool draw = screen_changed || panel_changed || exposed_ || first_;
        exposed_ = first_ = false;
        return draw;
    }

    // RGB565 widened by repeating each channel's top bits, each pixel drawn
    // scale x scale.
    void Scale() {
        const int width = screen_width_ * scale_;
        const auto* source = reinterpret_cast<const std::uint16_t*>(shown_screen_.data());
        for (int y = 0; y < screen_height_; ++y) {
            std::uint32_t* row = scaled_screen_.data() + static_cast<std::size_t>(y) * scale_ * width;
            for (int x = 0; x < screen_width_; ++x) {
                const std::uint32_t pixel = source[static_cast<std::size_t>(y) * screen_width_ + x];
                const std::uint32_t r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
                const std::uint32_t wide = 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) |
                                           (b << 3 | b >> 2);
                for (int copy = 0; copy < scale_; ++copy) row[x * scale_ + copy] = wide;
            }
            for (int copy = 1; copy < scale_; ++copy) {
                std::memcpy(row + static_cast<std::size_t>(copy) * width, row, static_cast<std::size_t>(width) * 4);
            }
        }
    }

    void Render() {
        // The screen and the panel cover the window but for the strip below a
        // screen shorter than the panel.
        if (screen_height_ * scale_ < height_) {
            SDL_SetRenderDrawColor(renderer_, 24, 24, 28, 255);
            SDL_RenderClear(renderer_);
        }
        SDL_Rect screen{0, 0, screen_width_ * scale_, screen_height_ * scale_};
        SDL_RenderCopy(renderer_, screen_, nullptr, &screen);
        SDL_Rect panel{screen_width_ * scale_, 0, kPanelWidth, height_};
        SDL_RenderCopy(renderer_, panel_, nullptr, &panel);
    }

    void FillRect(const SDL_Rect& area, std::uint32_t colour) {
        int left = screen_width_ * scale_;
        for (int y = area.y; y < area.y + area.h; ++y) {
            for (int x = area.x - left; x < area.x - left + area.w; ++x) {
                if (x >= 0 && y >= 0 && x < kPanelWidth && y < height_) panel_pixels_[static_cast<std::size_t>(y) * kPanelWidth + x] = colour;
            }
        }
    }

    // Draws the panel when a value on it changed; true when it did.
    bool DrawPanel() {
        card::TunerCard& card = session_.card();
        std::vector<std::string> lines = StatusLines(card, session_.CardIn());
        char text[64];
        std::snprintf(text, sizeof text, "Pictures/s: %.1f", pictures_per_second_);
        lines.push_back(text);
        lines.push_back(sound_.hertz.load() != 0 ? "Sound: audible" : "Sound: silent");
        // The buttons' states are part of what is shown.
        lines.push_back(card.key_held() ? "key held" : "key up");
        if (!first_ && lines == panel_lines_) return false;
        panel_lines_ = lines;
        lines.resize(lines.size() - 1);
        std::fill(panel_pixels_.begin(), panel_pixels_.end(), 0xFF202024u);
        int baseline = 24;
        int left = screen_width_ * scale_;
        for (const std::string& line : lines) {
            text_.Draw(panel_pixels_, kPanelWidth, height_, 10, baseline, line, 0xFFE0E0E0u);
            baseline += 22;
            if (line.rfind("Signal:", 0) == 0) {
                // The meter: the reception quality as a bar, green when clean,
                // amber when noisy, red when the picture is about to go.
                ReceptionReading reading = ReadReception(card);
                SDL_Rect frame{left + 10, baseline - 14, kPanelWidth - 20, 10};
                FillRect(frame, 0xFF404048u);
                SDL_Rect bar = frame;
                bar.w = frame.w * (session_.CardIn() ? reading.quality_percent : 0) / 100;
                FillRect(bar, reading.quality_percent >= 80 ? 0xFF30C050u
                              : reading.quality_percent >= 30 ? 0xFFE0A020u
                                                              : 0xFFD03030u);
                baseline += 12;
            }
        }
        FillRect(key_button_.area, card.key_held() ? 0xFF806020u : 0xFF404048u);
        text_.Draw(panel_pixels_, kPanelWidth, height_, key_button_.area.x - left + 10, key_button_.area.y + 25,
                   "Card key (F2)", 0xFFFFFFFFu);
        FillRect(slot_button_.area, 0xFF404048u);
        text_.Draw(panel_pixels_, kPanelWidth, height_, slot_button_.area.x - left + 10, slot_button_.area.y + 25,
                   session_.CardIn() ? "Pull card out (F3)" : "Put card in (F3)", 0xFFFFFFFFu);
        return true;
    }

    Session& session_;
    const WindowOptions& options_;
    int screen_width_ = 0, screen_height_ = 0, scale_ = 1, width_ = 0, height_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* screen_ = nullptr;
    SDL_Texture* panel_ = nullptr;
    std::vector<std::uint32_t> panel_pixels_;
    std::vector<std::string> panel_lines_;   // what the panel shows
    std::vector<std::uint8_t> shown_screen_;  // display memory as last uploaded
    std::vector<std::uint32_t> scaled_screen_;  // the same, widened and scaled
    bool first_ = true;                       // nothing drawn yet
    bool exposed_ = false;                    // the window must be drawn again
    PanelText text_;
    Button key_button_, slot_button_;
    bool pen_down_ = false, key_by_mouse_ = false;
    Sound sound_;
    SDL_AudioDeviceID audio_ = 0;
    std::uint64_t last_hash_ = 0;
    int pictures_ = 0;
    Uint32 second_started_ = 0;
    double pictures_per_second_ = 0;
    std::unique_ptr<Recorder> recorder_;
    std::function<void()> between_passes_;
    bool in_between_ = false;
};

}  // namespace

bool WindowAvailable(std::string* error) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == 0) && (wayland == nullptr || *wayland == 0)) {
        *error = "no DISPLAY or WAYLAND_DISPLAY";
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *error = SDL_GetError();
        return false;
    }
    SDL_Quit();
    return true;
}

int RunWindow(Session& session, const WindowOptions& options) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", SDL_GetError());
        return 2;
    }
    int status = 0;
    struct sigaction action {};
    action.sa_handler = RequestClose;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    try {
        Window window(session, options);
        std::unique_ptr<ControlServer> server;
        std::unique_ptr<Runner> runner;
        if (options.script_name.empty() && !options.control.empty()) {
            server = std::make_unique<ControlServer>(options.control);
            runner = std::make_unique<Runner>(session, [&window](handheld::Micros duration) { window.Advance(duration); });
            window.SetBetweenPasses([&server, &runner] {
                server->Poll(0, [&runner](const std::string& line) { return RunControlLine(*runner, line, std::cout); });
                if (runner->QuitRequested()) close_requested = 1;
            });
            std::cout << "control socket " << options.control.string() << std::endl;
        }
        if (options.script_name.empty()) {
            if (!options.record.empty()) window.StartRecording();
            window.InsertCard();
            window.Interact();
            window.FinishRecording();
        } else {
            status = PlayScript(
                session, options.script_name, options.script,
                [&window](handheld::Micros duration) { window.Advance(duration); }, std::cout, std::cerr,
                options.play);
            std::string error;
            if (status == 0 && !options.window_shot.empty() && !window.SaveWindow(options.window_shot, &error)) {
                std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
                status = 1;
            }
        }
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", exception.what());
        status = 2;
    }
    SDL_Quit();
    return status;
}

}  // namespace emulator
