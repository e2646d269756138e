#include "emulator/script/handheld_files.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace emulator {

bool HandheldFile(handheld::Handheld& hh, const std::string& path, std::filesystem::path* host) {
    std::filesystem::path result = hh.FileRoot();
    std::size_t at = 0;
    bool any = false;
    while (at <= path.size()) {
        std::size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            result /= part;
            any = true;
        }
        at = end + 1;
    }
    *host = result;
    return any;
}

bool ReadWhole(const std::filesystem::path& path, std::string* bytes) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Sha256Hex(const std::string& bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    for (std::uint8_t byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace emulator
