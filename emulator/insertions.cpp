/*
 * Matches the card's insertions with the message boxes that followed them and words the unexpected
 * ones as failure lines. Boxes are known by their index in the handheld's list: an insertion
 * remembers how many had been shown before it, a check marks the index of the box it held on, and
 * Failures compares both with the full list. DescribeFailures then groups the result by script
 * line.
 */
#include "emulator/insertions.h"

#include <cstdio>
#include <map>

#include "emulator/utf8.h"

namespace emulator {

void Insertions::Inserted(handheld::Micros now, std::size_t boxes_shown) {
    // The insertion before, followed by no box, brought TV up: forgotten.
    if (!insertions_.empty() && insertions_.back().first_box >= boxes_shown) insertions_.pop_back();
    // `made_` counts on although entries are dropped, so `number` is the insertion's place in the
    // whole run and not in the vector; Failures compares it with `first_made`.
    insertions_.push_back(Insertion{line_, now, boxes_shown, made_++});
}

void Insertions::Checked(std::size_t boxes_shown) {
    if (boxes_shown > 0) checked_.insert(boxes_shown - 1);
}

std::vector<Insertions::Failure> Insertions::Failures(const std::vector<handheld::MessageBoxRecord>& boxes,
                                                     std::size_t first_made) const {
    std::vector<Failure> failures;
    for (std::size_t i = 0; i < insertions_.size(); ++i) {
        if (insertions_[i].number < first_made) continue;
        const std::size_t first = insertions_[i].first_box;
        // An insertion's boxes end where the next insertion's begin: with `first_box` 0 and 2 and
        // three boxes shown, the first owns boxes 0 and 1, the second box 2.
        const std::size_t end = i + 1 < insertions_.size() ? insertions_[i + 1].first_box : boxes.size();
        if (first >= end || first >= boxes.size()) continue;
        // The set is ordered, so the lowest checked index from `first` on tells whether a check
        // held on a box of this insertion; one is enough to clear it.
        auto checked = checked_.lower_bound(first);
        if (checked != checked_.end() && *checked < end) continue;
        failures.push_back(Failure{insertions_[i].line, insertions_[i].time, boxes[first]});
    }
    return failures;
}

namespace {

std::string Seconds(handheld::Micros time) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(time / 1000000),
                  static_cast<unsigned long long>(time / 1000 % 1000));
    return text;
}

// For a script writer, who may expect the box with a check.
std::string Box(const handheld::MessageBoxRecord& box) {
    return "\"" + EncodeUtf8(box.caption) + "\" \"" + EncodeUtf8(box.text) + "\" was shown at " + Seconds(box.time) +
           " and no check expected it";
}

// For a person at the window, who wrote no check.
std::string PersonsBox(const handheld::MessageBoxRecord& box) {
    return "the message box \"" + EncodeUtf8(box.caption) + "\" said \"" + EncodeUtf8(box.text) + "\" at " +
           Seconds(box.time);
}

}  // namespace

std::vector<std::string> DescribeFailures(const std::vector<Insertions::Failure>& failures,
                                          const std::string& script_name, const std::string& program) {
    // Grouped by the line that inserted, in the order of each line's first failure.
    std::map<int, std::size_t> count;
    std::vector<const Insertions::Failure*> first;
    for (const Insertions::Failure& failure : failures) {
        if (count[failure.line]++ == 0) first.push_back(&failure);
    }
    std::vector<std::string> lines;
    for (const Insertions::Failure* failure : first) {
        const std::size_t n = count[failure->line];
        if (failure->line == 0) {
            const std::string what =
                n == 1 ? "TV did not come up after the card went in at " + Seconds(failure->inserted) + ": "
                       : "TV did not come up after " + std::to_string(n) + " insertions of the card; the first, at " +
                             Seconds(failure->inserted) + ": ";
            lines.push_back(program + ": " + what + PersonsBox(failure->box));
            continue;
        }
        const std::string what =
            n == 1 ? "the insertion failed: " : std::to_string(n) + " insertions failed; the first: ";
        lines.push_back(script_name + ":" + std::to_string(failure->line) + ": " + what + Box(failure->box));
    }
    return lines;
}

}  // namespace emulator
