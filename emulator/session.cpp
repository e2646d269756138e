#include "emulator/session.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <system_error>

#include "emulator/lineup.h"
#include "emulator/sound.h"
#include "emulator/video_recorder.h"
#include "platform/gwe/resource.h"
#include "emulator/state_folder.h"
#include "emulator/state_lock.h"
#include "emulator/test_viewer.h"

namespace emulator {

namespace {

// The card raises its two requests now and then, as the real one does.
constexpr handheld::Micros kRequestIntervalA = handheld::Seconds(7);
constexpr handheld::Micros kRequestIntervalB = handheld::Seconds(11);

handheld::Options HandheldOptions(const SessionOptions& options) {
    handheld::Options result;
    result.clock = options.clock;
    result.display = options.profile;
    result.file_root = options.state / "files";
    // No call log is kept: a trace of calls or requests listens while it runs.
    result.record_calls = false;
    result.host_threads = options.host_threads;
    return result;
}

// A viewer named on the command line that cannot start would leave a blank
// screen; it is refused before the handheld starts, with the loader's reason.
void CheckViewer(const SessionOptions& options) {
    if (options.viewer_library.empty()) return;
    const std::string library = options.viewer_library.string();
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error("the viewer " + library + " cannot be loaded: " + (reason ? reason : "unknown"));
    }
    const bool entry = dlsym(module, "WinMain") != nullptr;
    dlclose(module);
    if (!entry) throw std::runtime_error("the viewer " + library + " exports no WinMain");
    if (options.viewer_resources.empty()) return;
    const std::string resources = options.viewer_resources.string();
    std::string bytes, reason;
    if (!ReadTextFile(options.viewer_resources, kLargestInputFile, &bytes, &reason)) {
        throw std::runtime_error("the viewer's resources " + resources + " " + reason);
    }
    handheld::resources::ResourceFile parsed;
    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!handheld::resources::ParseResourceFile(data, &parsed, &reason)) {
        throw std::runtime_error("the viewer's resources " + resources + " are damaged: " + reason);
    }
}

}  // namespace

std::filesystem::path DefaultStateFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data) / "zelvo-emulator";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "share" / "zelvo-emulator";
    }
    return std::filesystem::current_path() / "zelvo-emulator-state";
}

Session::Session(const SessionOptions& options) : options_(options) {
    CheckViewer(options_);
    std::error_code code;
    std::filesystem::create_directories(options_.state / "files", code);
    if (code || !std::filesystem::is_directory(options_.state / "files")) {
        throw std::runtime_error("state folder " + options_.state.string() + " cannot be made: " +
                                 (code ? code.message() : std::string("it is not a folder")));
    }
    // Found now rather than when the image is to be written back at the end.
    std::string reason;
    for (const std::filesystem::path& folder : {options_.state, options_.state / "files"}) {
        if (!CheckWritableFolder(folder, &reason)) {
            throw std::runtime_error("state folder " + folder.string() + " cannot be written: " + reason);
        }
    }
    if (!lock_.Take(options_.state, &reason)) throw std::runtime_error(reason);
    if (options_.from) PutBackStart(*options_.from);
    std::vector<std::uint16_t> words;
    ImageResult image = LoadFlashImage(FlashPath(), &words);
    std::optional<std::vector<std::uint16_t>> flash;
    switch (image.outcome) {
        case ImageLoad::kLoaded: flash = std::move(words); break;
        case ImageLoad::kAbsent: break;  // a new card, erased
        case ImageLoad::kDamaged: notices_.push_back(image.message); break;
        case ImageLoad::kUnusable: throw std::runtime_error(image.message);
    }
    TakeStart(flash);
    Build(options_.clock);
}

