// The card's insertions and the failures they led to.
//
// Every message box on the handheld reports a failure: the driver's messages
// are all errors ("Error in mapping window! Code: 20", ...), and the viewer's
// only one is "Hardware not found!". So an insertion after which a box is
// shown (before the card next goes in) did not bring TV up: it failed, unless
// a check held on one of its boxes (a run that provokes a failure on purpose
// and expects its message).
//
// Only the last insertion and those followed by a box are kept, so a run of
// many good insertions keeps one entry.
#ifndef EMULATOR_INSERTIONS_H
#define EMULATOR_INSERTIONS_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "handheld/handheld.h"

namespace emulator {

class Insertions {
public:
    // Boxes counts are the number of boxes the handheld has shown so far
    // (Handheld::MessageBoxes().size()); box n is the (n + 1)-th shown.

    // The script line now running (0: none, the card moved by a person or at
    // the start); an insertion made while it runs is that line's.
    void SetLine(int line) { line_ = line; }
    // The card went in at `now`, after `boxes_shown` boxes.
    void Inserted(handheld::Micros now, std::size_t boxes_shown);
    // A check held on the box shown last (the one of `boxes_shown`).
    void Checked(std::size_t boxes_shown);
    // How many insertions have been made.
    std::size_t Made() const { return made_; }
    // A box has been shown since the card last went in (of `boxes_shown`):
    // that insertion did not bring TV up, whether a check expected it or not.
    bool BoxSinceLast(std::size_t boxes_shown) const {
        return !insertions_.empty() && insertions_.back().first_box < boxes_shown;
    }

    struct Failure {
        int line = 0;                    // the script line that inserted the card; 0: not a script's
        handheld::Micros inserted = 0;   // when the card went in
        handheld::MessageBoxRecord box;  // the first box after it
    };
    // The insertions followed by a box, none of which a check held on, in
    // the order they were made; from the `first` insertion made (from 0) on.
    std::vector<Failure> Failures(const std::vector<handheld::MessageBoxRecord>& boxes, std::size_t first = 0) const;

private:
    struct Insertion {
        int line = 0;
        handheld::Micros time = 0;
        std::size_t first_box = 0;  // the boxes shown before it
        std::size_t number = 0;     // of the insertions made, from 0
    };
    std::vector<Insertion> insertions_;
    std::set<std::size_t> checked_;  // indexes of boxes a check held on
    int line_ = 0;
    std::size_t made_ = 0;
};

// One line per script line (or one for the insertions no script made)
// naming what failed, without a trailing newline:
//   "SCRIPT:LINE: the insertion failed: ... and no check expected it" or, for
//   several from one line, "SCRIPT:LINE: 937 insertions failed; the first:
//   ..."; the insertions no script made, a person's, in a person's words and
//   named by `program` ("zelvo-emulator: TV did not come up after the card
//   went in at 0.100 s: the message box "Carvex driver" said "..." at 3.100 s").
std::vector<std::string> DescribeFailures(const std::vector<Insertions::Failure>& failures,
                                          const std::string& script_name, const std::string& program);

}  // namespace emulator

#endif
