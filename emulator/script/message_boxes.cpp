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
        answer_told_.push_back(box.answer != 0);
    }
    seen_ = answer_told_.size();
}

std::string MessageBoxLog::Answered(const handheld::MessageBoxRecord& box) const {
    std::string how = "answered " + AnswerName(box.answer);
    if (box.automatic) how += " automatically after " + std::to_string(session_.options().message_box_reading_ms) + " ms";
    return how;
}

std::vector<std::string> MessageBoxLog::NewBoxes() {
    std::vector<handheld::MessageBoxRecord> boxes = session_.handheld().MessageBoxes();
    std::vector<std::string> lines;
    // A box seen while it waited says how it was answered once it was.
    for (std::size_t i = 0; i < seen_ && i < boxes.size(); ++i) {
        if (i < answer_told_.size() && !answer_told_[i] && boxes[i].answer != 0) {
            lines.push_back(EncodeUtf8(boxes[i].caption) + " " + Answered(boxes[i]));
            answer_told_[i] = true;
        }
    }
    for (std::size_t i = seen_; i < boxes.size(); ++i) {
        const handheld::MessageBoxRecord& box = boxes[i];
        std::string line = EncodeUtf8(box.caption) + ": " + EncodeUtf8(box.text);
        // Shown and answered by the handheld itself since the last look: one
        // line says both. A box a tap or key answered, or one still waiting,
        // has its answer on a line of its own.
        answer_told_.push_back(box.automatic);
        if (box.automatic) line += " (" + Answered(box) + ")";
        lines.push_back(std::move(line));
        if (box.answer != 0 && !box.automatic) {
            lines.push_back(EncodeUtf8(box.caption) + " " + Answered(box));
            answer_told_.back() = true;
        }
    }
    seen_ = boxes.size();
    return lines;
}

}  // namespace emulator