void Session::Build(handheld::ClockMode clock) {
    card_ = std::make_unique<card::TunerCard>(card::Broadcast(options_.stations ? *options_.stations : BuiltInStations()));
    if (const std::optional<std::string>& image = journal_.start().flash) {
        card_->flash().SetWords(LittleEndianWords(*image));
    }
    // Only what a trace asks for is recorded; see the scenario runner.
    card_->trace().SetKinds(card::Trace::Kinds::None());
    card_->SetRequestIntervals(kRequestIntervalA, kRequestIntervalB);
    card_->SetExternalSource(options_.av_in);

    handheld::Options handheld_options = HandheldOptions(options_);
    handheld_options.clock = clock;
    handheld_ = std::make_unique<handheld::Handheld>(handheld_options);
    handheld_->AnswerMessageBoxes(options_.message_box_answer, options_.message_box_reading_ms);
    handheld_->InstallModule("CarvexDrv.dll", options_.driver_library);
    handheld_->InstallCardDriver("CarvexDrv.dll", "TVT");
    if (options_.viewer_library.empty()) {
        handheld_->InstallProgram("\\Windows\\ZelvoView", TestViewerMain);
    } else {
        // The program's library is loaded for each start, its resources given
        // to the instance the platform made for it, and its WinMain called.
        std::string library = options_.viewer_library.string();
        std::string resources = options_.viewer_resources.string();
        handheld::Handheld* hh = handheld_.get();
        handheld_->InstallProgram("\\Windows\\ZelvoView", [hh, library, resources](HINSTANCE instance) {
            void* module = hh->OpenProgramLibrary(library);
            if (module == nullptr) return 1;
            auto entry = reinterpret_cast<PROGRAMENTRY>(dlsym(module, "WinMain"));
            int code = 1;
            if (entry != nullptr && (resources.empty() || hh->AttachResourceFile(instance, resources))) {
                code = entry(instance, nullptr, nullptr, 5);
            }
            hh->CloseProgramLibrary(module);
            return code;
        });
    }
}

Session::~Session() {
    std::string reason;
    if (!closed_ && !Close(&reason)) {
        std::fprintf(stderr, "zelvo-emulator: cannot write %s: %s\n", FlashPath().c_str(), reason.c_str());
    }
}

bool Session::Close(std::string* reason) {
    if (closed_) return true;
    closed_ = true;
    // A recording still running ends before the handheld does.
    std::string record_error;
    if (video_ && !StopRecording(&record_error)) std::fprintf(stderr, "zelvo-emulator: %s\n", record_error.c_str());
    try {
        if (card_in_) {
            handheld_->RemoveCard();
            card_in_ = false;
            handheld_->RunFor(handheld::Milliseconds(100));
        }
        handheld_.reset();
    } catch (const std::exception&) {
        // A handheld that cannot finish removal is torn down regardless.
    }
    const bool saved = SaveFlash(reason);
    lock_.Release();  // the folder is another emulator's to take only once its image is back
    return saved;
}

void Session::Restart() {
    // The clock's rate (a window's pause and speed) is the person's, not
    // the handheld's: the new handheld keeps it.
    const handheld::ClockRate rate = handheld_ ? handheld_->clock_rate() : handheld::ClockRate{};
    std::string ignored;
    if (video_) StopRecording(&ignored);
    try {
        if (card_in_) {
            handheld_->RemoveCard();
            handheld_->RunFor(handheld::Milliseconds(100));
        }
        handheld_.reset();
    } catch (const std::exception&) {
        // A handheld that cannot finish removal is torn down regardless.
    }
    handheld_.reset();
    card_.reset();
    card_in_ = false;
    pictures_ = PictureMeter();
    sampled_activity_ = 0;
    insertions_ = Insertions();
    PutBackStart(journal_.start());
    Build(handheld::ClockMode::kVirtual);
    handheld_->SetClockRate(rate);
}

void Session::ResumeClock() { handheld_->SetClockMode(options_.clock); }

void Session::SamplePictures() {
    const handheld::Micros now = handheld_->Now();
    if (pictures_.Sampled() && handheld_->DisplayActivity() == sampled_activity_) {
        pictures_.SampleUnchanged(now);
        return;
    }
    sampled_activity_ = handheld_->DisplayActivity();
    pictures_.Sample(now, handheld_->Display());
}

