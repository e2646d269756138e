#include "emulator/session.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "emulator/state_folder.h"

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
    return result;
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
    card_ = std::make_unique<card::TunerCard>(options_.stations ? card::Broadcast(*options_.stations)
                                                                : card::Broadcast::BuiltIn());
    std::vector<std::uint16_t> words;
    ImageResult image = LoadFlashImage(FlashPath(), &words);
    switch (image.outcome) {
        case ImageLoad::kLoaded: card_->flash().SetWords(words); break;
        case ImageLoad::kAbsent: break;  // a new card, erased
        case ImageLoad::kDamaged: notices_.push_back(image.message); break;
        case ImageLoad::kUnusable: throw std::runtime_error(image.message);
    }
    // Only what a trace asks for is recorded; see the scenario runner.
    card_->trace().SetKinds({false, false, false, false});
    card_->SetRequestIntervals(kRequestIntervalA, kRequestIntervalB);

    handheld_ = std::make_unique<handheld::Handheld>(HandheldOptions(options_));
    handheld_->AnswerMessageBoxes(IDOK, 1000);  // a user reads each box for a second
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
            void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) return 1;
            auto entry = reinterpret_cast<PROGRAMENTRY>(dlsym(module, "WinMain"));
            int code = 1;
            if (entry != nullptr && (resources.empty() || hh->AttachResourceFile(instance, resources))) {
                code = entry(instance, nullptr, nullptr, 5);
            }
            dlclose(module);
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
    return SaveFlash(reason);
}

void Session::InsertCard() {
    handheld_->InsertCard(*card_);
    card_in_ = true;
}

bool Session::RemoveCard(std::string* reason) {
    handheld_->RemoveCard();
    card_in_ = false;
    handheld_->RunFor(handheld::Milliseconds(100));
    return SaveFlash(reason);
}

bool Session::SaveFlash(std::string* reason) {
    std::string ignored;
    return SaveFlashImage(FlashPath(), card_->flash().words(), reason != nullptr ? reason : &ignored);
}

}  // namespace emulator
