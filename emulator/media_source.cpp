#include "emulator/media_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#ifdef TVT_HAVE_AVDEVICE
#include <libavdevice/avdevice.h>
#endif
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "card/picture.h"
#include "emulator/av_error.h"
#include "emulator/file_kind.h"

namespace emulator {

namespace {

// One stream of a file, demuxed and decoded in order from its start.
struct Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool draining = false;  // the file has ended; the decoder gives what it holds

    Decoding() = default;
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
    ~Decoding() { Close(); }

    void Close() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        stream = -1;
        draining = false;
    }

    // The file's best stream of `type`. False with the reason; a file
    // without such a stream is that too.
    bool Open(const std::filesystem::path& path, const AVInputFormat* input, AVMediaType type, std::string* error) {
        Close();
        int code = avformat_open_input(&format, path.c_str(), input, nullptr);
        if (code < 0) {
            *error = AvError(code);
            return false;
        }
        code = avformat_find_stream_info(format, nullptr);
        if (code < 0) {
            *error = "its streams cannot be read: " + AvError(code);
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, type, -1, -1, &decoder, 0);
        if (stream < 0 || decoder == nullptr) {
            *error = type == AVMEDIA_TYPE_VIDEO ? "it holds no picture that can be decoded"
                                                : "it holds no sound that can be decoded";
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (codec == nullptr || packet == nullptr || frame == nullptr) {
            *error = "out of memory";
            return false;
        }
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        // One decoding thread: the frames come in the same order, from the
        // same work, on every run.
        codec->thread_count = 1;
        code = avcodec_open2(codec, decoder, nullptr);
        if (code < 0) {
            *error = "its " + std::string(decoder->name) + " decoder cannot be opened: " + AvError(code);
            return false;
        }
        return true;
    }

    // The next frame into `frame`: 1, or 0 at the end, or a negative error.
    int Next() {
        for (;;) {
            int got = avcodec_receive_frame(codec, frame);
            if (got == 0) return 1;
            if (got == AVERROR_EOF) return 0;
            if (got != AVERROR(EAGAIN)) return got;
            if (draining) return 0;
            int read = av_read_frame(format, packet);
            if (read == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (read < 0) return read;
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) return sent;
        }
    }
};

class FfmpegMedia final : public card::MediaSource {
public:
    FfmpegMedia(std::filesystem::path path, std::string name, MediaKind kind, const AVInputFormat* input, bool live)
        : path_(std::move(path)), name_(std::move(name)), kind_(kind), input_(input), live_(live) {}
    ~FfmpegMedia() override {
        av_frame_free(&shown_);
        sws_freeContext(scaler_);
        swr_free(&resampler_);
    }

    bool Open(std::string* error) {
        shown_ = av_frame_alloc();
        if (shown_ == nullptr) {
            *error = "out of memory";
            return false;
        }
        if (!video_.Open(path_, input_, AVMEDIA_TYPE_VIDEO, error)) return false;
        // The stream's base rate (what a constant-rate file is made at), else
        // its average; 25 a second when neither is known.
        AVRational rate = video_.format->streams[video_.stream]->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0 || rate.num > 120 * rate.den) {
            rate = video_.format->streams[video_.stream]->avg_frame_rate;
        }
        if (rate.num <= 0 || rate.den <= 0 || rate.num > 1000 * rate.den) rate = AVRational{25, 1};
        rate_ = rate;
        int first = NextPicture();
        if (first <= 0) {
            *error = first == 0 ? "it holds no picture" : "its first picture cannot be decoded: " + AvError(first);
            return false;
        }
        if (kind_ == MediaKind::kImage) {
            total_ = 1;  // the first picture, for good
            video_.Close();
            return true;
        }
        if (live_) return true;
        // Sound, when the file has any: read on its own, from the start.
        std::string ignored;
        if (audio_.Open(path_, input_, AVMEDIA_TYPE_AUDIO, &ignored)) has_sound_ = true;
        else audio_.Close();
        return true;
    }

