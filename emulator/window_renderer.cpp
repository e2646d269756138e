#include "emulator/window_renderer.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emulator/keys.h"
#include "emulator/png.h"
#include "emulator/reception_reading.h"
#include "emulator/status.h"

namespace emulator {

namespace {

constexpr int kLegendLine = 13;  // pixels a line of the key legend takes
constexpr int kLegendTightLine = 11;  // the closest its lines come: a 12-pixel font's letters still apart
constexpr std::uint32_t kNoteMs = 4000;  // host time a note stays on the panel
constexpr std::size_t kNoteLines = 6;    // the most a note covers of the status lines

// The panel's status lines, from the observation the checks read, but for
// the picture rate: the panel counts the last whole second of handheld time,
// so that its figure changes once a second (a rate read over the sliding
// second flips between 25 and 26 many times a second at 25 pictures, which
// nobody can read and which would redraw the panel each time).
std::vector<std::string> PanelStatus(Session& session) {
    Observation seen = Observe(session);
    const handheld::Micros now = session.handheld().Now();
    if (now >= handheld::Seconds(1)) {
        seen.pictures_per_second = session.pictures().LastSecond(now - now % handheld::Seconds(1));
    }
    return StatusLines(seen);
}

const char* ProfileName(handheld::DisplayProfile profile) {
    switch (profile) {
        case handheld::DisplayProfile::kVga: return "vga";
        case handheld::DisplayProfile::kQvgaIndirect: return "qvga-indirect";
        default: return "qvga";
    }
}

// The window's title: what the screen shows, on which handheld
// ("zelvo-emulator: ZELVO ONE on the qvga handheld, 240 x 320").
std::string Title(Session& session, int width, int height, bool turned) {
    std::string what = "card out";
    if (session.CardIn()) {
        Observation seen = Observe(session);
        what = seen.box_since_insertion ? "TV off"
               : seen.external_input    ? "AV-IN"
               : seen.station.empty()   ? "no station"
                                        : seen.station;
    }
    return "zelvo-emulator: " + what + " on the " + ProfileName(session.options().profile) + " handheld, " +
           std::to_string(width) + " x " + std::to_string(height) + (turned ? ", turned" : "");
}

// An accelerated renderer where the machine has one; a rasteriser of OpenGL
// in software (Xvfb, a machine without a GPU) costs more than SDL's own
// software renderer, which is used then.
bool GraphicsDevicePresent() {
    // A GPU shows as a DRM render node (or the NVIDIA driver's device);
    // without one no OpenGL driver is loaded at all.
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", code)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return std::filesystem::exists("/dev/nvidia0", code);
}

bool RasterisedInSoftware(SDL_Renderer* renderer) {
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

// Whether a window manager runs on the window's display. On X one that
// follows the desktop's conventions names its own window in the root
// window's _NET_SUPPORTING_WM_CHECK; without one nobody answers a full
// screen request. Other window systems (Wayland) always have their
// compositor.
bool WindowManagerRuns(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &after, &value) == Success &&
                       type == XA_WINDOW && items == 1;
    if (value != nullptr) XFree(value);
    return found;
}

SDL_Renderer* CreateRenderer(SDL_Window* window) {
    if (GraphicsDevicePresent()) {
        if (SDL_Renderer* accelerated = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) {
            if (!RasterisedInSoftware(accelerated)) return accelerated;
            SDL_DestroyRenderer(accelerated);
        }
    }
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

}  // namespace

Layout ComputeLayout(int width, int height, int screen_width, int screen_height) {
    Layout layout;
    layout.width = std::max(width, kPanelWidth + screen_width);
    layout.height = std::max(height, screen_height);
    int room = layout.width - kPanelWidth;
    layout.scale = std::max(1, std::min(room / screen_width, layout.height / screen_height));
    int shown_width = screen_width * layout.scale, shown_height = screen_height * layout.scale;
    layout.screen = {(room - shown_width) / 2, (layout.height - shown_height) / 2, shown_width, shown_height};
    layout.panel = {room, 0, kPanelWidth, layout.height};
    layout.timeline = {{room + 10, layout.height - 94, kPanelWidth - 20, 8}};
    layout.key_button = {{room + 10, layout.height - 80, kPanelWidth - 20, 30}};
    layout.slot_button = {{room + 10, layout.height - 44, kPanelWidth - 20, 30}};
    return layout;
}

WindowRenderer::WindowRenderer(Session& session, int width, int height) : session_(session) {
    handheld::DisplayMemory display = session_.handheld().Display();
    screen_width_ = display.width;
    screen_height_ = display.height;
    const int scale = std::max(1, 640 / screen_height_);
    // Plain X11 or Wayland framebuffers for the software renderer: no OpenGL
    // driver behind it, so nothing else draws on threads of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    window_ = SDL_CreateWindow("zelvo-emulator", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               screen_width_ * scale + kPanelWidth, std::max(screen_height_ * scale, 400),
                               SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) throw std::runtime_error(std::string("no window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(window_, screen_width_ + kPanelWidth, screen_height_);
    renderer_ = CreateRenderer(window_);
    if (renderer_ == nullptr) {
        SDL_DestroyWindow(window_);
        throw std::runtime_error(std::string("no renderer: ") + SDL_GetError());
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // sharp pixels
    shown_screen_.assign(static_cast<std::size_t>(screen_height_) * screen_width_ * 2, 0);
    if (width > 0 && height > 0) SDL_SetWindowSize(window_, width, height);
    Relayout();
}

WindowRenderer::~WindowRenderer() {
    if (overlay_ != nullptr) SDL_DestroyTexture(overlay_);
    if (panel_ != nullptr) SDL_DestroyTexture(panel_);
    if (screen_ != nullptr) SDL_DestroyTexture(screen_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void WindowRenderer::Relayout() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    Layout layout = turned_ ? ComputeLayout(width, height, screen_height_, screen_width_)
                            : ComputeLayout(width, height, screen_width_, screen_height_);
    if (screen_ == nullptr || layout.scale != layout_.scale) {
        // The screen is widened to 32 bits and scaled here, once per change,
        // so that drawing the window is a plain copy for any renderer.
        if (screen_ != nullptr) SDL_DestroyTexture(screen_);
        screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                    screen_width_ * layout.scale, screen_height_ * layout.scale);
        if (screen_ == nullptr) throw std::runtime_error(std::string("no texture: ") + SDL_GetError());
    }
    if (panel_ == nullptr || layout.height != layout_.height) {
        // The panel's texture follows the window's height.
        if (panel_ != nullptr) SDL_DestroyTexture(panel_);
        // Every panel pixel is opaque: in the screen's format, without alpha,
        // it is drawn as a plain copy, neither blended nor converted.
        panel_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kPanelWidth,
                                   layout.height);
        if (panel_ == nullptr) throw std::runtime_error(std::string("no texture: ") + SDL_GetError());
        panel_pixels_.assign(static_cast<std::size_t>(kPanelWidth) * layout.height, 0);
    }
    layout_ = layout;
    first_ = true;  // everything is drawn again at the new place and size
}

bool WindowRenderer::FullScreen() const {
    return own_full_screen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void WindowRenderer::ToggleFullScreen() {
    if (own_full_screen_) {
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        own_full_screen_ = false;
    } else if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        if (SDL_SetWindowFullscreen(window_, 0) != 0) {
            std::fprintf(stderr, "zelvo-emulator: no window again: %s\n", SDL_GetError());
        }
    } else if (!WindowManagerRuns(window_)) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds) != 0) {
            std::fprintf(stderr, "zelvo-emulator: no full screen: %s\n", SDL_GetError());
            return;
        }
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
        SDL_RaiseWindow(window_);
        own_full_screen_ = true;
    } else if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        std::fprintf(stderr, "zelvo-emulator: no full screen: %s\n", SDL_GetError());
    }
    Relayout();
}

