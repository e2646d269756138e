#include "emulator/window.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fcntl.h>
#include <unistd.h>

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
#include "emulator/keys.h"
#include "emulator/png.h"
#include "emulator/recorder.h"
#include "emulator/reception_reading.h"
#include "emulator/script.h"
#include "emulator/sound.h"
#include "emulator/status.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

constexpr int kPanelWidth = 230;
constexpr int kFrameMs = 16;  // one pass of the loop: input, handheld time, drawing
constexpr int kLegendLine = 13;  // pixels a line of the key legend takes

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
    explicit PanelText(int pixels) {
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, TVT_FONT_FILE, 0, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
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
        // Station names are UTF-8 and drawn with their letters; text that is
        // not UTF-8 (it cannot come from a parsed line-up) draws nothing.
        std::u32string letters;
        if (!DecodeUtf8(text, &letters)) return;
        for (char32_t c : letters) {
            if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) continue;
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

// Where things are in the window: the handheld's screen at the largest whole
// multiple of its size that fits beside the panel (sharp pixels at any
// window size, the aspect kept in full screen), centred in its part; the
// panel along the right edge.
struct Layout {
    int width = 0, height = 0;  // the window's drawing area
    int scale = 1;
    SDL_Rect screen{};
    SDL_Rect panel{};
};

Layout ComputeLayout(int width, int height, int screen_width, int screen_height) {
    Layout layout;
    layout.width = std::max(width, kPanelWidth + screen_width);
    layout.height = std::max(height, screen_height);
    int room = layout.width - kPanelWidth;
    layout.scale = std::max(1, std::min(room / screen_width, layout.height / screen_height));
    int shown_width = screen_width * layout.scale, shown_height = screen_height * layout.scale;
    layout.screen = {(room - shown_width) / 2, (layout.height - shown_height) / 2, shown_width, shown_height};
    layout.panel = {room, 0, kPanelWidth, layout.height};
    return layout;
}

class Window {
public:
    Window(Session& session, const WindowOptions& options)
        : session_(session), options_(options), text_(14), legend_text_(11) {
        handheld::DisplayMemory display = session_.handheld().Display();
        screen_width_ = display.width;
        screen_height_ = display.height;
        scale_ = std::max(1, 640 / screen_height_);
        width_ = screen_width_ * scale_ + kPanelWidth;
        height_ = std::max(screen_height_ * scale_, 400);
        // Plain X11 or Wayland framebuffers for the software renderer: no
        // OpenGL driver behind it, so nothing else draws on threads of its own.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window_ = SDL_CreateWindow("zelvo-emulator", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_,
                                   SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr) throw std::runtime_error(std::string("no window: ") + SDL_GetError());
        SDL_SetWindowMinimumSize(window_, screen_width_ + kPanelWidth, screen_height_);
        renderer_ = CreateRenderer(window_);
        if (renderer_ == nullptr) throw std::runtime_error(std::string("no renderer: ") + SDL_GetError());
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // sharp pixels
        shown_screen_.assign(static_cast<std::size_t>(screen_height_) * screen_width_ * 2, 0);
        if (options_.width > 0 && options_.height > 0) SDL_SetWindowSize(window_, options_.width, options_.height);
        Relayout();
        OpenAudio();
        SDL_StartTextInput();
    }
    ~Window() {
        if (audio_ != 0) SDL_CloseAudioDevice(audio_);
        if (overlay_ != nullptr) SDL_DestroyTexture(overlay_);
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

    // A `keyboard` command of a script: the key goes into the window's own
    // event queue as a key press would, and is taken from it at once, so it
    // acts at the handheld time the script reached.
    bool ScriptKey(const KeyBinding& binding, bool down, std::string* error) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.windowID = SDL_GetWindowID(window_);
        event.key.keysym.sym = SDL_GetKeyFromName(binding.names.front().c_str());
        event.key.keysym.scancode = SDL_GetScancodeFromKey(event.key.keysym.sym);
        event.key.keysym.mod = binding.control ? KMOD_LCTRL : KMOD_NONE;
        if (event.key.keysym.sym == SDLK_UNKNOWN || SDL_PushEvent(&event) < 0) {
            *error = std::string("the key cannot be sent to the window: ") + SDL_GetError();
            return false;
        }
        script_key_error_.clear();
        from_script_ = true;
        bool open = Events(false);
        from_script_ = false;
        if (!open) {
            *error = "the window was closed";
            return false;
        }
        if (!script_key_error_.empty()) {
            *error = script_key_error_;
            return false;
        }
        return true;
    }

    // A pen command of a script: a left button press or release at the
    // middle of the window pixels that show screen pixel (x, y), taken from
    // the window's queue at once like a key of ScriptKey.
    void ScriptMouse(int x, int y, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(window_);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = layout_.screen.x + x * layout_.scale + layout_.scale / 2;
        event.button.y = layout_.screen.y + y * layout_.scale + layout_.scale / 2;
        if (SDL_PushEvent(&event) < 0) throw std::runtime_error(std::string("no mouse event: ") + SDL_GetError());
        if (!Events(false)) throw std::runtime_error("the window was closed");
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

    // Without a sound device the sound library explains itself at length on
    // the standard error; one line says what it means instead.
    void OpenAudio() {
        std::fflush(stderr);
        int saved = dup(STDERR_FILENO);
        int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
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
            want.callback = &Sound::Fill;
            want.userdata = &sound_;
            audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
            if (audio_ == 0) failure = SDL_GetError();
        }
        std::fflush(stderr);
        if (saved >= 0 && quiet >= 0) dup2(saved, STDERR_FILENO);
        if (saved >= 0) close(saved);
        if (quiet >= 0) close(quiet);
        if (audio_ != 0) SDL_PauseAudioDevice(audio_, 0);
        else std::fprintf(stderr, "zelvo-emulator: no sound device (%s); the emulator is silent\n", failure.c_str());
    }

    // The panel's texture follows the window's height; the screen's place
    // and scale follow its size.
    void Relayout() {
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer_, &width, &height);
        Layout layout = ComputeLayout(width, height, screen_width_, screen_height_);
        if (screen_ == nullptr || layout.scale != layout_.scale) {
            // The screen is widened to 32 bits and scaled here, once per
            // change, so that drawing the window is a plain copy for any renderer.
            if (screen_ != nullptr) SDL_DestroyTexture(screen_);
            screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                        screen_width_ * layout.scale, screen_height_ * layout.scale);
            if (screen_ == nullptr) throw std::runtime_error(std::string("no texture: ") + SDL_GetError());
            scaled_screen_.assign(static_cast<std::size_t>(screen_height_) * layout.scale * screen_width_ * layout.scale, 0);
        }
        if (panel_ == nullptr || layout.height != layout_.height) {
            if (panel_ != nullptr) SDL_DestroyTexture(panel_);
            panel_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kPanelWidth,
                                       layout.height);
            if (panel_ == nullptr) throw std::runtime_error(std::string("no texture: ") + SDL_GetError());
            panel_pixels_.assign(static_cast<std::size_t>(kPanelWidth) * layout.height, 0);
        }
        layout_ = layout;
        scale_ = layout.scale;
        width_ = layout.width;
        height_ = layout.height;
        key_button_ = {{layout_.panel.x + 10, layout_.height - 110, kPanelWidth - 20, 40}};
        slot_button_ = {{layout_.panel.x + 10, layout_.height - 60, kPanelWidth - 20, 40}};
        first_ = true;  // everything is drawn again at the new place and size
    }

    void ToggleFullScreen() {
        bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            std::fprintf(stderr, "zelvo-emulator: no full screen: %s\n", SDL_GetError());
        }
        Relayout();
    }

    // The pen's position on the handheld's screen, or false outside it.
    bool ScreenPoint(int x, int y, int* screen_x, int* screen_y) const {
        int column = x - layout_.screen.x, row = y - layout_.screen.y;
        *screen_x = std::clamp(column / layout_.scale, 0, screen_width_ - 1);
        *screen_y = std::clamp(row / layout_.scale, 0, screen_height_ - 1);
        return column >= 0 && row >= 0 && column < layout_.screen.w && row < layout_.screen.h;
    }

    // A key of the table, going down or up. A panel key is a letter too: it
    // presses its button only while the viewer's own window is in front, and
    // types otherwise (the text input event that follows does that).
    void Key(const KeyBinding& binding, bool down, bool interactive) {
        std::string error;
        switch (binding.action) {
            case KeyAction::kQuit:
                if (down) quit_ = true;
                return;
            case KeyAction::kFullScreen:
                if (down) ToggleFullScreen();
                return;
            case KeyAction::kScreenshot:
                if (down) {
                    Checks();
                    Screenshot();
                }
                return;
            case KeyAction::kRecord:
                if (down) ToggleRecording();
                return;
            case KeyAction::kSlot:
                // During a script the card goes in and out as the script says.
                if (down && (interactive || from_script_)) ToggleCard();
                return;
            case KeyAction::kPanelButton:
                if (down && !ViewerInFront(session_)) {
                    if (from_script_) script_key_error_ = "the viewer's panel is not in front";
                    return;
                }
                if (down) held_panel_key_ = &binding;
                else if (held_panel_key_ != &binding) return;  // its press typed instead
                else held_panel_key_ = nullptr;
                break;
            default:
                break;
        }
        NoteKey(binding, down);
        if (!ApplyKey(session_, binding, down, &error) && from_script_) script_key_error_ = error;
    }

    // A recording of the session gets the key as the script command that
    // does the same: the pen on the panel button, the card key, `keyboard`.
    void NoteKey(const KeyBinding& binding, bool down) {
        switch (binding.action) {
            case KeyAction::kPanelButton: {
                const int scale = std::max(1, screen_width_ / 240);
                Point centre = PanelButtonCentre(binding.index);
                Note(std::string(down ? "pen down " : "pen up ") + Position(centre.x * scale, centre.y * scale));
                break;
            }
            case KeyAction::kCardKey:
                Note(down ? "key down" : "key up");
                break;
            case KeyAction::kApplicationButton:
            case KeyAction::kTypingKey:
                if (down) Note("keyboard " + binding.names.front());
                break;
            default:
                break;
        }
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
                case SDL_MOUSEBUTTONDOWN: {
                    if (event.button.button != SDL_BUTTON_LEFT) break;
                    int x = 0, y = 0;
                    if (ScreenPoint(event.button.x, event.button.y, &x, &y)) {
                        Note("pen down " + Position(x, y));
                        hh.PenDown(x, y);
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
                }
                case SDL_MOUSEBUTTONUP:
                    if (event.button.button != SDL_BUTTON_LEFT) break;
                    if (pen_down_) {
                        int x = 0, y = 0;
                        ScreenPoint(event.button.x, event.button.y, &x, &y);
                        Note("pen up " + Position(x, y));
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
                    std::u32string letters;
                    if (!DecodeUtf8(event.text.text, &letters)) break;
                    // A panel key's letter pressed the button instead.
                    if (letters.size() == 1 && letters[0] < 0x80 && typed_panel_key_) {
                        typed_panel_key_ = false;
                        break;
                    }
                    std::u16string text;
                    for (char32_t c : letters) {
                        if (c < 0x80) text.push_back(static_cast<char16_t>(c));
                    }
                    if (!text.empty()) {
                        Note("type " + std::string(text.begin(), text.end()));
                        hh.TypeText(text);
                        hh.RunUntilIdle();
                    }
                    break;
                }
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    const bool down = event.type == SDL_KEYDOWN;
                    if (down && event.key.repeat != 0) break;
                    const bool control = (event.key.keysym.mod & KMOD_CTRL) != 0;
                    const KeyBinding* binding = FindKey(SDL_GetKeyName(event.key.keysym.sym), control);
                    if (binding != nullptr) {
                        Key(*binding, down, interactive);
                        if (down) typed_panel_key_ = held_panel_key_ == binding;
                    }
                    break;
                }
                case SDL_WINDOWEVENT:
                    // Uncovered or resized: the window system lost what was shown.
                    if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) Relayout();
                    if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        exposed_ = true;
                    }
                    break;
                default:
                    break;
            }
        }
        return open && !quit_;
    }

    // F10: a recording into the screenshot folder, named like the shots.
    void ToggleRecording() {
        std::string error;
        if (session_.Recording()) {
            if (session_.StopRecording(&error)) std::printf("recording written to %s\n", recording_path_.c_str());
            else std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
            return;
        }
        std::error_code code;
        std::filesystem::create_directories(options_.screenshot_folder, code);
        for (int n = 1; n < 10000; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "recording-%04d.mp4", n);
            recording_path_ = options_.screenshot_folder / name;
            if (!std::filesystem::exists(recording_path_, code)) break;
        }
        if (session_.StartRecording(recording_path_, &error)) std::printf("recording to %s\n", recording_path_.c_str());
        else std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
    }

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
    static std::string Position(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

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
        // The screen and the panel cover the window but for the margins of a
        // screen smaller than its part of the window.
        if (layout_.screen.w < layout_.panel.x || layout_.screen.h < layout_.height) {
            SDL_SetRenderDrawColor(renderer_, 24, 24, 28, 255);
            SDL_RenderClear(renderer_);
        }
        SDL_RenderCopy(renderer_, screen_, nullptr, &layout_.screen);
        DrawCardOut();
        SDL_RenderCopy(renderer_, panel_, nullptr, &layout_.panel);
    }
    // With the card out and no box waiting for an answer, the handheld shows
    // nothing of its own: the window says what happened and how to go on.
    void DrawCardOut() {
        if (session_.CardIn()) return;
        std::vector<handheld::MessageBoxRecord> boxes = session_.handheld().MessageBoxes();
        if (!boxes.empty() && boxes.back().answer == 0) return;
        const int width = 220, height = 84;
        if (overlay_ == nullptr) {
            overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
            if (overlay_ == nullptr) return;
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF303038u);
            for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(x)] = pixels[static_cast<std::size_t>(height - 1) * width + x] = 0xFFE0C040u;
            for (int y = 0; y < height; ++y) pixels[static_cast<std::size_t>(y) * width] = pixels[static_cast<std::size_t>(y) * width + width - 1] = 0xFFE0C040u;
            text_.Draw(pixels, width, height, 12, 24, "The TV card is out.", 0xFFFFFFFFu);
            legend_text_.Draw(pixels, width, height, 12, 46, "Press F3, or click \"Put card in (F3)\",", 0xFFE0E0E0u);
            legend_text_.Draw(pixels, width, height, 12, 62, "to put it back.", 0xFFE0E0E0u);
            SDL_UpdateTexture(overlay_, nullptr, pixels.data(), width * 4);
        }
        // At the scale of the viewer's 240-pixel-wide coordinates, as the
        // handheld would draw it.
        const int factor = std::max(1, layout_.screen.w / 240);
        SDL_Rect place{0, 0, width * factor, height * factor};
        place.x = layout_.screen.x + (layout_.screen.w - place.w) / 2;
        place.y = layout_.screen.y + (layout_.screen.h - place.h) / 2;
        SDL_RenderCopy(renderer_, overlay_, nullptr, &place);
    }

    void FillRect(const SDL_Rect& area, std::uint32_t colour) {
        int left = layout_.panel.x;
        for (int y = area.y; y < area.y + area.h; ++y) {
            for (int x = area.x - left; x < area.x - left + area.w; ++x) {
                if (x >= 0 && y >= 0 && x < kPanelWidth && y < height_) panel_pixels_[static_cast<std::size_t>(y) * kPanelWidth + x] = colour;
            }
        }
    }

    // Draws the panel when a value on it changed; true when it did.
    bool DrawPanel() {
        card::TunerCard& card = session_.card();
        std::vector<std::string> lines = StatusLines(Observe(session_));
        char text[64];
        std::snprintf(text, sizeof text, "Pictures/s: %.1f", pictures_per_second_);
        lines.push_back(text);
        lines.push_back(sound_.hertz.load() != 0 ? "Sound: audible" : "Sound: silent");
        // The buttons' states are part of what is shown.
        lines.push_back(card.key_held() ? "key held" : "key up");
        lines.push_back(session_.CardIn() ? "card in" : "card out");  // the slot button's text
        if (!first_ && lines == panel_lines_) return false;
        panel_lines_ = lines;
        lines.resize(lines.size() - 2);
        std::fill(panel_pixels_.begin(), panel_pixels_.end(), 0xFF202024u);
        int baseline = 24;
        int left = layout_.panel.x;
        for (std::string& line : lines) {
            // The window draws the meter as a bar of its own below the line,
            // so the line leaves out its text bar, which would not fit.
            const bool meter = line.rfind("Signal:", 0) == 0;
            if (std::size_t open = line.find(" ["), close = line.find("] "); meter && open != std::string::npos &&
                                                                             close != std::string::npos && close > open) {
                line.replace(open, close + 1 - open, ",");
            }
            text_.Draw(panel_pixels_, kPanelWidth, height_, 10, baseline, line, 0xFFE0E0E0u);
            baseline += 22;
            if (meter) {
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
        DrawLegend(baseline);
        FillRect(key_button_.area, card.key_held() ? 0xFF806020u : 0xFF404048u);
        text_.Draw(panel_pixels_, kPanelWidth, height_, key_button_.area.x - left + 10, key_button_.area.y + 25,
                   "Card key (M, F2)", 0xFFFFFFFFu);
        FillRect(slot_button_.area, 0xFF404048u);
        text_.Draw(panel_pixels_, kPanelWidth, height_, slot_button_.area.x - left + 10, slot_button_.area.y + 25,
                   session_.CardIn() ? "Pull card out (F3)" : "Put card in (F3)", 0xFFFFFFFFu);
        return true;
    }

    // The keys, in a small font between the status lines and the buttons, as
    // many as the panel's height leaves room for.
    void DrawLegend(int top) {
        int baseline = top + 4;
        const int last = key_button_.area.y - 6;
        for (const KeyBinding& binding : KeyBindings()) {
            if (binding.short_legend.empty()) continue;
            if (baseline > last) break;
            legend_text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 10, baseline, binding.short_legend,
                              0xFFA0A0B0u);
            baseline += kLegendLine;
        }
    }

    Session& session_;
    const WindowOptions& options_;
    int screen_width_ = 0, screen_height_ = 0, scale_ = 1, width_ = 0, height_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* screen_ = nullptr;
    SDL_Texture* panel_ = nullptr;
    SDL_Texture* overlay_ = nullptr;
    Layout layout_;
    std::vector<std::uint32_t> panel_pixels_;
    std::vector<std::string> panel_lines_;   // what the panel shows
    std::vector<std::uint8_t> shown_screen_;  // display memory as last uploaded
    std::vector<std::uint32_t> scaled_screen_;  // the same, widened and scaled
    bool first_ = true;                       // nothing drawn yet
    bool exposed_ = false;                    // the window must be drawn again
    PanelText text_;
    PanelText legend_text_;
    Button key_button_, slot_button_;
    bool pen_down_ = false, key_by_mouse_ = false;
    bool quit_ = false;
    bool from_script_ = false;
    std::string script_key_error_;
    std::filesystem::path recording_path_;
    const KeyBinding* held_panel_key_ = nullptr;  // pressed its button, not released yet
    bool typed_panel_key_ = false;                // the next typed letter was that key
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
            // The person's insertions (the one at the start, F3, the slot
            // button) that a message box followed did not bring TV up.
            std::vector<Insertions::Failure> failed;
            for (const Insertions::Failure& failure : session.insertions().Failures(session.handheld().MessageBoxes())) {
                if (failure.line == 0) failed.push_back(failure);
            }
            for (const std::string& line : DescribeFailures(failed, "", "zelvo-emulator")) {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
            if (!failed.empty()) status = 1;
        } else {
            PlayOptions play = options.play;
            play.keys = [&window](const KeyBinding& key, bool down, std::string* error) {
                return window.ScriptKey(key, down, error);
            };
            play.mouse = [&window](int x, int y, bool down) { window.ScriptMouse(x, y, down); };
            status = PlayScript(
                session, options.script_name, options.script,
                [&window](handheld::Micros duration) { window.Advance(duration); }, std::cout, std::cerr, play);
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
