#include "emulator/video_recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "emulator/av_error.h"
#include "emulator/output_file.h"

namespace emulator {

namespace {

// The file is opened by OpenOutputFile, never by FFmpeg's own file protocol,
// whose blocking open would wait on a FIFO in the file's place; FFmpeg
// writes and seeks through these, as that protocol does with its descriptor.
constexpr int kIoBufferBytes = 32768;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteToFile(void* opaque, const std::uint8_t* bytes, int size) {
#else
int WriteToFile(void* opaque, std::uint8_t* bytes, int size) {
#endif
    int code = 0;
    if (!WriteAll(*static_cast<int*>(opaque), reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size),
                  &code)) {
        return AVERROR(code);
    }
    return size;
}

std::int64_t SeekInFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

constexpr int kFramesPerSecond = VideoRecorder::kFramesPerSecond;
constexpr int kSampleRate = VideoRecorder::kSampleRate;
constexpr int kSamplesPerFrame = VideoRecorder::kSamplesPerFrame;

// The file's life in one place: container, two streams with their encoders,
// the pixel converter and the sound not yet filling an encoder frame.
struct State {
    std::filesystem::path path;
    int width = 0, height = 0;
    AVFormatContext* format = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* converter = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;
    bool finished = false;
    long frames = 0;
    std::int64_t samples_sent = 0;  // sound samples given to the encoder
    std::vector<float> pending;     // sound not yet a whole encoder frame
    int fd = -1;                    // the file, which format->pb writes

    // Writes what FFmpeg still buffers and closes the file; 0 or the error.
    int CloseFile() {
        int code = 0;
        if (format != nullptr && format->pb != nullptr) {
            avio_flush(format->pb);
            code = format->pb->error;
            av_freep(&format->pb->buffer);
            avio_context_free(&format->pb);
        }
        if (fd >= 0 && ::close(fd) != 0 && code == 0) code = AVERROR(errno);
        fd = -1;
        return code;
    }

    ~State() {
        av_packet_free(&packet);
        av_frame_free(&sound);
        av_frame_free(&picture);
        sws_freeContext(converter);
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        CloseFile();
        if (format != nullptr) avformat_free_context(format);
    }

    bool Fail(const std::string& what, int code, std::string* error) {
        *error = "cannot record to " + path.string() + ": " + what + (code != 0 ? ": " + AvError(code) : "");
        return false;
    }

    // Takes every packet the encoder has ready into the file.
    bool Drain(AVCodecContext* codec, AVStream* stream, std::string* error) {
        for (;;) {
            int code = avcodec_receive_packet(codec, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
            if (code < 0) return Fail("encoding failed", code, error);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            code = av_interleaved_write_frame(format, packet);
            if (code < 0) return Fail("writing failed", code, error);
        }
    }

    bool SendSound(int count, std::string* error) {
        sound->nb_samples = count;
        int code = av_frame_make_writable(sound);
        if (code < 0) return Fail("no sound frame", code, error);
        auto* samples = reinterpret_cast<float*>(sound->data[0]);
        std::copy(pending.begin(), pending.begin() + count, samples);
        pending.erase(pending.begin(), pending.begin() + count);
        sound->pts = samples_sent;
        samples_sent += count;
        code = avcodec_send_frame(audio, sound);
        if (code < 0) return Fail("encoding the sound failed", code, error);
        return Drain(audio, audio_stream, error);
    }
};

class FfmpegRecorder final : public VideoRecorder {
public:
    explicit FfmpegRecorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
    ~FfmpegRecorder() override {
        std::string ignored;
        if (state_ && !state_->finished) Finish(&ignored);
    }