bool WindowRenderer::ScreenPoint(int x, int y, int* screen_x, int* screen_y) const {
    int column = x - layout_.screen.x, row = y - layout_.screen.y;
    const bool inside = column >= 0 && row >= 0 && column < layout_.screen.w && row < layout_.screen.h;
    column = std::clamp(column, 0, layout_.screen.w - 1) / layout_.scale;
    row = std::clamp(row, 0, layout_.screen.h - 1) / layout_.scale;
    if (turned_) {
        // Turned clockwise: the screen's left edge is along the top, its
        // bottom edge along the left.
        *screen_x = row;
        *screen_y = screen_height_ - 1 - column;
    } else {
        *screen_x = column;
        *screen_y = row;
    }
    return inside;
}

void WindowRenderer::WindowPoint(int x, int y, int* window_x, int* window_y) const {
    const int column = turned_ ? screen_height_ - 1 - y : x;
    const int row = turned_ ? x : y;
    *window_x = layout_.screen.x + column * layout_.scale + layout_.scale / 2;
    *window_y = layout_.screen.y + row * layout_.scale + layout_.scale / 2;
}

void WindowRenderer::SetTurned(bool turned) {
    if (turned == turned_) return;
    turned_ = turned;
    if (!FullScreen()) {
        // The same scale, the turned screen's size beside the panel.
        const int scale = layout_.scale;
        const int across = turned_ ? screen_height_ : screen_width_, down = turned_ ? screen_width_ : screen_height_;
        int width = 0, height = 0;
        SDL_GetWindowSize(window_, &width, &height);
        SDL_SetWindowMinimumSize(window_, across + kPanelWidth, down);
        SDL_SetWindowSize(window_, across * scale + kPanelWidth, std::max(height, down * scale));
    }
    Relayout();
}