    bool Draw(int columns, int rows, handheld::Micros time, card::Picture* picture) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (failed_) return false;
        if (live_) {
            // The newest picture the camera has sent.
            int got = NextPicture();
            if (got < 0) return Fail("the camera stopped: " + AvError(got));
        } else if (total_ != 1) {
            // The frame for this time: counted from time 0 at the file's own rate.
            unsigned __int128 frames = static_cast<unsigned __int128>(time) * static_cast<unsigned>(rate_.num) /
                                       (static_cast<unsigned __int128>(rate_.den) * 1000000u);
            std::uint64_t wanted = static_cast<std::uint64_t>(frames);
            if (total_ != 0) wanted %= total_;
            if (Cached(wanted, columns, rows, picture)) return true;
            if (!Reach(wanted)) return false;
        }
        Convert(columns, rows, picture);
        return true;
    }

    bool HasSound() const override { return has_sound_; }

    void Sound(std::uint64_t first_sample, int rate, float* out, std::size_t count) override {
        std::fill(out, out + count, 0.0f);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!has_sound_ || sound_failed_ || rate <= 0) return;
        if (rate != sound_rate_) {
            sound_rate_ = rate;
            whole_sound_ = false;
            sound_total_ = 0;
            if (!RewindSound()) return;
        }
        std::size_t done = 0;
        while (done < count) {
            std::uint64_t position = first_sample + done;
            if (sound_total_ != 0) position %= sound_total_;
            if (position < sound_start_ && !RewindSound()) return;
            while (position >= sound_start_ + sound_.size()) {
                if (sound_total_ != 0) position %= sound_total_;
                if (position < sound_start_) {
                    if (!RewindSound()) return;
                    continue;
                }
                if (position < sound_start_ + sound_.size()) break;
                if (!MoreSound()) return;
            }
            std::size_t at = static_cast<std::size_t>(position - sound_start_);
            std::size_t take = std::min(count - done, sound_.size() - at);
            std::copy(sound_.begin() + static_cast<std::ptrdiff_t>(at),
                      sound_.begin() + static_cast<std::ptrdiff_t>(at + take), out + done);
            done += take;
            // Keep a second behind the position read, no more.
            if (!whole_sound_ && at > static_cast<std::size_t>(2 * rate)) {
                std::size_t drop = at - static_cast<std::size_t>(rate);
                sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(drop));
                sound_start_ += drop;
            }
        }
    }

    const std::string& name() const override { return name_; }