void Session::InsertCard() {
    insertions_.Inserted(handheld_->Now(), handheld_->MessageBoxes().size());
    handheld_->InsertCard(*card_);
    card_in_ = true;
    // The pictures of a card before this insertion are none of this one's.
    pictures_.Restart();
}

bool Session::RemoveCard(std::string* reason) {
    handheld_->RemoveCard();
    card_in_ = false;
    handheld_->RunFor(handheld::Milliseconds(100));
    return SaveFlash(reason);
}

bool Session::PullCardOutAfterCycles(std::uint64_t cycles) {
    if (!card_in_) return false;
    card_->PullOutAfterCycles(cycles, [this] {
        // On the thread whose access found the card gone: the slot's removal
        // runs from the driving thread, at this very time, once no handheld
        // thread runs, as a person's removal does.
        handheld_->ScheduleAt(handheld_->Now(), [this] {
            if (!card_in_) return;
            handheld_->RemoveCard();
            card_in_ = false;
            if (std::string reason; !SaveFlash(&reason)) {
                std::fprintf(stderr, "the card is out, but its flash image cannot be written to %s: %s\n",
                             FlashPath().c_str(), reason.c_str());
            }
        });
    });
    return true;
}

bool Session::SaveFlash(std::string* reason) {
    std::string ignored;
    return SaveFlashImage(FlashPath(), card_->flash().words(), reason != nullptr ? reason : &ignored);
}

}  // namespace emulator

namespace emulator {

static_assert(VideoRecorder::kSampleRate == card::kSoundRate, "a recording holds the sound at the rate it is made");

bool Session::StartRecording(const std::filesystem::path& path, std::string* error) {
    if (video_) {
        *error = "a recording to " + video_->path().string() + " is running already";
        return false;
    }
    handheld::DisplayMemory display = handheld_->Display();
    video_ = VideoRecorder::Open(path, display.width, display.height, error);
    if (!video_) return false;
    recording_error_.clear();
    recording_start_ = handheld_->Now();
    recorded_samples_ = 0;
    ScheduleFrame();
    return true;
}

// Frame n (from 0) is the screen at the end of its period, n + 1 frame
// periods after the start (rounded down to the microsecond): a recording of
// two seconds holds sixty frames. Each time is counted from the start, so
// periods never drift.
void Session::ScheduleFrame() {
    const std::uint64_t period_end = static_cast<std::uint64_t>(video_->frames()) + 1;
    handheld::Micros when = recording_start_ + period_end * handheld::Seconds(1) / VideoRecorder::kFramesPerSecond;
    next_frame_ = handheld_->ScheduleAt(when, [this] { RecordFrame(); });
}

void Session::RecordFrame() {
    if (!video_) return;
    std::string error;
    // The frame period's sound, as the window plays it: the same samples for
    // the same settings and stream position.
    std::int16_t samples[VideoRecorder::kSamplesPerFrame];
    SoundSettings sound = card_in_ ? SoundNow(*card_) : SoundSettings{};
    sound.media_offset = recording_start_ * card::kSoundRate / handheld::Seconds(1);
    SoundSamples(sound, recorded_samples_, samples, VideoRecorder::kSamplesPerFrame);
    recorded_samples_ += VideoRecorder::kSamplesPerFrame;
    if (!video_->AddFrame(handheld_->Display(), samples, &error)) {
        if (recording_error_.empty()) recording_error_ = error;
        return;  // no further frames; the stop reports it
    }
    ScheduleFrame();
}

bool Session::StopRecording(std::string* error) {
    if (!video_) {
        *error = "no recording is running";
        return false;
    }
    handheld_->CancelScheduled(next_frame_);
    std::string finish_error;
    bool finished = video_->Finish(&finish_error);
    video_.reset();
    if (!recording_error_.empty()) {
        *error = recording_error_;
        return false;
    }
    if (!finished) *error = finish_error;
    return finished;
}

}  // namespace emulator
