#include "emulator/observation.h"

#include "emulator/status.h"

namespace emulator {

const char* SoundStandardName(int value) {
    switch (value) {
        case card::kSoundBG: return "B/G";
        case card::kSoundI: return "I";
        case card::kSoundDK: return "D/K";
        default: return "-";
    }
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;  // a lone surrogate
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

bool Utf16(std::string_view text, std::u16string* out) {
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0;
        int extra = 0;
        if (byte < 0x80) code = byte;
        else if ((byte & 0xE0) == 0xC0) code = byte & 0x1F, extra = 1;
        else if ((byte & 0xF0) == 0xE0) code = byte & 0x0F, extra = 2;
        else if ((byte & 0xF8) == 0xF0) code = byte & 0x07, extra = 3;
        else return false;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) return false;
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        static const std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

Observation Observe(Session& session) {
    Observation seen;
    card::TunerCard& card = session.card();
    handheld::Handheld& hh = session.handheld();
    seen.card_in = session.CardIn();
    seen.tuned_khz = card.TunedKilohertz();
    card::Reception reception = card.TunerReception();
    if (reception.station != nullptr) seen.station = reception.station->name;
    seen.afc = card.Afc();
    seen.sound = SoundStandardName(card.demodulator().SoundValue());
    seen.audible = seen.card_in && ToneHertz(card) != 0;
    seen.audio = (card.control() & card::kTunerAudio) != 0;
    seen.mute = (card.control() & card::kMute) != 0;
    seen.foreground = hh.Foreground();
    std::vector<handheld::MessageBoxRecord> boxes = hh.MessageBoxes();
    if (!boxes.empty()) {
        seen.message_shown = true;
        seen.message_caption = Utf8(boxes.back().caption);
        seen.message_text = Utf8(boxes.back().text);
    }
    return seen;
}

}  // namespace emulator
