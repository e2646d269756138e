/*
 * Keeps a list of numbered breaks and stops the handheld when one of them matches. Adding,
 * removing, arming and disarming end in Rewatch, which installs the card's access watch and the
 * handheld's pause watch or takes them off, according to the kinds in the list. The watches call
 * OnAccess and OnPausePoint, which compare the event with the entries in order, count the first
 * match and pause with a reason text. Time and condition breaks have no watch: the caller asks for
 * them with NextTime, TimeBreakAt and ConditionBreaks.
 */
#include "emulator/script/breakpoints.h"

#include <algorithm>
#include <cstdio>

#include "card/registers.h"
#include "emulator/script/condition_shapes.h"
#include "emulator/script/trace.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

// `digits` is a minimum, padded with zeros: (0x2A, 4) gives "0x002A". A 32-bit value takes ten
// characters and the terminator, which fits the buffer.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

const char* DirectionWord(BreakRequest::Direction direction) {
    switch (direction) {
        case BreakRequest::Direction::kRead: return "read";
        case BreakRequest::Direction::kWrite: return "write";
        case BreakRequest::Direction::kEither: break;
    }
    return "";
}

// A register with no name, or an empty one, reads as its offset: offset 6 then gives "0x06".
std::string RegisterLabel(std::uint32_t offset) {
    const char* name = card::RegisterName(offset);
    return name != nullptr && *name != '\0' ? std::string(name) : Hex(offset, 2);
}

// A time as a script writes it: whole milliseconds alone, else three decimals.
std::string TimeText(handheld::Micros time) {
    // The time is in microseconds: 1500000 reads "1500", while 1500250 goes to Milliseconds for
    // its decimals.
    return time % 1000 == 0 ? std::to_string(time / 1000) : Milliseconds(time);
}

// For kRead the inner comparison is false, which equals `write` only for a read; for kWrite it is
// true and equals `write` only for a write.
bool Wants(BreakRequest::Direction wanted, bool write) {
    return wanted == BreakRequest::Direction::kEither || (wanted == BreakRequest::Direction::kWrite) == write;
}

}  // namespace

Breakpoints::Breakpoints(Session& session) : session_(session) {}

Breakpoints::~Breakpoints() {
    // The watches hold `this`. With the list empty Rewatch takes both off, so neither can call
    // into a destroyed object; the session must still be alive here.
    entries_.clear();
    Rewatch();
}

std::string Breakpoints::Describe(const BreakRequest& request) {
    std::string text;
    switch (request.kind) {
        case BreakRequest::Kind::kIoControl: return "ioctl " + Hex(request.number, 8);
        case BreakRequest::Kind::kI2c:
            text = "i2c " + Hex(request.number, 2);
            if (request.direction != BreakRequest::Direction::kEither) text += std::string(" ") + DirectionWord(request.direction);
            return text;
        case BreakRequest::Kind::kRegister:
            text = "register " + RegisterLabel(request.number);
            if (request.direction != BreakRequest::Direction::kEither) text += std::string(" ") + DirectionWord(request.direction);
            if (request.value) text += " " + Hex(*request.value, 4);
            return text;
        case BreakRequest::Kind::kMessage: return "message";
        case BreakRequest::Kind::kTime: return "time " + TimeText(request.time);
        case BreakRequest::Kind::kCondition:
            // Only the first condition is described; an empty list leaves nothing after the word.
            return "condition " + (request.condition.empty() ? std::string() : emulator::Describe(request.condition[0]));
    }
    return text;
}

bool Breakpoints::Add(const BreakRequest& request, int* number, std::string* error) {
    // A time equal to now is refused as well, since NextTime looks only for times later than now.
    // A refusal uses up no number and leaves `*number` alone.
    if (request.kind == BreakRequest::Kind::kTime && request.time <= session_.handheld().Now()) {
        *error = "time " + TimeText(request.time) + " has passed (the handheld is at " +
                 Milliseconds(session_.handheld().Now()) + ")";
        return false;
    }
    Entry entry;
    entry.number = next_number_++;
    entry.request = request;
    // Growing the vector can move the entries, so pointers from TimeBreakAt or ConditionBreaks
    // must not be kept across an Add or a Remove.
    entries_.push_back(std::move(entry));
    *number = entries_.back().number;
    Rewatch();
    return true;
}

bool Breakpoints::Remove(int number, std::string* error) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [number](const Entry& e) { return e.number == number; });
    if (it == entries_.end()) {
        *error = "no breakpoint " + std::to_string(number) + " (see `breaks`)";
        return false;
    }
    entries_.erase(it);
    // The removed break may have been the last one that needed a watch.
    Rewatch();
    return true;
}

std::vector<std::string> Breakpoints::List() const {
    std::vector<std::string> lines;
    for (const Entry& entry : entries_) {
        lines.push_back(std::to_string(entry.number) + " " + Describe(entry.request) + " (held " +
                        std::to_string(entry.held) + (entry.held == 1 ? " time)" : " times)"));
    }
    return lines;
}

