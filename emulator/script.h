// Scenario scripts: one command a line, blank lines ignored. A `#` that
// begins a word outside quotes starts a comment, on a line of its own or
// after a command (`wait 100  # settle`); `type TEXT` alone takes the rest
// of its line, a `#` in it too.
//
// Commands (emulator/script/inputs.h, outputs.h, recording.h, broadcast.h,
// checks.h, faults.h; this list is their rows' help, and a test keeps it so):
//   insert                           the card goes in
//   remove                           the card comes out (its flash image is written to the state
//                                    folder)
//   wait MS                          MS milliseconds of handheld time pass (up to three decimals:
//                                    microseconds)
//   tap [logical] X Y                the pen taps at physical screen pixels; with `logical`, at
//                                    the viewer's 240 x 320 pixels, scaled to the profile's screen
//   pen down [logical] X Y           the pen goes down or comes up, X and Y as for `tap`
//   pen up [logical] X Y
//   press LABEL                      taps the viewer's panel button of that label, as drawn (the
//                                    rest of the line: `CH +`, `PAL Sound`, ...); refused while a
//                                    dialog or message box is in front of the panel
//   key down                         the card's own key goes down or up
//   key up
//   type TEXT                        the rest of the line, as typed text (a `#` in it too)
//   keyboard KEY                     a key of the window's keyboard as `--help` names it, held 100
//                                    ms (`Up`, `"Page Up"` quoted or SDL's `PageUp`, `M`, `F3`,
//                                    `Ctrl+Q`, ...); Backspace, Delete, Home, End and Return, and
//                                    with a dialog or message box in front the arrow and page keys
//                                    and Escape, are the handheld's own keys for the focused
//                                    control, pressed at once, unheld
//   control ID click                 presses a control of the foreground dialog, or selects line N
//   control ID select N              (from 0) of its list box and tells the dialog
//   screenshot FILE                  the screen as PNG
//   dump-flash FILE                  the card's 65536 flash words, little-endian
//   trace FILE [ioctl|i2c|control|calls|reception ...]
//                                    trace lines of the kinds named (every kind without one) from
//                                    now until the end, beside any trace before (a file already
//                                    being written is refused)
//   vcd FILE                         the card's scl, sda and control lines from now until the end
//                                    or the next `vcd`
//   files DIR                        copies the handheld's file system to DIR (refused when DIR is
//                                    inside the handheld's own file root, or when the root holds a
//                                    symbolic link, FIFO, device or socket, which the handheld
//                                    refuses too)
//   record FILE                      records the screen and sound to a video file (.mp4, .mkv or
//   record stop                      .mov), in handheld time; a recording still running ends with
//                                    the script
//   station add LINE                 a station goes on air (LINE as in a line-up file, on a
//   station remove BAND CHANNEL      channel that has none), goes off air, or changes: level=DBUV,
//   station set BAND CHANNEL OPTION...
//                                    offset=KHZ (from the channel's nominal carrier),
//                                    picture=PICTURE (as in a line-up file; a relative video: or
//                                    image: FILE is the working folder's)
//   expect CONDITION                 a check of what the handheld shows now; see the conditions
//   wait-until CONDITION MS          lets handheld time pass until CONDITION holds, looking every
//                                    10 ms, failing after MS milliseconds
//   query NAME                       prints what `expect NAME ...` would see (NAME: a condition
//                                    without its value)
//   quit                             ends here (a control client: the emulator)
//   seek MS                          the handheld at handheld time MS (milliseconds, as the
//                                    trace's clock shows it): later by letting the time pass,
//                                    earlier by replaying the run's journal from its start; what
//                                    came after MS is forgotten
//   checkpoint FILE                  writes the run's journal up to now to FILE, a run's start
//                                    from which `--from FILE` goes on
//   break ioctl CODE                 stops the handheld where the driver makes that control
//   break i2c ADDRESS [read|write]   request, addresses that I2C byte, accesses that register,
//   break register NAME|OFFSET [read|write] [VALUE]
//   break message                    where a message box is shown, at that handheld time, or at
//   break time MS                    the first 10 ms look at which CONDITION holds; a wait then
//   break CONDITION                  ends with "paused at T: REASON"
//   unbreak N                        takes breakpoint N away (its number as `breaks` lists it)
//   breaks                           lists the breakpoints, numbered, with how often each has held
//   continue                         goes on from a pause to the end of the command that paused,
//                                    or to the next break
//   step MS|field                    goes on from a pause for MS milliseconds (field: 20 ms) and
//                                    pauses again
//   fault i2c nak ADDRESS [COUNT]    a fault on purpose, for good or the next COUNT times: the I2C
//   fault i2c hold sda|scl           device at the address byte ADDRESS (as the trace writes it)
//   fault flash stay-erased ADDRESS  does not acknowledge; the bus's data or clock line is held
//   fault flash program-wrong ADDRESS VALUE
//   fault flash hang-after N         low; the flash keeps a word erased, programs a word as VALUE,
//   fault register NAME|OFFSET stuck VALUE
//   fault frames stop [COUNT]        or hangs busy after N more erases or programs; reads of a
//   fault remove after-cycles N      register (STATUS, DATA, ... or its offset) answer VALUE;
//   fault call NAME ERROR [COUNT] [after K]
//   fault clear                      frame interrupts are not raised; the card, which must be in,
//                                    is pulled out after N more register accesses; the platform
//                                    call NAME fails with ERROR (a number 1 or more or a name such
//                                    as ERROR_OUTOFMEMORY) after K calls pass. `fault clear` ends
//                                    them all. Where one acts, and at `fault clear`, every trace
//                                    gets a line "T fault ..."
//
// Conditions (what a user and a tester can observe), each also as
// `not CONDITION` for expect and wait-until (reception_conditions.h,
// window_conditions.h, file_conditions.h, faults.h):
//   station "NAME"|none              the station received
//   tuned KHZ                        the tuned picture carrier, in kHz (0 while the PLL is not
//                                    programmed)
//   afc N                            the IF demodulator's AFC byte
//   sound B/G|I|D/K                  the sound standard set
//   audible yes|no                   whether the sound would be heard (the station's, or on AV-IN
//                                    the input's)
//   audio on|off                     the tuner's audio line
//   mute on|off                      the mute line
//   card in|out                      the card's slot
//   level DBUV|none                  the received station's signal level
//   quality PERCENT                  the received station's reception quality, exactly PERCENT: 0
//                                    to 100 (0 without one)
//   picture locked|tearing|rolling|snow
//                                    what the received picture does
//   pictures-per-second N            at least N pictures reached the screen in the last second of
//                                    handheld time, since the card last went in (every other
//                                    number is matched exactly)
//   window "TITLE"|none              the foreground window's title or class
//   dialog ID|none                   the resource id of the template the foreground dialog came
//                                    from
//   control ID "TEXT"                the text of a control of the foreground window
//   list ID N "TEXT"                 line N (from 0) of a list box of the foreground window
//   message "CAPTION" "TEXT"|none    the last message box
//   viewer settled|searching|busy|none
//                                    whether the viewer has handled its input: `settled` once it
//                                    waits for a message with none queued and no search runs
//                                    (every input before it has been handled and drawn),
//                                    `searching` while a search steps through the band, `busy`
//                                    while it handles a message or waits for the driver, `none`
//                                    without its window
//   time MS                          the handheld's time since its start, in milliseconds (to the
//                                    microsecond); holds from MS on
//   speed paused|virtual|1/4|1/2|1|2|4|8
//                                    how fast the handheld's clock runs against the host's:
//                                    `paused` while the window's pause or a breakpoint holds it,
//                                    `virtual` with the virtual clock (as fast as the host
//                                    allows), else the real-time clock's speed (the window's
//                                    Ctrl+Minus and Ctrl+Plus)
//   file HANDHELD-PATH sha256 HEX|same HOST-FILE
//                                    a file of the handheld's (`\Windows\chbkm_PAL.tvt`) by its
//                                    SHA-256, or byte for byte like a host file
//   screen HOST-PNG [[logical] X Y W H] [tolerance N]
//                                    the screen, or a region of it in physical pixels, against a
//                                    PNG of the screen's or the region's size; each channel (0 to
//                                    255) may differ by N. With `logical` the region is in the
//                                    viewer's 240 x 320 pixels and the PNG is of its logical size:
//                                    on vga each logical pixel is the top left of its four
//   faults none                      the faults set and not used up, as `fault` names them (`none`
//                                    when there is none; a query lists them)
//   not CONDITION                    holds when CONDITION does not (in `expect` and `wait-until`;
//                                    a query takes none)
// A failed check reads "SCRIPT:LINE: expected CONDITION, got VALUE".
//
// FILE and DIR are one word, or a quoted string to hold spaces; they name a
// host path as written (relative to the working folder), never through a
// shell. Missing folders above a FILE or DIR are made; a failure to make or
// write one names the path and the system's reason. Only a regular file is
// written: a FIFO, device, socket or symbolic link at a FILE's path is
// refused ("cannot write FILE: it is a FIFO, not a regular file"), never
// opened or followed (emulator/output_file.h). Each `trace` writes its file
// until the script ends, beside the traces before it; a later `vcd` closes
// the VCD file before; a file a trace or the VCD file is writing is refused
// for another. emulator/script/trace.h has the trace
// lines and how host addresses are written in them.
//
// The language itself is a table (emulator/script/table.h): the grammar
// (emulator/script/grammar.h) reads a line by the row its first word names,
// the runner (emulator/script/runner.h) runs the row a command holds. This
// header is its face: the whole language, and a script's playing.
#ifndef EMULATOR_SCRIPT_H
#define EMULATOR_SCRIPT_H

