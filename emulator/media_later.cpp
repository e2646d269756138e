#include <cstdio>
#include <mutex>

#include "emulator/media_source.h"

namespace emulator {

namespace {

class MediaLater final : public card::MediaSource {
public:
    MediaLater(std::filesystem::path path, std::string name, MediaKind kind)
        : path_(std::move(path)), name_(std::move(name)), kind_(kind) {}

    bool Draw(int columns, int rows, handheld::Micros time, card::Picture* picture) override {
        card::MediaSource* media = Opened();
        return media != nullptr && media->Draw(columns, rows, time, picture);
    }
    // Even this question opens the file, since the answer lies in its streams; a failed opening
    // answers false.
    bool HasSound() const override {
        card::MediaSource* media = Opened();
        return media != nullptr && media->HasSound();
    }
    void Sound(std::uint64_t first_sample, int rate, float* out, std::size_t count) override {
        card::MediaSource* media = Opened();
        // With no source behind it, the buffer must still be written, so all `count` samples
        // become silence.
        if (media != nullptr) return media->Sound(first_sample, rate, out, count);
        std::fill(out, out + count, 0.0f);
    }
    const std::string& name() const override { return name_; }

private:
    card::MediaSource* Opened() const {
        // Threads arriving together wait here for one opening. A null result also uses up the
        // flag, so a failed file is neither tried nor reported again.
        std::call_once(once_, [this] {
            std::string error;
            media_ = OpenMedia(path_, name_, kind_, &error);
            if (media_ == nullptr) std::fprintf(stderr, "zelvo-emulator: %s; it shows snow\n", error.c_str());
        });
        return media_.get();
    }

    const std::filesystem::path path_;
    const std::string name_;
    const MediaKind kind_;
    // Mutable because HasSound is const yet may be the call that opens the file.
    mutable std::once_flag once_;
    mutable std::shared_ptr<card::MediaSource> media_;
};

}  // namespace

std::shared_ptr<card::MediaSource> OpenMediaLater(const std::filesystem::path& path, const std::string& name,
                                                  MediaKind kind) {
    // Never null, even for a bad path, unlike OpenMedia.
    return std::make_shared<MediaLater>(path, name, kind);
}

std::filesystem::path SampleVideo() { return TVT_SAMPLE_VIDEO; }

}  // namespace emulator
