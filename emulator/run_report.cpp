/*
 * Gathers what happens in a session while its commands run, then turns it into a web page and a
 * JUnit XML file. Times come from the handheld's clock: the card is sampled at construction, after
 * a slice once a sample is due, after each command and at the end. Each command becomes an entry,
 * and later calls may amend the newest one. Conclude stores the end time and the message boxes,
 * which the writers use instead of asking the session, so it has to run before them. The page
 * carries its samples as JSON, which its own script draws in the browser.
 */
#include "emulator/run_report.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <variant>

#include "emulator/observation.h"
#include "emulator/output_file.h"
#include "emulator/png.h"
#include "emulator/script/table.h"
#include "emulator/utf8.h"

namespace emulator {

// Text for HTML and XML, in element content and in quoted attributes.
std::string EscapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is handled once and the output is not scanned again, so the
        // ampersands added here are not escaped a second time. Text must therefore pass through
        // here once: a second pass would show the entities themselves.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // The cast below matters where char is signed: the bytes of a UTF-8 sequence from 0x80
            // up would be negative, count as less than 0x20 and turn into question marks.
            default:
                // XML 1.0 has no other control characters than tab, newline and return.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    // A numeric character reference would not help, since XML 1.0 forbids the
                    // character itself; one of them would make a parser reject the whole report.
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

namespace {

// The timeline's sampling interval in handheld time: fine enough to see a
// search step or a mute, coarse enough that an hour stays a small page.
constexpr handheld::Micros kSampleInterval = handheld::Milliseconds(100);

// Microseconds to seconds with three decimals, so 1500000 gives "1.500". The result goes unquoted
// into the JSON as a number, and also into the page, the XML and the video links.
std::string Seconds(handheld::Micros time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(time) / 1e6);
    return text;
}

// A string for JSON inside a <script> element: "</" never appears.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Quote and backslash are the two printable characters JSON requires to be escaped; a
        // backslash in front is enough for both.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '<') {
            // JSON reads this escape back as the same character, but the HTML parser, which looks
            // for the closing tag before any script runs, does not see one.
            out += "\\u003c";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A path as a relative URL: each part percent-encoded where it must be.
std::string Url(const std::filesystem::path& path) {
    std::string out;
    // generic_string gives forward slashes on every platform, and these stay as they are because
    // they separate the parts of the URL.
    for (char c : path.generic_string()) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            out += c;
        } else {
            // Works on bytes, so a character of several UTF-8 bytes becomes several escapes; a
            // space becomes %20. The four characters hold the percent sign, two digits and the
            // terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            out += escaped;
        }
    }
    return out;
}

// The picture a screen condition compares with, as written; empty for any other.
std::string ReferenceOf(const Command& command) {
    // The arguments are a variant, so at most one of the two lookups below succeeds. A command
    // that is neither an expectation nor a wait leaves the pointer null.
    const Condition* condition = nullptr;
    if (const Expectation* expect = std::get_if<Expectation>(&command.arguments)) condition = &expect->condition;
    if (const Await* await = std::get_if<Await>(&command.arguments)) condition = &await->condition;
    if (condition == nullptr) return "";
    const ScreenPicture* picture = std::get_if<ScreenPicture>(&condition->value);
    return picture == nullptr ? "" : picture->png;
}

