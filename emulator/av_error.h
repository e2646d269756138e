// FFmpeg's text for one of its error codes, for the messages of the
// recorder and the media reader alike.
#ifndef EMULATOR_AV_ERROR_H
#define EMULATOR_AV_ERROR_H

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace emulator {

inline std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace emulator

#endif
