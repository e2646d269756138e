#include "emulator/window_renderer.h"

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

// The panel's status lines, from the observation the checks read: the card's,
// then the pictures that reached the screen in the last second of handheld
// time.
std::vector<std::string> PanelStatus(Session& session) {
    Observation seen = Observe(session);
    std::vector<std::string> lines = StatusLines(seen);
    lines.push_back("Pictures/s: " + std::to_string(seen.pictures_per_second));
    return lines;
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
    layout.key_button = {{room + 10, layout.height - 110, kPanelWidth - 20, 40}};
    layout.slot_button = {{room + 10, layout.height - 60, kPanelWidth - 20, 40}};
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
    Layout layout = ComputeLayout(width, height, screen_width_, screen_height_);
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

void WindowRenderer::ToggleFullScreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        std::fprintf(stderr, "zelvo-emulator: no full screen: %s\n", SDL_GetError());
    }
    Relayout();
}

bool WindowRenderer::ScreenPoint(int x, int y, int* screen_x, int* screen_y) const {
    int column = x - layout_.screen.x, row = y - layout_.screen.y;
    *screen_x = std::clamp(column / layout_.scale, 0, screen_width_ - 1);
    *screen_y = std::clamp(row / layout_.scale, 0, screen_height_ - 1);
    return column >= 0 && row >= 0 && column < layout_.screen.w && row < layout_.screen.h;
}

bool WindowRenderer::Update(bool audible) {
    handheld::DisplayMemory display = session_.handheld().Display();
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * 2;
    bool screen_changed = first_;  // the texture holds nothing yet
    for (int y = 0; y < screen_height_ && !screen_changed; ++y) {
        screen_changed = std::memcmp(reinterpret_cast<const std::uint8_t*>(display.pixels) +
                                         static_cast<std::ptrdiff_t>(y) * display.stride,
                                     shown_screen_.data() + y * row_bytes, row_bytes) != 0;
    }
    if (screen_changed) UploadScreen(display);
    const bool panel_changed = DrawPanel(audible);
    if (panel_changed) SDL_UpdateTexture(panel_, nullptr, panel_pixels_.data(), kPanelWidth * 4);
    const bool draw = screen_changed || panel_changed || exposed_ || first_;
    exposed_ = first_ = false;
    return draw;
}

void WindowRenderer::UploadScreen(const handheld::DisplayMemory& display) {
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * 2;
    for (int y = 0; y < screen_height_; ++y) {
        std::memcpy(shown_screen_.data() + y * row_bytes,
                    reinterpret_cast<const std::uint8_t*>(display.pixels) + static_cast<std::ptrdiff_t>(y) * display.stride,
                    row_bytes);
    }
    // Widened and scaled straight into the texture's memory; where it cannot
    // be locked, through a buffer of the same pixels.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(screen_, nullptr, &pixels, &pitch) == 0) {
        Scale(static_cast<std::uint8_t*>(pixels), pitch);
        SDL_UnlockTexture(screen_);
        return;
    }
    const int scaled_pitch = screen_width_ * layout_.scale * 4;
    scaled_screen_.resize(static_cast<std::size_t>(scaled_pitch) * screen_height_ * layout_.scale);
    Scale(scaled_screen_.data(), scaled_pitch);
    SDL_UpdateTexture(screen_, nullptr, scaled_screen_.data(), scaled_pitch);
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
void WindowRenderer::Scale(std::uint8_t* target, int pitch) {
    const int scale = layout_.scale;
    const std::size_t row_bytes = static_cast<std::size_t>(screen_width_) * scale * 4;
    const auto* source = reinterpret_cast<const std::uint16_t*>(shown_screen_.data());
    for (int y = 0; y < screen_height_; ++y) {
        std::uint8_t* first = target + static_cast<std::ptrdiff_t>(y) * scale * pitch;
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
    SDL_RenderCopy(renderer_, screen_, nullptr, &layout_.screen);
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

// Draws the panel when a value on it changed; true when it did.
bool WindowRenderer::DrawPanel(bool audible) {
    card::TunerCard& card = session_.card();
    std::vector<std::string> lines = PanelStatus(session_);
    lines.push_back(audible ? "Sound: audible" : "Sound: silent");
    // The buttons' states are part of what is shown.
    lines.push_back(card.key_held() ? "key held" : "key up");
    lines.push_back(session_.CardIn() ? "card in" : "card out");  // the slot button's text
    if (!first_ && lines == panel_lines_) return false;
    panel_lines_ = lines;
    lines.resize(lines.size() - 2);
    std::fill(panel_pixels_.begin(), panel_pixels_.end(), 0xFF202024u);
    int baseline = 24;
    for (std::string& line : lines) baseline = DrawStatusLine(std::move(line), baseline);
    DrawLegend(baseline);
    const int left = layout_.panel.x;
    const Button& key_button = layout_.key_button;
    const Button& slot_button = layout_.slot_button;
    FillRect(key_button.area, card.key_held() ? 0xFF806020u : 0xFF404048u);
    text_.Draw(panel_pixels_, kPanelWidth, layout_.height, key_button.area.x - left + 10, key_button.area.y + 25,
               "Card key (M, F2)", 0xFFFFFFFFu);
    FillRect(slot_button.area, 0xFF404048u);
    text_.Draw(panel_pixels_, kPanelWidth, layout_.height, slot_button.area.x - left + 10, slot_button.area.y + 25,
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
    baseline += 22;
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

// The keys, in a small font between the status lines and the buttons, as
// many as the panel's height leaves room for.
void WindowRenderer::DrawLegend(int top) {
    int baseline = top + 4;
    const int last = layout_.key_button.area.y - 6;
    for (const KeyBinding& binding : KeyBindings()) {
        if (binding.short_legend.empty()) continue;
        if (baseline > last) break;
        legend_text_.Draw(panel_pixels_, kPanelWidth, layout_.height, 10, baseline, binding.short_legend, 0xFFA0A0B0u);
        baseline += kLegendLine;
    }
}

}  // namespace emulator