bool WindowRenderer::Update() {
    handheld::DisplayMemory display = session_.handheld().Display();
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * 2;
    auto row_changed = [&](int y) {
        return std::memcmp(reinterpret_cast<const std::uint8_t*>(display.pixels) + static_cast<std::ptrdiff_t>(y) * display.stride,
                           shown_screen_.data() + y * row_bytes, row_bytes) != 0;
    };
    // The rows from the first changed one to the last (all of them while the
    // texture holds nothing yet).
    int first = 0, last = screen_height_ - 1;
    if (!first_) {
        while (first < screen_height_ && !row_changed(first)) ++first;
        while (last > first && !row_changed(last)) --last;
    }
    const bool screen_changed = first <= last;
    if (screen_changed) UploadScreen(display, first, last + 1);
    const bool panel_changed = DrawPanel();
    if (panel_changed) SDL_UpdateTexture(panel_, nullptr, panel_pixels_.data(), kPanelWidth * 4);
    const bool draw = screen_changed || panel_changed || exposed_ || first_;
    exposed_ = first_ = false;
    return draw;
}

void WindowRenderer::UploadScreen(const handheld::DisplayMemory& display, int top, int bottom) {
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * 2;
    for (int y = top; y < bottom; ++y) {
        std::memcpy(shown_screen_.data() + y * row_bytes,
                    reinterpret_cast<const std::uint8_t*>(display.pixels) + static_cast<std::ptrdiff_t>(y) * display.stride,
                    row_bytes);
    }
    // Widened and scaled straight into the texture's memory; where it cannot
    // be locked, through a buffer of the same pixels.
    // The texture's rows of the changed ones alone: the rest keeps what it
    // shows.
    const SDL_Rect rows{0, top * layout_.scale, screen_width_ * layout_.scale, (bottom - top) * layout_.scale};
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(screen_, &rows, &pixels, &pitch) == 0) {
        Scale(static_cast<std::uint8_t*>(pixels), pitch, top, bottom);
        SDL_UnlockTexture(screen_);
        return;
    }
    const int scaled_pitch = screen_width_ * layout_.scale * 4;
    scaled_screen_.resize(static_cast<std::size_t>(scaled_pitch) * screen_height_ * layout_.scale);
    Scale(scaled_screen_.data(), scaled_pitch, top, bottom);
    SDL_UpdateTexture(screen_, &rows, scaled_screen_.data(), scaled_pitch);
}

namespace {

// RGB565 widened by repeating each channel's top bits.
inline std::uint32_t Widen(std::uint32_t pixel) {
    const std::uint32_t r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// One row of `width` screen pixels widened, each `Scale` times across: with
// the scale a constant the loop is a plain one the compiler widens into
// vector stores.
template <int Scale>
void WidenRow(const std::uint16_t* source, std::uint32_t* row, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t wide = Widen(source[x]);
        for (int copy = 0; copy < Scale; ++copy) row[x * Scale + copy] = wide;
    }
}

void WidenRow(const std::uint16_t* source, std::uint32_t* row, int width, int scale) {
    switch (scale) {
        case 1: return WidenRow<1>(source, row, width);
        case 2: return WidenRow<2>(source, row, width);
        case 3: return WidenRow<3>(source, row, width);
        case 4: return WidenRow<4>(source, row, width);
        default:
            for (int x = 0; x < width; ++x) {
                const std::uint32_t wide = Widen(source[x]);
                for (int copy = 0; copy < scale; ++copy) row[x * scale + copy] = wide;
            }
    }
}

}  // namespace

