// The state folder's flash image: checked, read and written back so that a
// crash, a kill or a full disk at any moment leaves either the old image or
// the new one, never a part of one.
//
// Reading. Only a regular file of exactly kImageBytes is read (checked with
// lstat before it is opened, so a FIFO, a device, a socket, a folder or a
// symbolic link is never opened). A regular file of another size (cut short
// by a crash, padded, a huge sparse file) is not read: it is reported, kept
// beside the folder's other files as `flash.bin.damaged`, and the card starts
// erased, which the driver repairs at its first start. Anything else in the
// image's place makes the folder unusable.
//
// Writing. The image goes to `flash.bin.new`, is written whole, flushed to
// storage (fsync), closed and renamed over `flash.bin`; the folder is then
// flushed too, so that the rename itself survives a host crash. A
// `flash.bin.new` left by an interrupted write is never read: the old image
// beside it is still whole.
#ifndef EMULATOR_STATE_FOLDER_H
#define EMULATOR_STATE_FOLDER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace emulator {

constexpr const char* kFlashImageName = "flash.bin";
constexpr const char* kFlashImageNewName = "flash.bin.new";
constexpr const char* kFlashImageDamagedName = "flash.bin.damaged";

enum class ImageLoad {
    kLoaded,     // the words are the image's
    kAbsent,     // no image: a new, erased card
    kDamaged,    // an image of the wrong size, moved aside: an erased card (message says so)
    kUnusable,   // something that is not an image file is in its place (message says why)
};

struct ImageResult {
    ImageLoad outcome = ImageLoad::kAbsent;
    std::string message;  // for kDamaged and kUnusable: names the file
};

// Checks that `folder` can be written: a file can be made, written and
// removed there. False with the system's reason.
bool CheckWritableFolder(const std::filesystem::path& folder, std::string* reason);

// Reads the image at `path` into `words` (kWords of them); on any outcome but
// kLoaded, `words` is left as it was. A damaged image is moved aside first.
ImageResult LoadFlashImage(const std::filesystem::path& path, std::vector<std::uint16_t>* words);

// The steps of a write-back, in order; a test can stop the write at each.
enum class SaveStep { kCreate, kWriteFirstHalf, kWriteSecondHalf, kFlush, kClose, kRename, kFlushFolder };

// Writes `words` (kWords little-endian words) as the image at `path`, through
// `flash.bin.new` and a rename. `before_step`, when given, runs before each
// step. False with the system's reason in `reason`; the old image is then
// as it was.
bool SaveFlashImage(const std::filesystem::path& path, const std::vector<std::uint16_t>& words,
                    std::string* reason, const std::function<void(SaveStep)>& before_step = {});

}  // namespace emulator

#endif