#include <ostream>
#include <functional>
#include <string>
#include <string_view>

#include "emulator/keys.h"
#include "emulator/observation.h"
#include "emulator/script/grammar.h"
#include "emulator/script/language.h"
#include "emulator/script/runner.h"
#include "emulator/session.h"

namespace emulator {

// The script language's grammar (ScriptLanguage()).
ScriptParse ParseScript(std::string_view text);
// One line alone (the control socket's); its number is 1.
ScriptParse ParseLine(std::string_view line);

struct PlayOptions {
    bool keep_going = false;  // run on after a failed check; status 1 at the end
    // --break-on-failure: a failed check pauses the handheld ("paused at T:
    // check failed at SCRIPT:LINE" on the output) and this serves the pause
    // (a control socket) until it is continued; the script then runs on
    // after the check, which counts as failed. Empty: a failed check ends
    // the script (unless keep_going).
    std::function<void(Runner& runner)> serve_pause;
    // In the window: `keyboard` keys and the pen commands through the
    // window's own input (see Runner::SetKeyboard and SetMouse).
    Runner::Keys keys;
    Runner::Mouse mouse;
    // Where the screen is written when a check fails: STEM.failure.png for
    // the first, STEM.LINE.failure.png for later ones, and for a screen
    // check where it differs as STEM.diff.png or STEM.LINE.diff.png; empty:
    // nowhere.
    std::string failure_stem;
    // Watches the run for a report (--report, --junit); null: nobody.
    RunObserver* observer = nullptr;
    // A failed `expect screen` or `wait-until screen` whose screen differed
    // from its reference, or whose reference is not there, writes the screen
    // as its reference (screen_check.h: AcceptScreen), says so
    // ("SCRIPT:LINE: accepted: the screen is now PNG") and counts as held.
    bool accept = false;
    // Headless, nothing but the script acting on the handheld: see
    // Runner::SetIdleAdvance.
    Runner::Advance idle_advance;
    // --from: before its first command the script replays this journal of a
    // checkpoint to `from_time` (emulator/time_travel.h); null: none.
    const Journal* from = nullptr;
    handheld::Micros from_time = 0;
};

// The stem of the failure pictures beside a script: its path less the extension.
std::string FailureStem(const std::string& script_path);

// Parses and plays a script; messages go to `errors` ("SCRIPT:LINE: ...").
// Returns 0 when the script ran to its end, every check held (or was
// accepted) and every insertion brought TV up, 1 otherwise. An insertion
// after which a message box was shown (every box the driver or the viewer shows reports a failure)
// failed, unless an `expect message` or `wait-until message` held on one of
// its boxes; each such insertion is told when the script has ended
// ("SCRIPT:LINE: the insertion failed: "CAPTION" "TEXT" was shown at T s and
// no check expected it").
int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors);
int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors, const PlayOptions& options);

}  // namespace emulator

#endif