// Each pixel drawn scale x scale: a row widened once, then copied down.
void WindowRenderer::Scale(std::uint8_t* target, int pitch, int top, int bottom) {
    const int scale = layout_.scale;
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * scale * 4;
    const auto* source = reinterpret_cast<const std::uint16_t*>(shown_screen_.data());
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* first = target + static_cast<std::ptrdiff_t>(y - top) * scale * pitch;
        WidenRow(source + static_cast<std::size_t>(y) * screen_width_, reinterpret_cast<std::uint32_t*>(first),
                 screen_width_, scale);
        for (int copy = 1; copy < scale; ++copy) std::memcpy(first + static_cast<std::ptrdiff_t>(copy) * pitch, first, row_bytes);
    }
}

void WindowRenderer::Render() {
    // The screen and the panel cover the window but for the margins of a
    // screen smaller than its part of the window.
    if (layout_.screen.w < layout_.panel.x || layout_.screen.h < layout_.height) {
        SDL_SetRenderDrawColor(renderer_, 24, 24, 28, 255);
        SDL_RenderClear(renderer_);
    }
    if (turned_) {
        // The texture is upright; turned a quarter clockwise about the
        // middle of the place it shows in.
        const SDL_Rect upright{layout_.screen.x + (layout_.screen.w - layout_.screen.h) / 2,
                               layout_.screen.y + (layout_.screen.h - layout_.screen.w) / 2, layout_.screen.h,
                               layout_.screen.w};
        SDL_RenderCopyEx(renderer_, screen_, nullptr, &upright, 90.0, nullptr, SDL_FLIP_NONE);
    } else {
        SDL_RenderCopy(renderer_, screen_, nullptr, &layout_.screen);
    }
    DrawCardOut();
    SDL_RenderCopy(renderer_, panel_, nullptr, &layout_.panel);
}

bool WindowRenderer::Save(const std::filesystem::path& path, std::string* error) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(layout_.width) * layout_.height * 3);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), layout_.width * 3) != 0) {
        *error = SDL_GetError();
        return false;
    }
    return WritePng(path, layout_.width, layout_.height, rgb, error);
}

// With the card out and no box waiting for an answer, the handheld shows
// nothing of its own: the window says what happened and how to go on.
void WindowRenderer::DrawCardOut() {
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
        notice_text_.Draw(pixels, width, height, 12, 46, "Press F3, or click \"Put card in (F3)\",", 0xFFE0E0E0u);
        notice_text_.Draw(pixels, width, height, 12, 62, "to put it in.", 0xFFE0E0E0u);
        SDL_UpdateTexture(overlay_, nullptr, pixels.data(), width * 4);
    }
    // At the scale of the viewer's 240-pixel-wide coordinates, as the
    // handheld would draw it.
    const int factor = std::max(1, std::min(layout_.screen.w, layout_.screen.h) / 240);
    SDL_Rect place{0, 0, width * factor, height * factor};
    place.x = layout_.screen.x + (layout_.screen.w - place.w) / 2;
    place.y = layout_.screen.y + (layout_.screen.h - place.h) / 2;
    SDL_RenderCopy(renderer_, overlay_, nullptr, &place);
}

void WindowRenderer::FillRect(const SDL_Rect& area, std::uint32_t colour) {
    int left = layout_.panel.x;
    for (int y = area.y; y < area.y + area.h; ++y) {
        for (int x = area.x - left; x < area.x - left + area.w; ++x) {
            if (x >= 0 && y >= 0 && x < kPanelWidth && y < layout_.height) {
                panel_pixels_[static_cast<std::size_t>(y) * kPanelWidth + x] = colour;
            }
        }
    }
}

void WindowRenderer::ShowNote(const std::vector<std::string>& lines) {
    // Each line in as many as the yellow field's width takes (it begins 12
    // pixels into the panel and leaves as many at its right).
    note_.clear();
    for (const std::string& line : lines) {
        for (std::string& part : text_.Wrap(line, kPanelWidth - 24)) note_.push_back(std::move(part));
    }
    if (note_.size() > kNoteLines) {
        note_.resize(kNoteLines);
        note_.back() += "...";
    }
    note_until_ = SDL_GetTicks() + kNoteMs;
}

