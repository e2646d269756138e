#include "emulator/script/message_boxes.h"

#include "emulator/utf8.h"

namespace emulator {

namespace {

std::string AnswerName(int id) {
    switch (id) {
        case IDCANCEL: return "Cancel";
        case IDYES: return "Yes";
        case IDNO: return "No";
        default: return "OK";
    }
}

}  // namespace

MessageBoxLog::MessageBoxLog(Session& session) : session_(session) {
    for (const handheld::MessageBoxRecord& box : session_.handheld().MessageBoxes()) {
        answer_told_.push_back(box.answer != 0 || session_.options().message_box_answer != 0);
    }
    seen_ = answer_told_.size();
}

std::vector<std::string> MessageBoxLog::NewBoxes() {
    std::vector<handheld::MessageBoxRecord> boxes = session_.handheld().MessageBoxes();
    std::vector<std::string> lines;
    const int automatic = session_.options().message_box_answer;
    // A box that waited for a tap says so when it has its answer.
    for (std::size_t i = 0; i < seen_ && i < boxes.size(); ++i) {
        if (i < answer_told_.size() && !answer_told_[i] && boxes[i].answer != 0) {
            lines.push_back(EncodeUtf8(boxes[i].caption) + " answered " + AnswerName(boxes[i].answer));
            answer_told_[i] = true;
        }
    }
    for (std::size_t i = seen_; i < boxes.size(); ++i) {
        answer_told_.push_back(automatic != 0 || boxes[i].answer != 0);
        std::string line = EncodeUtf8(boxes[i].caption) + ": " + EncodeUtf8(boxes[i].text);
        // Nobody tapped it: say how it was answered.
        if (automatic != 0) {
            line += " (answered " + AnswerName(automatic) + " automatically after " +
                    std::to_string(session_.options().message_box_reading_ms) + " ms)";
        }
        lines.push_back(std::move(line));
    }
    seen_ = boxes.size();
    return lines;
}

}  // namespace emulator