// The difference picture written beside a failure picture, by its name.
std::string DifferencePicture(const std::string& failure_picture) {
    // Maps "a.failure.png" to "a.diff.png". A name without this ending, the empty one included,
    // gives an empty result, which CopyPicture then takes as nothing to copy. The size is tested
    // first because the subtraction in the comparison would wrap around for a shorter name.
    constexpr std::string_view kSuffix = ".failure.png";
    if (failure_picture.size() < kSuffix.size() ||
        failure_picture.compare(failure_picture.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return "";
    }
    return failure_picture.substr(0, failure_picture.size() - kSuffix.size()) + ".diff.png";
}

// Copies a picture into the folder's screens/ as NAME; its relative path,
// or empty when there is none to copy.
std::string CopyPicture(const std::filesystem::path& folder, const std::string& from, const std::string& name) {
    // The overloads taking an error code report a problem without throwing. A picture that cannot
    // be copied thus costs the page one figure and not the whole report.
    std::error_code code;
    if (from.empty() || !std::filesystem::is_regular_file(from, code)) return "";
    const std::filesystem::path to = folder / "screens" / name;
    std::filesystem::create_directories(to.parent_path(), code);
    // Overwriting lets a second report into the same folder replace the pictures of the first. The
    // call sets the code anew, so the return below tells how the copy went.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, code);
    return code ? "" : "screens/" + name;
}

// The check's words for the verdict: "expected X, got Y" split in two.
void SplitExpectation(const std::string& error, std::string* expected, std::string* seen) {
    constexpr std::string_view kExpected = "expected ";
    // The last ", got " is the split point, so an expected text that contains those words itself
    // stays whole. In "expected 5, got 7" it is found at 10: the expected part is the one
    // character from 9, the seen part starts at 16. Any other wording goes into the seen part as a
    // whole, with the expected part empty.
    const std::size_t got = error.rfind(", got ");
    if (error.rfind(kExpected, 0) == 0 && got != std::string::npos) {
        *expected = error.substr(kExpected.size(), got - kExpected.size());
        *seen = error.substr(got + 6);
    } else {
        *expected = "";
        *seen = error;
    }
}

// An answer outside these four is shown as a dash.
const char* AnswerName(int answer) {
    switch (answer) {
        case 1: return "OK";
        case 2: return "Cancel";
        case 6: return "Yes";
        case 7: return "No";
        default: return "-";
    }
}

// The page's look and its timeline's drawing. The script reads the JSON of
// <script id="timeline-data"> and draws one SVG: a lane per quantity over
// handheld seconds, on/off lines as bars, message boxes and checks as marks.
const char kStyle[] = R"(
body { font: 14px/1.4 "DejaVu Sans", sans-serif; margin: 16px; color: #222; background: #fff; }
h1 { font-size: 22px; margin: 0 0 8px; }
h2 { font-size: 17px; margin: 20px 0 6px; }
.verdict { padding: 10px 14px; border-radius: 4px; margin-bottom: 12px; }
.verdict.passed { background: #e3f4e1; border: 1px solid #6b6; }
.verdict.failed { background: #fbe3e1; border: 1px solid #d66; }
.verdict .figures span { margin-right: 18px; }
table { border-collapse: collapse; }
td, th { border-bottom: 1px solid #ddd; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #f3f3f3; }
tr.failed td { background: #fdeeee; }
td.time, td.line { font-family: "DejaVu Sans Mono", monospace; text-align: right; white-space: nowrap; }
td.text { font-family: "DejaVu Sans Mono", monospace; white-space: pre-wrap; }
.held { color: #282; font-weight: bold; }
.fail { color: #c22; font-weight: bold; }
img.thumb { width: 60px; image-rendering: pixelated; border: 1px solid #999; }
img.picture { width: 180px; image-rendering: pixelated; border: 1px solid #999; }
tr.failure-detail td { background: #fdeeee; padding-bottom: 10px; }
.pictures { display: flex; gap: 12px; align-items: flex-start; }
figure { display: inline-block; margin: 4px 10px 4px 0; }
figcaption { font-size: 12px; color: #555; }
#timeline svg { border: 1px solid #ccc; background: #fcfcfc; }
#timeline text { font: 11px "DejaVu Sans", sans-serif; fill: #333; }
)";

// Columns are looked up by name in the data that WriteHtml embeds, except time, which is read from
// index 0. A bar runs from the first "on" sample to the next "off" one, or to the end. Other lanes
// are drawn as steps that hold a value until the next sample; nulls are skipped. Axis steps are
// powers of ten, times five when there would be more than 12: an end of 150 s gives 10, then 50.
// The text is written into a script element as it is, so it must not contain a closing script tag.
const char kScript[] = R"(
(function () {
  var data = JSON.parse(document.getElementById('timeline-data').textContent);
  var NS = 'http://www.w3.org/2000/svg';
  var holder = document.getElementById('timeline');
  var end = Math.max(data.end, 0.001);
  var left = 110, width = 860, laneHeight = 46, gap = 8;
  var lanes = [
    { name: 'tuned MHz', key: 'tuned', step: true },
    { name: 'level dBuV', key: 'level', min: 0, max: 100 },
    { name: 'quality %', key: 'quality', min: 0, max: 100 },
    { name: 'pictures/s', key: 'pps', min: 0 },
    { name: 'card in', key: 'card', bar: true },
    { name: 'audio line', key: 'audio', bar: true },
    { name: 'mute line', key: 'mute', bar: true },
    { name: 'boxes, checks', key: null }
  ];
  var height = lanes.length * (laneHeight + gap) + 30;
  function make(name, attributes, parent) {
    var element = document.createElementNS(NS, name);
    for (var key in attributes) element.setAttribute(key, attributes[key]);
    (parent || svg).appendChild(element);
    return element;
  }
  function x(time) { return left + width * time / end; }
  var svg = make('svg', { width: '100%', viewBox: '0 0 ' + (left + width + 20) + ' ' + height,
                          style: 'max-width: ' + (left + width + 20) + 'px', 'class': 'timeline' }, holder);
  var times = data.samples.map(function (s) { return s[0]; });
  lanes.forEach(function (lane, index) {
    var top = index * (laneHeight + gap) + 4, bottom = top + laneHeight;
    make('rect', { x: left, y: top, width: width, height: laneHeight, fill: '#fff', stroke: '#ddd', 'class': 'lane' });
    make('text', { x: 4, y: top + laneHeight / 2 + 4 }).textContent = lane.name;
    if (!lane.key) return;
    var column = data.columns.indexOf(lane.key);
    var values = data.samples.map(function (s) { return s[column]; });
    if (lane.bar) {
      // One bar per stretch of "on" samples.
      for (var i = 0; i < values.length; ++i) {
        if (!values[i] || (i > 0 && values[i - 1])) continue;
        var k = i;
        while (k + 1 < values.length && values[k + 1]) ++k;
        var to = k + 1 < times.length ? times[k + 1] : end;
        make('rect', { x: x(times[i]), y: top + 10, width: Math.max(x(to) - x(times[i]), 1), height: laneHeight - 20,
                       fill: '#58a', 'class': 'series' });
      }
      return;
    }
    var shown = values.filter(function (v) { return v !== null; });
    var low = lane.min !== undefined ? lane.min : Math.min.apply(null, shown.concat([0]));
    var high = lane.max !== undefined ? lane.max : Math.max.apply(null, shown.concat([low + 1]));
    if (lane.step && shown.length) { low = Math.min.apply(null, shown) - 1; high = Math.max.apply(null, shown) + 1; }
    function y(v) { return bottom - 3 - (laneHeight - 6) * (v - low) / (high - low); }
    var points = [];
    for (var j = 0; j < values.length; ++j) {
      if (values[j] === null) continue;
      if (points.length) points.push(x(times[j]).toFixed(1) + ',' + points[points.length - 1].split(',')[1]);
      points.push(x(times[j]).toFixed(1) + ',' + y(values[j]).toFixed(1));
    }
    if (points.length) {
      points.push(x(end).toFixed(1) + ',' + points[points.length - 1].split(',')[1]);
      make('polyline', { points: points.join(' '), fill: 'none', stroke: '#247', 'stroke-width': 1.5, 'class': 'series' });
    }
    make('text', { x: left - 4, y: top + 11, 'text-anchor': 'end' }).textContent = String(high);
    make('text', { x: left - 4, y: bottom - 2, 'text-anchor': 'end' }).textContent = String(low);
    if (lane.step) {
      var station = data.columns.indexOf('station'), last = null;
      data.samples.forEach(function (s) {
        if (s[station] !== last && s[station]) make('text', { x: x(s[0]) + 2, y: top + 12 }).textContent = s[station];
        last = s[station];
      });
    }
  });
  var markTop = (lanes.length - 1) * (laneHeight + gap) + 4;
  data.boxes.forEach(function (box) {
    var mark = make('path', { d: 'M' + x(box.time) + ' ' + (markTop + 6) + ' l5 10 l-10 0 z', fill: '#c80',
                              'class': 'box-mark' });
    make('title', {}, mark).textContent = box.time.toFixed(3) + ' s: ' + box.caption + ': ' + box.text;
  });
  // The failed checks' marks last, whole, so that one at the moment of held
  // ones is drawn over them in its own red.
  data.checks.filter(function (check) { return check.held; })
      .concat(data.checks.filter(function (check) { return !check.held; })).forEach(function (check) {
    var mark = make('line', { x1: x(check.time), x2: x(check.time), y1: 4, y2: markTop + laneHeight,
                              stroke: check.held ? '#3a3' : '#d22', 'stroke-width': check.held ? 1 : 2,
                              'stroke-opacity': check.held ? 0.6 : 1,
                              'class': check.held ? 'check-mark held' : 'check-mark failed' });
    make('title', {}, mark).textContent = 'line ' + check.line + ' at ' + check.time.toFixed(3) + ' s';
  });
  var axis = lanes.length * (laneHeight + gap) + 14;
  var step = Math.pow(10, Math.floor(Math.log10(end / 2)));
  if (end / step > 12) step *= 5;
  for (var t = 0; t <= end + 1e-9; t += step) {
    make('line', { x1: x(t), x2: x(t), y1: axis - 8, y2: axis - 4, stroke: '#333' });
    make('text', { x: x(t), y: axis + 8, 'text-anchor': 'middle' }).textContent = (+t.toFixed(3)) + ' s';
  }
  holder.setAttribute('data-drawn', String(svg.querySelectorAll('.series').length));
})();
)";

}  // namespace

std::string EmulatorBuild() {
    // Clang defines __GNUC__ too, so it has to be tested first, or its builds would be named as
    // GCC's. Both version macros are string literals and join the text before them at compile
    // time.
    std::string build = "zelvo-emulator";
#if defined(__clang__)
    build += ", built with clang " __clang_version__;
#elif defined(__GNUC__)
    build += ", built with GCC " __VERSION__;
#endif
#ifdef NDEBUG
    build += ", optimised";
#else
    build += ", with assertions";
#endif
#if defined(__SANITIZE_ADDRESS__)
    build += ", AddressSanitizer";
#elif defined(__SANITIZE_THREAD__)
    build += ", ThreadSanitizer";
#endif
    return build;
}

RunReport::RunReport(Session& session, RunFacts facts, std::filesystem::path folder)
    : session_(session), facts_(std::move(facts)), folder_(std::move(folder)) {
    // The starting time also stands in for the end of a previous command, so the first command's
    // duration counts from here. The sample gives the timeline a first point before anything has
    // run.
    next_sample_ = session_.handheld().Now();
    last_command_end_ = next_sample_;
    TakeSample();
}

void RunReport::TakeSample() {
    // The values are read together, at one handheld time, so that a row of the timeline describes
    // a single moment.
    const Observation seen = ObserveCard(session_.card(), session_.CardIn());
    Sample sample;
    sample.time = session_.handheld().Now();
    sample.tuned = seen.tuned;
    sample.tuned_khz = seen.tuned_khz;
    sample.station = seen.station;
    sample.level_dbuv = seen.level_dbuv;
    sample.quality_percent = seen.quality_percent;
    sample.pictures_per_second = session_.pictures().LastSecond(sample.time);
    sample.mute = seen.mute;
    sample.audio = seen.audio;
    sample.card_in = seen.card_in;
    samples_.push_back(std::move(sample));
    // The next one is due an interval after this sample, not after the moment it was due. A sample
    // taken late, at 0.130 s, makes the next due at 0.230 s, so a long slice is not followed by a
    // burst to catch up. Samples taken after commands push the due time back in the same way.
    next_sample_ = samples_.back().time + kSampleInterval;
}

void RunReport::Conclude() {
    // The closing sample comes first so that the lanes carry real values up to the end of the run.
    // WriteHtml reads the stored boxes, and both writers read the stored end time.
    TakeSample();
    boxes_ = session_.handheld().MessageBoxes();
    end_ = session_.handheld().Now();
}

void RunReport::AfterSlice(Runner&) {
    // At most one sample per slice: when a slice lasts longer than the interval, the samples lie
    // as far apart as the slices.
    if (session_.handheld().Now() >= next_sample_) TakeSample();
}

std::string RunReport::TakeScreen() {
    // Without a report folder there is nowhere to put a picture, and the checks' entries keep an
    // empty screen.
    if (folder_.empty()) return "";
    handheld::DisplayMemory display = session_.handheld().Display();
    std::vector<std::uint8_t> rgb = ScreenRgb(display);
    // A screen equal to the last one written reuses its file, so a row of checks on a still screen
    // shares one picture. The comparison goes back one picture only: screens A, B, A make three
    // files.
    if (!last_screen_.empty() && rgb == last_rgb_) return last_screen_;
    char name[32];
    // The number goes up before the write, so a failed write leaves a gap and its number is not
    // used again.
    std::snprintf(name, sizeof name, "screens/%04d.png", ++screens_taken_);
    std::error_code code;
    std::filesystem::create_directories(folder_ / "screens", code);
    std::string why;
    // On failure the remembered picture and name stay as they were, so they still belong together,
    // and the next check tries to write its screen again.
    if (!WritePng(folder_ / name, display.width, display.height, rgb, &why)) return "";
    last_rgb_ = std::move(rgb);
    last_screen_ = name;
    return last_screen_;
}

std::string RunReport::Link(const std::string& path) const {
    // The link is relative to the folder that holds index.html, which lets the report be moved
    // together with the files around it. With the folder /run/report, /run/out/a.wav becomes
    // ../out/a.wav.
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(path, code);
    // Returned as written, without percent-encoding, when there is no folder to be relative to or
    // the path cannot be made absolute.
    if (folder_.empty() || code) return path;
    const std::filesystem::path base = std::filesystem::absolute(folder_, code);
    // Both sides are made absolute and normalised first, since the comparison works on the text of
    // the paths and does not look at the disk. It gives an empty path when no relative form
    // exists, as between two drives; the absolute path is then used.
    std::filesystem::path relative = absolute.lexically_normal().lexically_relative(base.lexically_normal());
    return Url(relative.empty() ? absolute : relative);
}

void RunReport::CommandRan(Runner&, const Command& command, const std::string& text, bool ok,
                           const std::string& error) {
    // Called when the command has finished, so this is its end. The duration runs from the end of
    // the command before it and includes handheld time that passed between the two.
    const handheld::Micros now = session_.handheld().Now();
    Entry entry;
    entry.time = now;
    entry.duration = now - last_command_end_;
    last_command_end_ = now;
    // A control client's lines are each line 1 of their own; the report
    // numbers them in the order they came instead.
    entry.line = facts_.script.empty() ? static_cast<int>(entries_.size()) + 1 : command.line;
    entry.text = text;
    entry.check = IsCheck(command);
    entry.ok = ok;
    entry.error = error;
    entry.reference = ReferenceOf(command);
    if (entry.check) {
        entry.screen = TakeScreen();
        // The fragment makes a browser start the video at the moment of the check: a recording
        // begun at 10 s and a check at 12.5 s give "#t=2.500".
        if (!recording_link_.empty()) entry.video = recording_link_ + "#t=" + Seconds(now - recording_start_);
    }
    // A command may come without a table row; its word is then empty.
    const std::string_view word = command.row != nullptr ? command.row->word : std::string_view();
    // Commands that failed are left out of the list of written files and do not change which
    // recording the checks link to.
    if (ok) {
        if (const HostPath* host = std::get_if<HostPath>(&command.arguments)) {
            written_.push_back({std::string(word), host->path, Link(host->path)});
        } else if (const TraceRequest* trace = std::get_if<TraceRequest>(&command.arguments)) {
            written_.push_back({std::string(word), trace->path, Link(trace->path)});
        } else if (const RecordRequest* record = std::get_if<RecordRequest>(&command.arguments)) {
            // A record command with a path starts a recording, and the checks after it link into
            // that file from this moment on. One without a path clears the link, so later checks
            // get none.
            if (record->path) {
                written_.push_back({std::string(word), *record->path, Link(*record->path)});
                recording_link_ = Link(*record->path);
                recording_start_ = now;
            } else {
                recording_link_.clear();
            }
        }
    }
    // FailurePicture and CheckAccepted change the newest entry, so they have to come after this
    // call and before that of the next command.
    entries_.push_back(std::move(entry));
    // Taken whether or not one is due, so that the timeline shows the state right after the
    // command.
    TakeSample();
}

void RunReport::FailurePicture(const std::string& path) {
    // Remembers the path and copies nothing; WriteHtml copies the file later, so it must still
    // exist then. Without an entry to attach it to, the call does nothing.
    if (!entries_.empty()) entries_.back().failure_picture = path;
}

void RunReport::CheckAccepted() {
    if (entries_.empty()) return;
    // The error text is kept, because the page prints it after the word "accepted". With ok set,
    // the entry counts as held in the totals, the timeline and the XML.
    entries_.back().accepted = true;
    entries_.back().ok = true;
}

void RunReport::InsertionFailures(const std::vector<std::string>& lines) {
    // Appends, so it can be called after each of several insertions. Each line counts against the
    // page's verdict and becomes a failed test case in the XML.
    insertion_failures_.insert(insertion_failures_.end(), lines.begin(), lines.end());
}

int RunReport::ChecksHeld() const {
    int held = 0;
    // The condition adds 0 or 1. Each check is counted either here or in ChecksFailed, and entries
    // that are not checks in neither.
    for (const Entry& entry : entries_) held += entry.check && entry.ok;
    return held;
}

int RunReport::ChecksFailed() const {
    int failed = 0;
    for (const Entry& entry : entries_) failed += entry.check && !entry.ok;
    return failed;
}

bool RunReport::WriteHtml(int exit_status, std::string* error) {
    std::error_code code;
    // A folder that exists already is no error here. The page is put together in memory and
    // written in one go at the end, while the pictures of failed checks are copied along the way.
    std::filesystem::create_directories(folder_, code);
    if (code) {
        *error = "cannot make " + folder_.string() + ": " + code.message();
        return false;
    }
    const std::vector<handheld::MessageBoxRecord>& boxes = boxes_;
    const int held = ChecksHeld(), failed = ChecksFailed();
    // Ends up at the last failed command that was not a check. The pointer stays valid because
    // nothing is added to the entries while the page is built.
    const Entry* failed_command = nullptr;
    for (const Entry& entry : entries_) {
        if (!entry.check && !entry.ok) failed_command = &entry;
    }
    // A control session's failed checks leave its exit status alone; the
    // verdict still says they failed.
    const bool passed = exit_status == 0 && failed == 0 && insertion_failures_.empty();
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>"
         << EscapeMarkup(facts_.script.empty() ? facts_.mode : facts_.script) << ": "
         << (passed ? "passed" : "failed") << "</title>\n<style>" << kStyle << "</style></head>\n<body>\n";
    page << "<div class=\"verdict " << (passed ? "passed" : "failed") << "\" id=\"verdict\">\n<h1>"
         << (passed ? "Passed" : "Failed") << ": " << EscapeMarkup(facts_.script.empty() ? facts_.mode : facts_.script)
         << "</h1>\n<div class=\"figures\"><span id=\"checks-held\">checks held: " << held
         << "</span><span id=\"checks-failed\">checks failed: " << failed
         << "</span><span id=\"insertions-failed\">failed insertions: " << insertion_failures_.size()
         << "</span><span id=\"exit-status\">exit status: " << exit_status << "</span></div>\n";
    if (failed_command != nullptr) {
        page << "<p>The command of line " << failed_command->line << " failed: " << EscapeMarkup(failed_command->error)
             << "</p>\n";
    }
    for (const std::string& line : insertion_failures_) page << "<p>" << EscapeMarkup(line) << "</p>\n";
    if (failed > 0) {
        page << "<ul id=\"failed-checks\">\n";
        for (const Entry& entry : entries_) {
            if (!entry.check || entry.ok) continue;
            // The target is the id of the command's row in the table further down, made from the
            // same line number.
            page << "<li><a href=\"#line-" << entry.line << "\">line " << entry.line << "</a>: <code>"
                 << EscapeMarkup(entry.text) << "</code>: " << EscapeMarkup(entry.error) << "</li>\n";
        }
        page << "</ul>\n";
    }
    page << "</div>\n";

    page << "<h2>What ran</h2>\n<table id=\"what-ran\">\n";
    // The values come from outside and are escaped in the loop; the names are fixed text and go in
    // as they are.
    const std::pair<const char*, std::string> facts[] = {
        {"script", facts_.script.empty() ? "none" : facts_.script},
        {"run", facts_.mode},
        {"profile", facts_.profile},
        {"line-up", facts_.lineup},
        {"state folder", facts_.state},
        {"handheld time", Seconds(end_) + " s"},
    };
    for (const auto& [name, value] : facts) {
        page << "<tr><th>" << name << "</th><td>" << EscapeMarkup(value) << "</td></tr>\n";
    }
    page << "</table>\n";

    // The timeline's data: one row per sample, the columns named once.
    std::ostringstream data;
    // The names must stand in the same order as the values of the rows below, because the script
    // finds a value by the position of its name. Time has to stay first.
    data << "{\"end\":" << Seconds(end_)
         << ",\"columns\":[\"time\",\"tuned\",\"station\",\"level\",\"quality\",\"pps\",\"card\",\"audio\",\"mute\"],"
            "\n\"samples\":[";
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const Sample& s = samples_[i];
        // For the carrier, 551250 kHz becomes 551250000 and prints as 551.250; the cast comes
        // first so that the product is computed in the wider of the types. Null when nothing is
        // tuned keeps the point out of the lane and out of its scale. The three flags are written
        // as 1 and 0, which the script tests as true and false.
        data << (i ? ",\n" : "") << "[" << Seconds(s.time) << ","
             // The tuned carrier in MHz, three decimals: kHz * 1000 as "micros" of Seconds().
             << (s.tuned ? Seconds(static_cast<handheld::Micros>(s.tuned_khz) * 1000) : "null") << "," << Json(s.station)
             << "," << s.level_dbuv << "," << s.quality_percent << "," << s.pictures_per_second << ","
             << (s.card_in ? 1 : 0) << "," << (s.audio ? 1 : 0) << "," << (s.mute ? 1 : 0) << "]";
    }
    data << "],\n\"boxes\":[";
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // Converted to UTF-8 before escaping, since Json works byte by byte and the page declares
        // that encoding.
        data << (i ? "," : "") << "{\"time\":" << Seconds(boxes[i].time)
             << ",\"caption\":" << Json(EncodeUtf8(boxes[i].caption)) << ",\"text\":" << Json(EncodeUtf8(boxes[i].text))
             << "}";
    }
    data << "],\n\"checks\":[";
    bool first = true;
    for (const Entry& entry : entries_) {
        if (!entry.check) continue;
        data << (first ? "" : ",") << "{\"time\":" << Seconds(entry.time) << ",\"line\":" << entry.line
             << ",\"held\":" << (entry.ok ? "true" : "false") << "}";
        first = false;
    }
    data << "]}";
    // Written without EscapeMarkup, because entities are not decoded inside a script element and
    // would reach JSON.parse as they are. Json has already taken care of the one character that
    // could end the element.
    page << "<h2>Timeline</h2>\n<div id=\"timeline\"></div>\n<script type=\"application/json\" id=\"timeline-data\">"
         << data.str() << "</script>\n";

    page << "<h2>Commands</h2>\n<table id=\"commands\">\n<tr><th>ended at, s</th><th>line</th><th>command</th>"
            "<th>verdict</th><th>screen</th></tr>\n";
    int failure_index = 0;
    for (const Entry& entry : entries_) {
        const bool failed_check = entry.check && !entry.ok;
        page << "<tr class=\"" << (entry.ok ? "ok" : "failed") << (entry.check ? " check" : "") << "\" id=\"line-"
             << entry.line << "\"><td class=\"time\">" << Seconds(entry.time) << "</td><td class=\"line\">"
             << entry.line << "</td><td class=\"text\">" << EscapeMarkup(entry.text) << "</td><td>";
        if (entry.check) {
            // Accepted is tested first: such an entry also has ok set and would otherwise read as
            // simply held.
            page << (entry.accepted ? "<span class=\"held\">accepted</span>: " + EscapeMarkup(entry.error) +
                                          ", the screen is now the reference"
                     : entry.ok ? "<span class=\"held\">held</span>"
                                : "<span class=\"fail\">failed</span>");
        } else if (!entry.ok) {
            page << "<span class=\"fail\">failed</span>: " << EscapeMarkup(entry.error);
        }
        if (!entry.video.empty()) {
            // Link has already percent-encoded the path, and encoding it again would also destroy
            // the "#" of the time fragment, so this is escaped as markup only.
            page << " <a class=\"video\" href=\"" << EscapeMarkup(entry.video) << "\">in the video</a>";
        }
        page << "</td><td>";
        if (!entry.screen.empty()) {
            // TakeScreen returns a plain path inside the folder, so here the encoding is still to
            // be done.
            page << "<a href=\"" << Url(entry.screen) << "\"><img class=\"thumb\" src=\"" << Url(entry.screen)
                 << "\" alt=\"screen at line " << entry.line << "\"></a>";
        }
        page << "</td></tr>\n";
        if (failed_check) {
            // Below the row, across the table: what was expected and seen,
            // and the pictures side by side.
            page << "<tr class=\"failure-detail\" id=\"failure-" << entry.line << "\"><td colspan=\"5\">";
            std::string expected, seen;
            SplitExpectation(entry.error, &expected, &seen);
            page << "<div class=\"expectation\">";
            if (!expected.empty()) page << "expected <b class=\"expected\">" << EscapeMarkup(expected) << "</b>, ";
            page << "seen <b class=\"seen\">" << EscapeMarkup(seen) << "</b></div>";
            ++failure_index;
            const std::string tag = std::to_string(entry.line) + "-" + std::to_string(failure_index);
            // Copied into the folder so that the page still shows them when the originals are gone
            // or the report is moved.
            const std::string failure = CopyPicture(folder_, entry.failure_picture, "failure-" + tag + ".png");
            const std::string reference = CopyPicture(folder_, entry.reference, "reference-" + tag + ".png");
            const std::string difference =
                CopyPicture(folder_, DifferencePicture(entry.failure_picture), "difference-" + tag + ".png");
            // Without a failure picture the screen taken at the check stands in. A role whose name
            // stays empty is skipped below.
            const std::pair<const char*, std::string> pictures[] = {
                {"screen", failure.empty() ? entry.screen : failure},
                {"reference", reference},
                {"difference", difference},
            };
            page << "<div class=\"pictures\">";
            for (const auto& [role, file] : pictures) {
                if (file.empty()) continue;
                page << "<figure class=\"" << role << "\"><a href=\"" << Url(file) << "\"><img class=\"picture\" src=\""
                     << Url(file) << "\" alt=\"" << role << "\"></a><figcaption>" << role << "</figcaption></figure>";
            }
            page << "</div>";
            page << "</td></tr>\n";
        }
    }
    page << "</table>\n";

    page << "<h2>Message boxes</h2>\n";
    if (boxes.empty()) {
        page << "<p id=\"message-boxes\">none</p>\n";
    } else {
        page << "<table id=\"message-boxes\"><tr><th>time s</th><th>caption</th><th>text</th><th>answer</th></tr>\n";
        for (const handheld::MessageBoxRecord& box : boxes) {
            // The caption and text are the program's own and may contain markup characters, so
            // both are escaped after the conversion.
            page << "<tr><td class=\"time\">" << Seconds(box.time) << "</td><td>" << EscapeMarkup(EncodeUtf8(box.caption))
                 << "</td><td>" << EscapeMarkup(EncodeUtf8(box.text)) << "</td><td>" << AnswerName(box.answer)
                 << (box.automatic ? " (after the reading time)" : "") << "</td></tr>\n";
        }
        page << "</table>\n";
    }
    page << "<h2>Files written</h2>\n";
    if (written_.empty()) {
        page << "<p id=\"files-written\">none</p>\n";
    } else {
        page << "<ul id=\"files-written\">\n";
        for (const Written& file : written_) {
            // The link comes encoded from Link, as with the video; the path is shown as the
            // command gave it.
            page << "<li>" << EscapeMarkup(file.kind) << ": <a href=\"" << EscapeMarkup(file.link) << "\">" << EscapeMarkup(file.path)
                 << "</a></li>\n";
        }
        page << "</ul>\n";
    }
    // Last, below what a reference screenshot of the page holds: it differs
    // between builds.
    page << "<p id=\"build\">" << EscapeMarkup(EmulatorBuild()) << "</p>\n";
    // Stands at the end of the body because it runs as soon as it is parsed, and the timeline's
    // element and its data must exist by then.
    page << "<script>" << kScript << "</script>\n</body></html>\n";

    return WriteWholeFile(folder_ / "index.html", page.str(), error);
}

bool RunReport::WriteJunit(const std::filesystem::path& file, int exit_status, std::string* error) const {
    // A run without a script goes by its mode, as on the page. With profile "p" and script
    // "tests/scan.txt" the suite is "p/tests/scan.txt" and the class name "p.tests.scan": the
    // extension goes first, then the slashes become dots.
    const std::string script = facts_.script.empty() ? facts_.mode : facts_.script;
    const std::string suite = facts_.profile + "/" + script;
    std::string classname = facts_.profile + "/" + std::filesystem::path(script).replace_extension().string();
    for (char& c : classname) {
        if (c == '/') c = '.';
    }
    // The cases are collected on their own because the totals stand in the attributes ahead of
    // them and are known only after the last case.
    std::ostringstream cases;
    int tests = 0, failures = 0, errors = 0;
    for (const Entry& entry : entries_) {
        // Commands that succeeded and check nothing are left out. Of five commands with three
        // checks, one of them failed, and one failed other command, four become test cases, with
        // one failure and one error.
        if (!entry.check && entry.ok) continue;
        ++tests;
        cases << "    <testcase classname=\"" << EscapeMarkup(classname) << "\" name=\"line " << entry.line << ": "
              << EscapeMarkup(entry.text) << "\" time=\"" << Seconds(entry.duration) << "\">\n";
        if (!entry.ok) {
            // JUnit's two kinds are used for what they mean: a failure is a check that did not
            // hold, an error a command that could not be carried out. The conditional below picks
            // the counter itself, so each entry is added to just one.
            const char* element = entry.check ? "failure" : "error";
            (entry.check ? failures : errors) += 1;
            cases << "      <" << element << " type=\"" << (entry.check ? "check" : "command") << "\" message=\""
                  << EscapeMarkup(entry.error) << "\">" << EscapeMarkup(script) << ":" << entry.line << ": " << EscapeMarkup(entry.error);
            if (!entry.failure_picture.empty()) cases << "\nthe screen is in " << EscapeMarkup(entry.failure_picture);
            cases << "</" << element << ">\n";
            if (!entry.failure_picture.empty()) {
                // This marker is the form in which CI servers find a file to attach to the test
                // case. The path is the one given to FailurePicture, not the copy in the report
                // folder.
                cases << "      <system-out>[[ATTACHMENT|" << EscapeMarkup(entry.failure_picture) << "]]</system-out>\n";
            }
        }
        cases << "    </testcase>\n";
    }
    // Counted as failures, so they also keep the exit status case below from being added.
    for (const std::string& line : insertion_failures_) {
        ++tests;
        ++failures;
        cases << "    <testcase classname=\"" << EscapeMarkup(classname) << "\" name=\"insertion\" time=\"0\">\n"
              << "      <failure type=\"insertion\" message=\"" << EscapeMarkup(line) << "\">" << EscapeMarkup(line)
              << "</failure>\n    </testcase>\n";
    }
    // A run that failed for none of these (a stop signal, the flash image
    // not written back) still fails in CI.
    if (exit_status != 0 && failures == 0 && errors == 0) {
        // A run with exit status 1 and a failed check gets no extra case, as that check already
        // makes the result red.
        ++tests;
        ++errors;
        cases << "    <testcase classname=\"" << EscapeMarkup(classname) << "\" name=\"exit status\" time=\"0\">\n"
              << "      <error type=\"exit\" message=\"exit status " << exit_status << "\">the emulator ended with exit status "
              << exit_status << "</error>\n    </testcase>\n";
    }
    // Handheld time, like the durations of the cases, so it says nothing of how long the run took
    // on the host.
    const std::string time = Seconds(end_);
    std::ostringstream xml;
    // The outer element repeats the totals of the suite because there is just the one.
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"zelvo-emulator\" tests=\"" << tests
        << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" time=\"" << time << "\">\n"
        << "  <testsuite name=\"" << EscapeMarkup(suite) << "\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" errors=\"" << errors << "\" skipped=\"0\" time=\"" << time << "\">\n"
        << "    <properties>\n      <property name=\"profile\" value=\"" << EscapeMarkup(facts_.profile)
        << "\"/>\n      <property name=\"exit status\" value=\"" << exit_status << "\"/>\n    </properties>\n"
        << cases.str() << "  </testsuite>\n</testsuites>\n";
    return WriteWholeFile(file, xml.str(), error);
}

}  // namespace emulator
