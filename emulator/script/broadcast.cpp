/*
 * Implements the `station` command, which adds, removes or alters a station in the card's
 * broadcast at run time. ParseStation turns the line into a StationChange without touching the
 * broadcast; RunStation later hands that to ApplyStationChange and, if it succeeded, has the
 * reception traced. Options left out of a `station set` stay empty in the StationChange, and the
 * fields they stand for keep their values.
 */
#include "emulator/script/broadcast.h"

#include "emulator/lineup.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

// A band that is neither UHF nor high VHF reads as VHF-LOW.
std::string ChannelText(const card::Channel& channel) {
    const char* band = channel.band == card::Band::kUhf       ? "UHF"
                       : channel.band == card::Band::kVhfHigh ? "VHF-HIGH"
                                                              : "VHF-LOW";
    return std::string(band) + " " + channel.name;
}

// `station add LINE`, `station remove BAND CHANNEL`, `station set BAND CHANNEL OPTION...`.
bool ParseStation(const CommandWords& words, Arguments* arguments) {
    StationChange change;
    if (words.size() >= 2 && words[1].text == "add") {
        change.action = StationChange::Action::kAdd;
        // The rest of the line after "add" is a line-up line, quotes and all.
        std::size_t at = words.line.find("add", words.line.find("station") + 7) + 3;
        // For `station add X` the search for "add" starts after the 7 letters of "station" and the
        // cut falls after the 3 of "add", so " X" is what gets parsed.
        if (!ParseStationLine(words.line.substr(at), &change.station, words.error)) return false;
        // Kept beside the station because ApplyStationChange takes the channel from here for its
        // message when the place is taken.
        change.channel = change.station.channel;
        *arguments = change;
        return true;
    }
    if (words.size() < 2 || (words[1].text != "remove" && words[1].text != "set")) {
        return words.Fail(
            "expected \"station add LINE\", \"station remove BAND CHANNEL\" or "
            "\"station set BAND CHANNEL level=DBUV|offset=KHZ|picture=PICTURE ...\"");
    }
    const bool set = words[1].text == "set";
    change.action = set ? StationChange::Action::kSet : StationChange::Action::kRemove;
    // `remove` takes exactly four words, so the option loop below does nothing for it; `set` needs
    // a fifth, which is checked once the channel has been read.
    if (words.size() < 4 || (!set && words.size() != 4)) {
        return words.Fail(set ? "expected \"station set BAND CHANNEL level=DBUV|offset=KHZ|picture=PICTURE ...\""
                              : "expected \"station remove BAND CHANNEL\"");
    }
    change.channel = ParseChannel(words[2].text, words[3].text, words.error);
    if (change.channel == nullptr) return false;
    if (set && words.size() == 4) return words.Fail("\"station set\" needs level=DBUV, offset=KHZ or picture=PICTURE");
    for (std::size_t i = 4; i < words.size(); ++i) {
        // rfind from position 0 tests for the prefix alone; the 8 cut off below is its length.
        if (words[i].text.rfind("picture=", 0) == 0) {
            if (change.picture) return words.Fail("\"picture\" is given twice");
            // A scratch station: ApplyStationChange copies its four picture fields and ignores the
            // rest, so level and offset come only from their own options.
            card::Station picture;
            // A relative file is the working folder's, as every path of a script.
            if (!ParseStationPicture(words[i].text.substr(8), {}, &picture, words.error)) return false;
            change.picture = std::move(picture);
            continue;
        }
        if (!ParseStationOption(words[i].text, &change.offset_khz, &change.level_dbuv, words.error)) return false;
    }
    *arguments = change;
    return true;
}

// The broadcast changes between the handheld's steps: the tuner sees the new
// line-up from the next bus access and the next field on.
bool ApplyStationChange(card::Broadcast& broadcast, const StationChange& change, std::string* error) {
    switch (change.action) {
        case StationChange::Action::kAdd:
            if (!broadcast.Add(change.station)) {
                *error = "a station is on " + ChannelText(*change.channel) + " already";
                return false;
            }
            return true;
        case StationChange::Action::kRemove:
            if (!broadcast.Remove(*change.channel)) {
                *error = "no station on " + ChannelText(*change.channel);
                return false;
            }
            return true;
        case StationChange::Action::kSet: {
            // Points at the station in the broadcast, so the assignments below take effect without
            // storing it back.
            card::Station* station = broadcast.FindOn(*change.channel);
            if (station == nullptr) {
                *error = "no station on " + ChannelText(*change.channel);
                return false;
            }
            if (change.level_dbuv) station->level_dbuv = *change.level_dbuv;
            if (change.picture) {
                station->picture = change.picture->picture;
                station->colour = change.picture->colour;
                station->media_file = change.picture->media_file;
                station->media = change.picture->media;
            }
            // The offset counts from the channel's nominal carrier, not the present one, so
            // repeating it does not add up: with a nominal 471250 kHz, offset=-50 gives 471200
            // however often it is given.
            if (change.offset_khz) {
                station->channel = change.channel;
                station->carrier_khz = change.channel->carrier_khz + *change.offset_khz;
            }
            return true;
        }
    }
    return false;
}

bool RunStation(Runner& runner, const Command& command, std::string* error) {
    // std::get throws if the command holds another type; ParseStation, in the same row, is what
    // stores the StationChange.
    bool changed =
        ApplyStationChange(runner.session().card().broadcast(), std::get<StationChange>(command.arguments), error);
    if (changed) runner.trace().TraceReception();
    return changed;
}

constexpr CommandRow kRows[] = {
    {"station", "station add LINE\nstation remove BAND CHANNEL\nstation set BAND CHANNEL OPTION...",
     "a station goes on air (LINE as in a line-up file, on a channel that has none), goes off air, or changes: "
     "level=DBUV, offset=KHZ (from the channel's nominal carrier), picture=PICTURE (as in a line-up file; a relative "
     "video: or image: FILE is the working folder's)",
     ParseStation, RunStation},
};

}  // namespace

// The rows have static storage, so the span stays valid after the return.
std::span<const CommandRow> BroadcastCommands() { return kRows; }

}  // namespace emulator