// Draws the panel when a value on it changed; true when it did.
bool WindowRenderer::DrawPanel() {
    card::TunerCard& card = session_.card();
    std::vector<std::string> lines = PanelStatus(session_);
    // While recording, a red strip at the top with the handheld time the
    // recording holds (the file's own length), in whole seconds.
    std::string recording;
    if (session_.Recording()) {
        const handheld::Micros held = session_.handheld().Now() - session_.RecordingStart();
        const long long seconds = static_cast<long long>(held / handheld::Seconds(1));
        char text[48];
        std::snprintf(text, sizeof text, "REC %lld:%02lld", seconds / 60, seconds % 60);
        recording = text;
    }
    if (!note_.empty() && static_cast<std::int32_t>(SDL_GetTicks() - note_until_) >= 0) note_.clear();
    // The strip, the note and the buttons' states are part of what is shown.
    std::vector<std::string> shown = lines;
    shown.push_back(recording);
    shown.insert(shown.end(), note_.begin(), note_.end());
    shown.push_back(card.key_held() ? "key held" : "key up");
    shown.push_back(session_.CardIn() ? "card in" : "card out");  // the slot button's text
    shown.push_back(turned_ ? "turned" : "upright");
    if (time_controls_ != nullptr) {
        // The time as shown, and how far the timeline is filled.
        shown.push_back(time_controls_->TimeText());
        shown.push_back(time_controls_->PauseText());
        // In whole pixels of the bar, so that it is drawn again only when
        // its fill moves.
        const handheld::Micros furthest = time_controls_->Furthest();
        const auto width = static_cast<handheld::Micros>(layout_.timeline.area.w);
        shown.push_back(
            std::to_string(furthest == 0 ? width : width * std::min(session_.handheld().Now(), furthest) / furthest));
    }
    if (!first_ && shown == panel_lines_) return false;
    panel_lines_ = shown;
    const std::string title = Title(session_, screen_width_, screen_height_, turned_);
    if (title != SDL_GetWindowTitle(window_)) SDL_SetWindowTitle(window_, title.c_str());
    std::fill(panel_pixels_.begin(), panel_pixels_.end(), 0xFF202024u);
    const int left = layout_.panel.x;
    int baseline = 24;
    if (!recording.empty()) {
        FillRect({left, 0, kPanelWidth, 34}, 0xFFB01818u);
        FillRect({left + 10, 10, 14, 14}, 0xFFFFFFFFu);
        text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 32, 23, recording, 0xFFFFFFFFu);
        baseline = 56;
    }
    // A breakpoint's reason is told once: by the status lines where they
    // tell it, else by the time.
    reason_in_status_ = std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("Paused: ", 0) == 0; });
    for (std::string& line : lines) baseline = DrawStatusLine(std::move(line), baseline);
    if (!note_.empty()) {
        // The note is there for seconds, the legend always: where the note
        // below the status lines would push the legend into the buttons, it
        // goes over the last status lines instead, ending where the whole
        // legend still fits.
        const int note_room = 20 * static_cast<int>(note_.size()) + 8;
        int note_baseline = baseline;
        if (note_baseline + note_room > LegendTop()) {
            note_baseline = std::max(recording.empty() ? 24 : 56, LegendTop() - note_room);
        }
        // Black on yellow, so that it is seen beside the grey lines.
        FillRect({left + 6, note_baseline - 16, kPanelWidth - 12, note_room - 2}, 0xFFF0D040u);
        for (const std::string& line : note_) {
            text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 12, note_baseline, line, 0xFF000000u);
            note_baseline += 20;
        }
        baseline = std::max(baseline, note_baseline + 8);
    }
    DrawLegend(baseline);
    DrawTime();
    const Button& key_button = layout_.key_button;
    const Button& slot_button = layout_.slot_button;
    FillRect(key_button.area, card.key_held() ? 0xFF806020u : 0xFF404048u);
    text_.Draw(panel_pixels_, kPanelWidth, layout_.height, key_button.area.x - left + 10, key_button.area.y + 20,
               "Card key (M, F2)", 0xFFFFFFFFu);
    FillRect(slot_button.area, 0xFF404048u);
    text_.Draw(panel_pixels_, kPanelWidth, layout_.height, slot_button.area.x - left + 10, slot_button.area.y + 20,
               session_.CardIn() ? "Pull card out (F3)" : "Put card in (F3)", 0xFFFFFFFFu);
    return true;
}

