// What the desktop window shows: the handheld's screen at the largest whole
// multiple of its size that fits beside the status panel (sharp pixels at any
// window size, the aspect kept in full screen), the panel along the right
// edge with the card's status, the key legend and the card's key and slot
// buttons, and with the card out a notice on the screen of how to put it
// back. It owns the SDL window, its renderer and their textures; it reads the
// session and changes nothing in it.
#ifndef EMULATOR_WINDOW_RENDERER_H
#define EMULATOR_WINDOW_RENDERER_H

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/panel_text.h"
#include "emulator/session.h"
#include "emulator/time_controls.h"

namespace emulator {

constexpr int kPanelWidth = 230;

struct Button {
    SDL_Rect area;
    bool Contains(int x, int y) const { return x >= area.x && y >= area.y && x < area.x + area.w && y < area.y + area.h; }
};

// Where things are in the window: the screen centred in its part (`screen`:
// where it shows, turned or not), the panel to its right and at the panel's
// foot the handheld's time above its timeline, and the two buttons.
struct Layout {
    int width = 0, height = 0;  // the window's drawing area
    int scale = 1;              // window pixels per screen pixel, each way
    SDL_Rect screen{};
    SDL_Rect panel{};
    Button timeline{};  // the bar of the run's time, which a click seeks on
    Button key_button{}, slot_button{};
};
// The layout for a drawing area of `width` x `height` (never smaller than
// the screen beside the panel) and a screen of the size given.
Layout ComputeLayout(int width, int height, int screen_width, int screen_height);

class WindowRenderer {
public:
    // Opens the window (throws std::runtime_error when it cannot): the
    // screen scaled to 640 pixels high (at least once) beside the panel, or
    // `width` x `height` when both are given.
    WindowRenderer(Session& session, int width, int height);
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer&) = delete;
    WindowRenderer& operator=(const WindowRenderer&) = delete;

    // Uploads the screen when display memory changed and redraws the panel
    // when one of its values changed; true when the window must be drawn.
    bool Update();
    // Draws the window from what Update uploaded; Present shows it.
    void Render();
    void Present() { SDL_RenderPresent(renderer_); }
    // The window as drawn, as PNG.
    bool Save(const std::filesystem::path& path, std::string* error);

    // The window was resized: the screen's place and scale, the panel's
    // height and the buttons follow.
    void Relayout();
    // Full screen on or off: the window manager's full screen where one
    // runs; on an X display without one (which would leave the request
    // unanswered and the window as it was) the window covers the display
    // itself, without its border, and goes back to its place and size.
    void ToggleFullScreen();
    bool FullScreen() const;
    // The handheld turned a quarter clockwise, so that the viewer's
    // landscape picture (its top along the screen's left edge) is upright:
    // the screen is drawn turned, the pen's points turned back, and a window
    // not in full screen takes the turned screen's size at the same scale.
    void SetTurned(bool turned);
    bool turned() const { return turned_; }
    // The window system lost what was shown: draw it all again.
    void Expose() { exposed_ = true; }
    // A note on the panel for a few seconds of host time (a screenshot's
    // file, a recording's start and end, a refusal): its lines broken to
    // the panel's width, six at most (the last then ends in "...").
    void ShowNote(const std::vector<std::string>& lines);
    // The handheld's time at the panel's top, from `controls` (null: none):
    // the time and the speed, "Paused" (with a breakpoint's reason) on
    // amber while paused, and below it the timeline, a bar from 0 to the
    // furthest time reached, filled up to now.
    void ShowTime(TimeControls* controls) { time_controls_ = controls; }
    // The handheld time a click at window column x on the timeline
    // (layout().timeline) stands for: from 0 at its left end to the
    // furthest time reached at its right.
    handheld::Micros TimelineTime(int x);

    const Layout& layout() const { return layout_; }
    std::uint32_t window_id() const { return SDL_GetWindowID(window_); }
    // The screen pixel under window pixel (x, y), clamped to the screen;
    // false when (x, y) is outside it.
    bool ScreenPoint(int x, int y, int* screen_x, int* screen_y) const;
    // The window pixel in the middle of those that show screen pixel (x, y).
    void WindowPoint(int x, int y, int* window_x, int* window_y) const;

private:
    // Rows [top, bottom) of display memory into shown_screen_ and the texture.
    void UploadScreen(const handheld::DisplayMemory& display, int top, int bottom);
    // Rows [top, bottom) of shown_screen_ widened to 32 bits and scaled into
    // `target` (which starts at row `top`), rows `pitch` bytes apart.
    void Scale(std::uint8_t* target, int pitch, int top, int bottom);
    void DrawCardOut();
    void FillRect(const SDL_Rect& area, std::uint32_t colour);
    bool DrawPanel();
    int DrawStatusLine(std::string line, int baseline);
    void DrawTime();
    int TimeTop() const;
    int LegendTop() const;
    void DrawLegend(int top);

    Session& session_;
    int screen_width_ = 0, screen_height_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* screen_ = nullptr;
    SDL_Texture* panel_ = nullptr;
    SDL_Texture* overlay_ = nullptr;  // the card-out notice, drawn once
    Layout layout_;
    std::vector<std::uint32_t> panel_pixels_;
    std::vector<std::string> panel_lines_;      // what the panel shows
    std::vector<std::uint8_t> shown_screen_;    // display memory as last uploaded
    std::vector<std::uint8_t> scaled_screen_;   // the same, widened and scaled, if the texture cannot be locked
    bool first_ = true;                         // nothing drawn yet
    bool exposed_ = false;                      // the window must be drawn again
    // Full screen made by the window itself where no window manager would
    // make it: the window's place and size before, to go back to.
    bool own_full_screen_ = false;
    bool turned_ = false;
    SDL_Rect windowed_{};
    std::vector<std::string> note_;             // the note on the panel, until note_until_
    std::uint32_t note_until_ = 0;              // SDL_GetTicks() at which it goes
    TimeControls* time_controls_ = nullptr;
    bool reason_in_status_ = false;  // a status line tells why the handheld stands
    PanelText text_{14};
    PanelText legend_text_{12};
    PanelText notice_text_{11};  // the card-out notice's small lines
};

}  // namespace emulator

#endif
