#include "emulator/time_travel.h"

namespace emulator {

TimeTravel::TimeTravel(Session& session, Runner& runner) : session_(session), runner_(runner) {}

TimeTravel::~TimeTravel() = default;

handheld::Micros TimeTravel::Now() const { return session_.handheld().Now(); }

bool TimeTravel::Seek(handheld::Micros time, std::string* error) {
    const handheld::Micros now = Now();
    if (time >= now) {
        runner_.Wait(time - now);
        return true;
    }
    *error = "a seek back is not built yet";
    return false;
}

bool TimeTravel::Checkpoint(const std::filesystem::path& path, std::string* error) {
    (void)path;
    *error = "checkpoints are not built yet";
    return false;
}

}  // namespace emulator