// One status line on `baseline`; the baseline of the next.
int WindowRenderer::DrawStatusLine(std::string line, int baseline) {
    // The window draws the meter as a bar of its own below the line, so the
    // line leaves out its text bar, which would not fit.
    const bool meter = line.rfind("Signal:", 0) == 0;
    if (std::size_t open = line.find(" ["), close = line.find("] ");
        meter && open != std::string::npos && close != std::string::npos && close > open) {
        line.replace(open, close + 1 - open, ",");
    }
    text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 10, baseline, line, 0xFFE0E0E0u);
    baseline += 20;
    if (!meter) return baseline;
    // The meter: the reception quality as a bar, green when clean, amber
    // when noisy, red when the picture is about to go.
    ReceptionReading reading = ReadReception(session_.card());
    SDL_Rect frame{layout_.panel.x + 10, baseline - 14, kPanelWidth - 20, 10};
    FillRect(frame, 0xFF404048u);
    SDL_Rect bar = frame;
    bar.w = frame.w * (session_.CardIn() ? reading.quality_percent : 0) / 100;
    FillRect(bar, reading.quality_percent >= 80   ? 0xFF30C050u
                  : reading.quality_percent >= 30 ? 0xFFE0A020u
                                                  : 0xFFD03030u);
    return baseline + 12;
}

// Where the time above the timeline begins, a breakpoint's reason over it.
int WindowRenderer::TimeTop() const {
    const int top = layout_.timeline.area.y - 18;
    if (time_controls_ == nullptr) return layout_.key_button.area.y;
    return time_controls_->PauseText().size() > 8 && !reason_in_status_ ? top - 16 : top;
}

// The time line (black on amber while paused) above the timeline, and at a
// breakpoint its reason above them.
void WindowRenderer::DrawTime() {
    if (time_controls_ == nullptr) return;
    const int left = layout_.panel.x;
    const SDL_Rect& bar = layout_.timeline.area;
    const int baseline = bar.y - 5;
    const std::string pause = time_controls_->PauseText();
    if (pause.size() > 8 && !reason_in_status_) {
        // "Paused: REASON": the reason, in the legend's letters.
        FillRect({left + 4, baseline - 33, kPanelWidth - 8, 17}, 0xFFE0A020u);
        legend_text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 10, baseline - 20, "at " + pause.substr(8),
                          0xFF000000u);
    }
    if (!pause.empty()) FillRect({left + 4, baseline - 16, kPanelWidth - 8, 20}, 0xFFE0A020u);
    // Not the status lines' grey: the time is the window's, not the handheld's observation.
    text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 10, baseline, time_controls_->TimeText(),
               pause.empty() ? 0xFFB8D0F0u : 0xFF000000u);
    // The run so far, filled up to the time shown.
    FillRect(bar, 0xFF404048u);
    const handheld::Micros furthest = time_controls_->Furthest();
    SDL_Rect filled = bar;
    if (furthest > 0) {
        filled.w = static_cast<int>(static_cast<handheld::Micros>(bar.w) * std::min(session_.handheld().Now(), furthest) /
                                    furthest);
    }
    FillRect(filled, 0xFF5080E0u);
}

handheld::Micros WindowRenderer::TimelineTime(int x) {
    const SDL_Rect& bar = layout_.timeline.area;
    if (time_controls_ == nullptr || bar.w <= 0) return 0;
    const int column = std::clamp(x - bar.x, 0, bar.w);
    return time_controls_->Furthest() * static_cast<handheld::Micros>(column) / static_cast<handheld::Micros>(bar.w);
}

namespace {

// The keys of the legend, in the order shown.
std::vector<std::string> LegendLines() {
    std::vector<std::string> lines;
    for (const KeyBinding& binding : KeyBindings()) {
        if (!binding.short_legend.empty()) lines.push_back(binding.short_legend);
    }
    return lines;
}

}  // namespace

// The lowest top at which the whole legend fits above the time at its
// full line spacing.
int WindowRenderer::LegendTop() const {
    const int lines = static_cast<int>(LegendLines().size());
    return TimeTop() - 6 - 4 - (lines - 1) * kLegendLine;
}

// The keys, in a small font between the status lines and the time. When
// the lines above leave too little room (the REC strip, a short window), the
// lines close up, down to kLegendTightLine, before any is left out.
void WindowRenderer::DrawLegend(int top) {
    const std::vector<std::string> lines = LegendLines();
    int baseline = top + 4;
    const int last = TimeTop() - 6;
    int step = kLegendLine;
    const int gaps = static_cast<int>(lines.size()) - 1;
    if (gaps > 0 && baseline + gaps * step > last) step = std::max(kLegendTightLine, (last - baseline) / gaps);
    for (const std::string& line : lines) {
        if (baseline > last) break;
        legend_text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 10, baseline, line, 0xFFE4E4ECu);
        baseline += step;
    }
}

}  // namespace emulator
