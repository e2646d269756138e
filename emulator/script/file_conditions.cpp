/*
 * Turns the words of the `file` and `screen` conditions into typed values at parse time, then
 * checks those values against the running handheld. Each condition is a row of function pointers:
 * the parser fills a variant, and the evaluator and describers take the same alternative out
 * again, so the parsers decide what the later steps may rely on. An evaluator returns false with
 * an error when the check could not be made, and true with a reading when it could, whether or not
 * the condition holds. Handheld and host files are read through the shared file helpers, and
 * pictures are compared by the screen checker.
 */
#include "emulator/script/file_conditions.h"

#include <algorithm>

#include "emulator/buttons.h"
#include "emulator/script/handheld_files.h"
#include "emulator/script/runner.h"
#include "emulator/script/screen_check.h"

namespace emulator {

namespace {

// ---- file HANDHELD-PATH sha256 HEX | same HOST-FILE --------------------------------

bool ParseFile(const ConditionWords& words, ConditionValue* value) {
    if (words.size() < 2 || words[0].text.empty()) return words.Usage();
    const std::string& path = words[0].text;
    if (words[1].Is("sha256")) {
        // A query names no digest, so the expected one stays empty. EvaluateFile then still puts
        // the computed digest into the reading, while `holds` is false because 64 digits do not
        // equal an empty text.
        if (!words.with_value) {
            *value = FileDigest{path, ""};
            return words.size() == 2 || words.Usage();
        }
        // A wrong word count yields an empty text here, so words[2] is not touched unless it
        // exists, and the test below rejects both cases with one message.
        const std::string& hex = words.size() == 3 ? words[2].text : std::string();
        if (words.size() != 3 || hex.size() != 64 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return words.Fail("expected \"file HANDHELD-PATH sha256 HEX\" with 64 hex digits");
        }
        FileDigest digest{path, hex};
        // Sha256Hex writes lower-case digits and EvaluateFile compares the two texts exactly, so a
        // digest given as "AB..." would not match without this step.
        std::transform(digest.sha256.begin(), digest.sha256.end(), digest.sha256.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        *value = digest;
        return true;
    }
    if (words[1].Is("same") && words.with_value && words.size() == 3 && !words[2].text.empty()) {
        *value = FileCopy{path, words[2].text};
        return true;
    }
    return words.Usage();
}

std::string DescribeFile(const Condition& condition) {
    if (const FileDigest* digest = std::get_if<FileDigest>(&condition.value)) {
        return digest->path + " sha256 " + digest->sha256;
    }
    const FileCopy& copy = std::get<FileCopy>(condition.value);
    return copy.path + " same " + copy.host_file;
}

// Taking the FileDigest out unchecked relies on ParseFile, which accepts no `same` form without a
// value; a FileCopy here would throw.
std::string QueryFile(const Condition& condition) { return std::get<FileDigest>(condition.value).path + " sha256"; }

// Where the first difference lies, and both sizes.
std::string FirstDifference(const std::string& bytes, const std::string& reference, const std::string& host_file) {
    // The count stops at the shorter length, so "abc" against "abcde" reports byte 3, the size of
    // the shorter one, and "abc" against "abd" reports byte 2. Offsets count from 0.
    std::size_t at = 0;
    while (at < bytes.size() && at < reference.size() && bytes[at] == reference[at]) ++at;
    return std::to_string(bytes.size()) + " bytes, the first difference at byte " + std::to_string(at) + " (" +
           host_file + " has " + std::to_string(reference.size()) + ")";
}

// The value holds one of two alternatives, so when `digest` is null `copy` is not, which the path
// choice and the last part depend on.
bool EvaluateFile(Runner& runner, const Condition& condition, Reading* reading, std::string* error) {
    const FileDigest* digest = std::get_if<FileDigest>(&condition.value);
    const FileCopy* copy = std::get_if<FileCopy>(&condition.value);
    const std::string& path = digest != nullptr ? digest->path : copy->path;
    std::string bytes;
    // A missing file is an answer, a reading that does not hold, whereas a refused path ends the
    // check with the error that ReadHandheldFile wrote.
    switch (ReadHandheldFile(runner.session().handheld(), path, &bytes, error)) {
        case HandheldRead::kRefused: return false;
        case HandheldRead::kNoFile: *reading = Reading{"no file", false}; return true;
        case HandheldRead::kRead: break;
    }
    if (digest != nullptr) {
        reading->value = Sha256Hex(bytes);
        reading->holds = reading->value == digest->sha256;
        return true;
    }
    std::string reference;
    // An unreadable host file is an error and not a mismatch, since there is nothing to compare
    // with.
    if (!ReadWhole(copy->host_file, &reference)) {
        *error = "cannot read " + copy->host_file;
        return false;
    }
    reading->holds = bytes == reference;
    reading->value = reading->holds ? "the same bytes" : FirstDifference(bytes, reference, copy->host_file);
    return true;
}

// ---- screen HOST-PNG [[logical] X Y W H] [tolerance N] -----------------------------

// The four numbers of a region from values[first] on.
bool ParseRegion(const ConditionWords& words, std::size_t first, bool logical, ScreenRegion* region) {
    std::int64_t numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!words.Number(first + i, 100000, &numbers[i])) return words.Usage();
    }
    if (numbers[2] == 0 || numbers[3] == 0) return words.Fail("an empty screen region");
    // The sums are 64-bit and may equal the edge: X 200 with W 40 ends at 240 and passes, W 41 is
    // refused. A physical region gets no such bound here.
    if (logical && (numbers[0] + numbers[2] > kLogicalWidth || numbers[1] + numbers[3] > kLogicalHeight)) {
        return words.Fail("the region leaves the logical 240 x 320 screen");
    }
    *region = ScreenRegion{static_cast<int>(numbers[0]), static_cast<int>(numbers[1]), static_cast<int>(numbers[2]),
                           static_cast<int>(numbers[3])};
    return true;
}

bool ParseScreen(const ConditionWords& words, ConditionValue* value) {
    if (!words.with_value) return words.Fail("the screen is checked against a picture, not queried (use screenshot)");
    if (words.size() < 1 || words[0].text.empty()) return words.Usage();
    ScreenPicture picture;
    picture.png = words[0].text;
    const std::size_t end = words.size();
    std::size_t next = 1;
    // Five words must be left, `logical` itself and four numbers. With at least four still left
    // after it, the line is accepted only if a region follows, so a logical picture always has a
    // region.
    if (end - next >= 5 && words[next].Is("logical")) {
        picture.logical = true;
        ++next;
    }
    // The test for the word keeps `tolerance` with too many words after it from being read as a
    // region; such a line falls through to the usage error.
    if (end - next >= 4 && words[next].text != "tolerance") {
        ScreenRegion region;
        if (!ParseRegion(words, next, picture.logical, &region)) return false;
        picture.region = region;
        next += 4;
    }
    if (end - next == 2 && words[next].text == "tolerance") {
        std::int64_t tolerance = 0;
        if (!words.Number(next + 1, 255, &tolerance)) return words.Usage();
        picture.tolerance = static_cast<int>(tolerance);
        next += 2;
    }
    // Leftover words mean that some optional part was malformed or out of order, for example a
    // region after the tolerance.
    if (next != end) return words.Usage();
    *value = picture;
    return true;
}

// Writes the parts in the order ParseScreen reads them. A tolerance of 0 is left out, and
// `logical` is written with the region because it does not occur without one.
std::string DescribeScreen(const Condition& condition) {
    const ScreenPicture& picture = std::get<ScreenPicture>(condition.value);
    std::string text = picture.png;
    if (picture.region) {
        const ScreenRegion& r = *picture.region;
        if (picture.logical) text += " logical";
        text += " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                std::to_string(r.height);
    }
    if (picture.tolerance != 0) text += " tolerance " + std::to_string(picture.tolerance);
    return text;
}

bool EvaluateScreen(Runner& runner, const Condition& condition, Reading* reading, std::string* error) {
    return CompareScreen(runner.session().handheld().Display(), std::get<ScreenPicture>(condition.value), reading,
                         error);
}

// The initialisers are positional, so their order must follow ConditionRow. `screen` has a null
// query describer, matching ParseScreen's refusal of the form without a value.
constexpr ConditionRow kRows[] = {
    {"file", "file HANDHELD-PATH sha256 HEX|same HOST-FILE",
     "a file of the handheld's (`\\Windows\\chbkm_PAL.tvt`) by its SHA-256, or byte for byte like a host file",
     ParseFile, EvaluateFile, DescribeFile, QueryFile, "file HANDHELD-PATH sha256"},
    {"screen", "screen HOST-PNG [[logical] X Y W H] [tolerance N]",
     "the screen, or a region of it in physical pixels, against a PNG of the screen's or the region's size; each "
     "channel (0 to 255) may differ by N. With `logical` the region is in the viewer's 240 x 320 pixels and the PNG "
     "is of its logical size: on vga each logical pixel is the top left of its four",
     ParseScreen, EvaluateScreen, DescribeScreen, nullptr, {}, false},
};

}  // namespace

// The span points at a table with static storage, so it stays valid for the whole run.
std::span<const ConditionRow> FileConditions() { return kRows; }

}  // namespace emulator