private:
    // The next picture of the file into shown_: 1, 0 at its end, or an error.
    int NextPicture() {
        int got = video_.Next();
        if (got != 1) return got;
        av_frame_unref(shown_);
        av_frame_move_ref(shown_, video_.frame);
        ++current_;
        return 1;
    }

    // Decodes on to frame `wanted` (from the start again if it lies behind);
    // the end of the file gives its length, and the loop goes round.
    bool Reach(std::uint64_t wanted) {
        while (current_ != static_cast<std::int64_t>(wanted)) {
            if (current_ > static_cast<std::int64_t>(wanted)) {
                std::string error;
                if (!video_.Open(path_, input_, AVMEDIA_TYPE_VIDEO, &error)) return Fail("it cannot be read again: " + error);
                current_ = -1;
            }
            int got = NextPicture();
            if (got < 0) return Fail("it stopped decoding at frame " + std::to_string(current_ + 1) + ": " + AvError(got));
            if (got == 0) {
                total_ = static_cast<std::uint64_t>(current_ + 1);
                wanted %= total_;
                if (total_ == 1) return true;
            }
        }
        return true;
    }

    bool Fail(const std::string& reason) {
        failed_ = true;
        std::fprintf(stderr, "zelvo-emulator: %s: %s; it shows snow from now on\n", name_.c_str(), reason.c_str());
        return false;
    }

    // A short file's pictures are kept as the card takes them, once decoded
    // and scaled, so that from its second round on a loop costs a copy a
    // field; a file whose pictures would take more than this is decoded
    // every round.
    static constexpr std::size_t kLargestKept = 64u << 20;  // bytes

    bool Cached(std::uint64_t frame, int columns, int rows, card::Picture* picture) {
        if (columns != kept_columns_ || rows != kept_rows_) {
            kept_.clear();
            kept_bytes_ = 0;
            keeping_ = true;
            kept_columns_ = columns;
            kept_rows_ = rows;
        }
        if (frame >= kept_.size() || kept_[frame].empty()) return false;
        picture->columns = std::max(columns, 0);
        picture->rows = std::max(rows, 0);
        picture->samples = kept_[frame];
        return true;
    }

    void Keep() {
        if (!keeping_ || live_ || current_ < 0 || converted_.empty()) return;
        const auto frame = static_cast<std::size_t>(current_);
        if (frame >= kept_.size()) kept_.resize(frame + 1);
        if (!kept_[frame].empty()) return;
        kept_bytes_ += converted_.size() * sizeof(card::Sample);
        if (kept_bytes_ > kLargestKept) {
            kept_.clear();
            kept_.shrink_to_fit();
            keeping_ = false;
            return;
        }
        kept_[frame] = converted_;
    }

    // shown_ scaled to the picture, in the card's samples (BT.601, studio range).
    void Convert(int columns, int rows, card::Picture* picture) {
        columns = std::max(columns, 0);
        rows = std::max(rows, 0);
        picture->columns = columns;
        picture->rows = rows;
        const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
        if (converted_frame_ == current_ && converted_columns_ == columns && converted_rows_ == rows &&
            converted_.size() == count) {
            picture->samples = converted_;
            return;
        }
        converted_.assign(count, card::Sample{16, 128, 128});
        if (count != 0) {
            scaler_ = sws_getCachedContext(scaler_, shown_->width, shown_->height,
                                           static_cast<AVPixelFormat>(shown_->format), columns, rows,
                                           AV_PIX_FMT_YUV444P, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT,
                                           nullptr, nullptr, nullptr);
            planes_.resize(count * 3);
            std::uint8_t* target[4] = {planes_.data(), planes_.data() + count, planes_.data() + 2 * count, nullptr};
            int strides[4] = {columns, columns, columns, 0};
            if (scaler_ != nullptr &&
                sws_scale(scaler_, shown_->data, shown_->linesize, 0, shown_->height, target, strides) == rows) {
                for (std::size_t i = 0; i < count; ++i) {
                    converted_[i] = card::Sample{target[0][i], target[1][i], target[2][i]};
                }
            }
        }
        converted_frame_ = current_;
        converted_columns_ = columns;
        converted_rows_ = rows;
        picture->samples = converted_;
        if (columns == kept_columns_ && rows == kept_rows_) Keep();
    }

    bool RewindSound() {
        if (whole_sound_) return true;
        std::string error;
        sound_.clear();
        sound_start_ = 0;
        swr_free(&resampler_);
        if (!audio_.Open(path_, input_, AVMEDIA_TYPE_AUDIO, &error)) return FailSound(error);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout in = audio_.codec->ch_layout;
        if (in.nb_channels == 0) av_channel_layout_default(&in, 1);
        if (swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, sound_rate_, &in, audio_.codec->sample_fmt,
                                audio_.codec->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            return FailSound("its sound cannot be resampled");
        }
        return true;
    }

    // The next piece of sound appended; false at a failure. The end of the
    // file gives the sound's length.
    bool MoreSound() {
        if (resampler_ == nullptr && !RewindSound()) return false;
        int got = audio_.Next();
        if (got < 0) return FailSound("its sound stopped decoding: " + AvError(got));
        const std::uint8_t** in = nullptr;
        int in_count = 0;
        if (got == 1) {
            in = const_cast<const std::uint8_t**>(audio_.frame->extended_data);
            in_count = audio_.frame->nb_samples;
        }
        int room = swr_get_out_samples(resampler_, in_count);
        if (room < 0) return FailSound("its sound cannot be resampled");
        std::size_t old = sound_.size();
        sound_.resize(old + static_cast<std::size_t>(room));
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(sound_.data() + old);
        int made = swr_convert(resampler_, &out, room, in, in_count);
        sound_.resize(old + static_cast<std::size_t>(std::max(made, 0)));
        if (got == 0) {
            sound_total_ = sound_start_ + sound_.size();
            if (sound_total_ == 0) return FailSound("it holds no sound");
            if (sound_start_ == 0) {
                // The whole sound is held: nothing more to read.
                whole_sound_ = true;
                swr_free(&resampler_);
                audio_.Close();
            }
        }
        return true;
    }

    bool FailSound(const std::string& reason) {
        sound_failed_ = true;
        std::fprintf(stderr, "zelvo-emulator: %s: %s; it is silent from now on\n", name_.c_str(), reason.c_str());
        return false;
    }

    const std::filesystem::path path_;
    const std::string name_;
    const MediaKind kind_;
    const AVInputFormat* const input_;
    const bool live_;

    std::mutex mutex_;  // everything below
    Decoding video_;
    AVFrame* shown_ = nullptr;       // the picture last decoded
    std::int64_t current_ = -1;      // its frame number, from 0
    std::uint64_t total_ = 0;        // frames in the file; 0 until its end was read
    AVRational rate_{25, 1};
    bool failed_ = false;
    SwsContext* scaler_ = nullptr;
    std::vector<std::uint8_t> planes_;
    std::vector<card::Sample> converted_;
    std::int64_t converted_frame_ = -2;
    int converted_columns_ = -1, converted_rows_ = -1;
    std::vector<std::vector<card::Sample>> kept_;  // by frame number; empty: not kept
    std::size_t kept_bytes_ = 0;
    bool keeping_ = true;
    int kept_columns_ = -1, kept_rows_ = -1;

    Decoding audio_;
    bool has_sound_ = false;
    bool sound_failed_ = false;
    bool whole_sound_ = false;       // the sound is held whole in sound_
    SwrContext* resampler_ = nullptr;
    int sound_rate_ = 0;
    std::vector<float> sound_;       // resampled sound from position sound_start_
    std::uint64_t sound_start_ = 0;
    std::uint64_t sound_total_ = 0;  // samples in the sound; 0 until its end was read
};

}  // namespace

