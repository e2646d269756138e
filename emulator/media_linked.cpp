// OpenMedia for the programs that link the decoding in (the tests, the fuzz
// programs, the benchmarks): FFmpeg's, called directly. The emulator itself
// opens files through its media module instead (emulator/modules.cpp).
#include "emulator/media_source.h"

namespace emulator {

std::shared_ptr<card::MediaSource> OpenMedia(const std::filesystem::path& path, const std::string& name,
                                             MediaKind kind, std::string* error) {
    return OpenFfmpegMedia(path, name, kind, error);
}

}  // namespace emulator