    bool AddFrame(const handheld::DisplayMemory& display, const std::int16_t* samples, std::string* error) override;
    bool Finish(std::string* error) override;
    long frames() const override { return state_->frames; }
    const std::filesystem::path& path() const override { return state_->path; }

private:
    std::unique_ptr<State> state_;
};

// The container the file's name asks for, by its extension alone (any case):
// only these three. Guessing from the name as the library does would also
// take streaming formats that write segment files beside the path (.m3u8,
// .mpd) and containers that cannot hold the streams as described.
const AVOutputFormat* ContainerFor(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* name = extension == ".mp4" ? "mp4" : extension == ".mkv" ? "matroska" : extension == ".mov" ? "mov" : nullptr;
    return name == nullptr ? nullptr : av_guess_format(name, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<VideoRecorder> OpenFfmpegRecorder(const std::filesystem::path& path, int width, int height,
                                                  std::string* error) {
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not the user's business
    auto state = std::make_unique<State>();
    State& s = *state;
    s.path = path;
    s.width = width;
    s.height = height;
    // What is at the path is looked at before anything else: a FIFO or a
    // device there is the reason, whatever its name says.
    if (!CheckOutputPath(path, error)) return nullptr;
    const AVOutputFormat* container = ContainerFor(path);
    if (container == nullptr) {
        s.Fail("the name does not say which container (.mp4, .mkv or .mov)", 0, error);
        return nullptr;
    }
    int code = avformat_alloc_output_context2(&s.format, container, nullptr, path.c_str());
    if (code < 0) {
        s.Fail("no container", code, error);
        return nullptr;
    }
    // No creation time, random segment id or library version in the file: the
    // same pictures and sound give the same bytes in every container.
    s.format->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* video_codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (video_codec == nullptr) video_codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVCodec* audio_codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (video_codec == nullptr || audio_codec == nullptr) {
        s.Fail("the library has no H.264, MPEG-4 or AAC encoder", 0, error);
        return nullptr;
    }
    if (avformat_query_codec(container, video_codec->id, FF_COMPLIANCE_NORMAL) != 1 ||
        avformat_query_codec(container, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) != 1) {
        s.Fail(std::string("the container ") + container->name + " cannot hold " + video_codec->name + " and AAC", 0,
               error);
        return nullptr;
    }
    const bool global_header = (container->flags & AVFMT_GLOBALHEADER) != 0;

    // Video: the screen at its own size, one frame per frame period.
    s.video_stream = avformat_new_stream(s.format, nullptr);
    s.video = avcodec_alloc_context3(video_codec);
    if (s.video_stream == nullptr || s.video == nullptr) {
        s.Fail("out of memory", 0, error);
        return nullptr;
    }
    s.video->width = width;
    s.video->height = height;
    s.video->time_base = AVRational{1, kFramesPerSecond};
    s.video->framerate = AVRational{kFramesPerSecond, 1};
    s.video->gop_size = kFramesPerSecond;
    s.video->pix_fmt = AV_PIX_FMT_YUV420P;
    s.video->bit_rate = 2000000;
    s.video->thread_count = 1;  // the same bytes from the same pictures
    s.video->flags |= AV_CODEC_FLAG_BITEXACT;
    if (global_header) s.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (video_codec->id == AV_CODEC_ID_H264) {
        av_opt_set(s.video->priv_data, "preset", "veryfast", 0);
        av_opt_set(s.video->priv_data, "crf", "12", 0);  // screen text stays sharp
    }
    code = avcodec_open2(s.video, video_codec, nullptr);
    if (code < 0) {
        s.Fail("the video encoder does not open", code, error);
        return nullptr;
    }
    avcodec_parameters_from_context(s.video_stream->codecpar, s.video);
    s.video_stream->time_base = s.video->time_base;

    // Sound: the station's tone, mono.
    s.audio_stream = avformat_new_stream(s.format, nullptr);
    s.audio = avcodec_alloc_context3(audio_codec);
    if (s.audio_stream == nullptr || s.audio == nullptr) {
        s.Fail("out of memory", 0, error);
        return nullptr;
    }
    s.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.audio->sample_rate = kSampleRate;
    av_channel_layout_default(&s.audio->ch_layout, 1);
    s.audio->bit_rate = 64000;
    s.audio->time_base = AVRational{1, kSampleRate};
    s.audio->thread_count = 1;
    s.audio->flags |= AV_CODEC_FLAG_BITEXACT;
    if (global_header) s.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    code = avcodec_open2(s.audio, audio_codec, nullptr);
    if (code < 0) {
        s.Fail("the sound encoder does not open", code, error);
        return nullptr;
    }
    avcodec_parameters_from_context(s.audio_stream->codecpar, s.audio);
    s.audio_stream->time_base = s.audio->time_base;

    s.picture = av_frame_alloc();
    s.sound = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (s.picture == nullptr || s.sound == nullptr || s.packet == nullptr) {
        s.Fail("out of memory", 0, error);
        return nullptr;
    }
    s.picture->format = s.video->pix_fmt;
    s.picture->width = width;
    s.picture->height = height;
    code = av_frame_get_buffer(s.picture, 0);
    if (code < 0) {
        s.Fail("no picture frame", code, error);
        return nullptr;
    }
    s.sound->format = s.audio->sample_fmt;
    s.sound->sample_rate = kSampleRate;
    av_channel_layout_copy(&s.sound->ch_layout, &s.audio->ch_layout);
    s.sound->nb_samples = s.audio->frame_size;
    code = av_frame_get_buffer(s.sound, 0);
    if (code < 0) {
        s.Fail("no sound frame", code, error);
        return nullptr;
    }
    s.converter = sws_getContext(width, height, AV_PIX_FMT_RGB565LE, width, height, s.video->pix_fmt, SWS_POINT,
                                 nullptr, nullptr, nullptr);
    if (s.converter == nullptr) {
        s.Fail("no pixel converter", 0, error);
        return nullptr;
    }

    s.fd = OpenOutputFile(path, error);
    if (s.fd < 0) return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    s.format->pb = buffer != nullptr
                       ? avio_alloc_context(buffer, kIoBufferBytes, 1, &s.fd, nullptr, WriteToFile, SeekInFile)
                       : nullptr;
    if (s.format->pb == nullptr) {
        av_free(buffer);
        s.Fail("out of memory", 0, error);
        return nullptr;
    }
    code = avformat_write_header(s.format, nullptr);
    if (code < 0) {
        s.Fail("the header cannot be written", code, error);
        return nullptr;
    }
    s.header_written = true;
    return std::make_unique<FfmpegRecorder>(std::move(state));
}

bool FfmpegRecorder::AddFrame(const handheld::DisplayMemory& display, const std::int16_t* samples, std::string* error) {
    State& s = *state_;
    if (s.finished) return s.Fail("the recording has ended", 0, error);
    if (display.width != s.width || display.height != s.height) return s.Fail("the screen changed size", 0, error);
    int code = av_frame_make_writable(s.picture);
    if (code < 0) return s.Fail("no picture frame", code, error);
    const auto* source = reinterpret_cast<const std::uint8_t*>(display.pixels);
    const int source_stride = static_cast<int>(display.stride);
    sws_scale(s.converter, &source, &source_stride, 0, s.height, s.picture->data, s.picture->linesize);
    s.picture->pts = s.frames++;
    code = avcodec_send_frame(s.video, s.picture);
    if (code < 0) return s.Fail("encoding the picture failed", code, error);
    if (!s.Drain(s.video, s.video_stream, error)) return false;

    for (int i = 0; i < kSamplesPerFrame; ++i) s.pending.push_back(static_cast<float>(samples[i]) / 32768.0f);
    while (static_cast<int>(s.pending.size()) >= s.audio->frame_size) {
        if (!s.SendSound(s.audio->frame_size, error)) return false;
    }
    return true;
}

bool FfmpegRecorder::Finish(std::string* error) {
    State& s = *state_;
    if (s.finished) return true;
    s.finished = true;
    bool ok = true;
    if (!s.pending.empty()) ok = s.SendSound(static_cast<int>(s.pending.size()), error);
    // Flush: a null frame, then whatever the encoders still hold.
    if (ok) ok = avcodec_send_frame(s.video, nullptr) >= 0 && s.Drain(s.video, s.video_stream, error);
    if (ok) ok = avcodec_send_frame(s.audio, nullptr) >= 0 && s.Drain(s.audio, s.audio_stream, error);
    if (s.header_written) {
        int code = av_write_trailer(s.format);
        if (ok && code < 0) ok = s.Fail("the index cannot be written", code, error);
    }
    int code = s.CloseFile();
    if (ok && code < 0) ok = s.Fail("the file cannot be closed", code, error);
    return ok;
}

}  // namespace emulator