std::shared_ptr<card::MediaSource> OpenFfmpegMedia(const std::filesystem::path& path, const std::string& name,
                                                   MediaKind kind, std::string* error) {
    av_log_set_level(AV_LOG_QUIET);  // the reasons are given here, once
    const AVInputFormat* input = nullptr;
    bool live = false;
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (kind == MediaKind::kInput && exists && S_ISCHR(status.st_mode)) {
#ifdef TVT_HAVE_AVDEVICE
        avdevice_register_all();
        input = av_find_input_format("video4linux2");
#endif
        if (input == nullptr) {
            *error = name + ": a camera needs FFmpeg's device input (libavdevice), which this build lacks";
            return nullptr;
        }
        live = true;
    } else if (!exists) {
        const bool device = kind == MediaKind::kInput && path.string().rfind("/dev/", 0) == 0;
        *error = name + (device ? ": no such device (" : ": cannot be read (") + std::strerror(errno) + ")";
        return nullptr;
    } else if (S_ISDIR(status.st_mode)) {
        *error = name + ": cannot be read (it is a folder)";
        return nullptr;
    } else if (!S_ISREG(status.st_mode)) {
        // A FIFO or a device would be read for as long as something writes
        // to it, the start waiting on it; only a camera is read live.
        *error = name + ": cannot be read (it is " + FileKind(status.st_mode) + ", not a regular file)";
        return nullptr;
    }
    auto media = std::make_shared<FfmpegMedia>(path, name, kind, input, live);
    std::string reason;
    if (!media->Open(&reason)) {
        *error = name + ": cannot be decoded: " + reason;
        return nullptr;
    }
    return media;
}

}  // namespace emulator