handheld::Micros Breakpoints::NextTime(handheld::Micros now) const {
    handheld::Micros next = handheld::kForever;
    for (const Entry& entry : entries_) {
        // Strictly later: a break at `now` itself is TimeBreakAt's to report.
        if (armed_ && entry.request.kind == BreakRequest::Kind::kTime && entry.request.time > now) {
            next = std::min(next, entry.request.time);
        }
    }
    return next;
}

// Gives the first due break in the order they were set, not the earliest. `spent` is not changed
// here: until the caller sets it, the same entry comes back at the next call, and a second break
// due at the same time waits behind it.
Breakpoints::Entry* Breakpoints::TimeBreakAt(handheld::Micros now) {
    for (Entry& entry : entries_) {
        // In real time the look after a slice may come after the time itself.
        if (armed_ && entry.request.kind == BreakRequest::Kind::kTime && entry.request.time <= now && !entry.spent) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<Breakpoints::Entry*> Breakpoints::ConditionBreaks() {
    std::vector<Entry*> found;
    for (Entry& entry : entries_) {
        if (armed_ && entry.request.kind == BreakRequest::Kind::kCondition) found.push_back(&entry);
    }
    return found;
}

void Breakpoints::Disarm() {
    armed_ = false;
    Rewatch();
}

void Breakpoints::Arm(handheld::Micros now) {
    armed_ = true;
    for (Entry& entry : entries_) {
        // After a step back from 5 s to 2 s, a break at 3 s that had held is due again, while one
        // at 1 s keeps its mark and stays quiet.
        if (entry.request.kind == BreakRequest::Kind::kTime && entry.request.time > now) entry.spent = false;
    }
    Rewatch();
}

void Breakpoints::Rewatch() {
    bool access = false, points = false;
    // Disarmed, the loop runs over an empty vector, so both flags stay false and both watches are
    // taken off. Time and condition breaks set neither flag.
    for (const Entry& entry : armed_ ? entries_ : std::vector<Entry>{}) {
        access = access || entry.request.kind == BreakRequest::Kind::kI2c ||
                 entry.request.kind == BreakRequest::Kind::kRegister;
        points = points || entry.request.kind == BreakRequest::Kind::kIoControl ||
                 entry.request.kind == BreakRequest::Kind::kMessage;
    }
    if (access) {
        session_.card().SetAccessWatch([this](const card::TunerCard::Access& a) { OnAccess(a); });
    } else {
        session_.card().SetAccessWatch(nullptr);
    }
    if (points) {
        session_.handheld().SetPauseWatch([this](const handheld::PausePoint& point) { OnPausePoint(point); });
    } else {
        session_.handheld().SetPauseWatch(nullptr);
    }
}

// On the handheld thread that made the access, at its end.
void Breakpoints::OnAccess(const card::TunerCard::Access& access) {
    for (Entry& entry : entries_) {
        const BreakRequest& request = entry.request;
        std::string reason;
        if (request.kind == BreakRequest::Kind::kI2c && access.i2c_address >= 0) {
            // Bit 0 of an I2C address byte is the direction, 1 for a read. The other seven bits
            // are compared, so a break on 0xC3 matches 0xC2 too; its `direction` alone tells reads
            // from writes.
            const bool read = (access.i2c_address & 1) != 0;
            if ((access.i2c_address & 0xFE) != static_cast<int>(request.number & 0xFE)) continue;
            if (!Wants(request.direction, !read)) continue;
            reason = "i2c " + Hex(request.number & 0xFE, 2) + (read ? " read" : " write");
        } else if (request.kind == BreakRequest::Kind::kRegister) {
            if (access.offset != request.number || !Wants(request.direction, access.write)) continue;
            if (request.value && *request.value != access.value) continue;
            reason = "register " + RegisterLabel(access.offset) + (access.write ? " write " : " read ") +
                     Hex(access.value, 4);
        } else {
            continue;
        }
        // Counted before Pause, which stops this thread, so List shows the stop while it lasts.
        // The return keeps one access to one break, and `entry` is not used after the pause, when
        // an Add or a Remove may have moved it.
        ++entry.held;
        session_.handheld().Pause(reason);
        return;
    }
}

// On the handheld thread at the platform's pause point.
void Breakpoints::OnPausePoint(const handheld::PausePoint& point) {
    for (Entry& entry : entries_) {
        std::string reason;
        // An ioctl break needs the same control code; a message break matches whichever box comes,
        // as nothing of its text is compared.
        if (entry.request.kind == BreakRequest::Kind::kIoControl &&
            point.kind == handheld::PausePoint::Kind::kDeviceIoControl && point.control_code == entry.request.number) {
            reason = "ioctl " + Hex(point.control_code, 8);
        } else if (entry.request.kind == BreakRequest::Kind::kMessage &&
                   point.kind == handheld::PausePoint::Kind::kMessageBox) {
            reason = "message " + Quoted(EncodeUtf8(point.caption)) + " " + Quoted(EncodeUtf8(point.text));
        } else {
            continue;
        }
        ++entry.held;
        session_.handheld().Pause(reason);
        return;
    }
}

}  // namespace emulator
