// The device's file system: paths held inside the root, the ways of opening,
// share modes, reading and writing, the write limit, failure injection, the
// call log, and the root folder's life.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "platform/kernel/kernel.h"

namespace {

namespace fs = std::filesystem;
using handheld::Handheld;

// Reads through the host's own streams, so a check made with it does not depend on the handheld's
// file calls. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed at the end of its statement and the handheld finds the
// full content afterwards.
void WriteHost(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A folder of the test's own, removed at its end.
struct TempFolder {
    TempFolder() {
        // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
        // writable string of its own and not a literal.
        std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links that a test
    // places in here cost nothing beyond the folder.
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// Reads the whole file through the platform; "<error N>" when it cannot be opened.
std::string ReadDevice(const char16_t* name) {
    // Has to run inside Handheld::Run, as its callers do. It shares reading only, so it is refused
    // while another handle has the file open for writing.
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    // One read of at most 64 bytes, ample for the short texts stored by the tests. The resize
    // below cuts the buffer to the count that ReadFile reported, so "bookmarks" comes back as 9
    // characters without trailing zeros.
    std::string content(64, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    content.resize(got);
    return content;
}

class FileSystemTest : public ::testing::Test {
protected:
    Handheld hh;
    // Members are initialised in the order they are declared, so hh must stay above root.
    // GoogleTest builds a new fixture for each test, which gives every case its own handheld and
    // root folder.
    fs::path root = hh.FileRoot();
};

// ---- Paths --------------------------------------------------------------------

struct PathCase {
    const char* name;
    const char16_t* path;
};

class PathFormTest : public FileSystemTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathFormTest, NamesTheFileBelowTheRoot) {
    // The file is placed from the host side, in mixed case, so each spelling of the path is
    // measured against a name that the handheld did not produce itself.
    WriteHost(root / "Windows" / "chbkm_PAL.tvt", "bookmarks");
    std::string content;
    hh.Run([&] { content = ReadDevice(GetParam().path); });
    EXPECT_EQ(content, "bookmarks");
}

// All of these must lead to the same file. DotDotInside goes down to Windows, back up to the root,
// down to Windows again, and then "." changes nothing; it never climbs above the root, which is
// what separates it from the refused paths in EscapeTest. OtherCase needs a lookup that ignores
// case even where the host's file system does not.
INSTANTIATE_TEST_SUITE_P(
    Forms, PathFormTest,
    ::testing::Values(PathCase{"DotBackslash", u".\\Windows\\chbkm_PAL.tvt"},
                      PathCase{"Backslash", u"\\Windows\\chbkm_PAL.tvt"},
                      PathCase{"Slash", u"/Windows/chbkm_PAL.tvt"},
                      PathCase{"Mixed", u"\\Windows/chbkm_PAL.tvt"},
                      PathCase{"NoLeadingSeparator", u"Windows\\chbkm_PAL.tvt"},
                      PathCase{"DoubledSeparators", u"\\\\Windows\\\\chbkm_PAL.tvt"},
                      PathCase{"OtherCase", u"\\WINDOWS\\CHBKM_pal.TVT"},
                      PathCase{"DotDotInside", u"\\Windows\\..\\Windows\\.\\chbkm_PAL.tvt"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
    const char* name;
    const char16_t* path;
    DWORD error;
};

// Each attempt tries to create or empty a file outside the root; the file
// outside must stay as it is and nothing may appear beside the root.
class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, IsRefusedAndTouchesNothingOutside) {
    TempFolder host;
    // The root is a subfolder of the temporary folder, so that "outside" is its sibling and a
    // single ".." too many would reach it.
    fs::path inside = host.path / "root";
    fs::path outside = host.path / "outside";
    WriteHost(outside / "secret", "keep");
    fs::create_directories(inside / "Windows");
    // Both links sit inside the root but lead out of it. One stands for a folder in the middle of
    // a path and the other for the file at its end, so a check of the path's text alone would let
    // them through.
    fs::create_directory_symlink(outside, inside / "linked");
    fs::create_symlink(outside / "secret", inside / "Windows" / "secret");
    handheld::Options options;
    options.file_root = inside;
    Handheld hh(options);

    HANDLE file = nullptr;
    DWORD error = 0;
    hh.Run([&] {
        // CREATE_ALWAYS creates a missing file and empties an existing one, so an escape would
        // show either as a new entry or as the loss of "keep".
        file = CreateFileW(GetParam().path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        // Taken straight after the open and on the same thread, before another call can change the
        // last error.
        error = GetLastError();
    });
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(ReadHost(outside / "secret"), "keep");
    // The two entries are "root" and "outside". Had the DotDotFromDot path got through, "escaped"
    // would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(host.path), fs::directory_iterator()), 2);
}

// Paths that climb or link out of the root give ERROR_ACCESS_DENIED, while names with characters
// that are not allowed give ERROR_INVALID_NAME. DotDotAfterFolder goes one level down and two up,
// ending above the root. In UnpairedSurrogate the hex escape stops at the "x", which is no hex
// digit, so the name is the lone high surrogate D800 followed by the letter x.
INSTANTIATE_TEST_SUITE_P(
    Attempts, EscapeTest,
    ::testing::Values(
        EscapeCase{"DotDotAboveRoot", u"\\..\\outside\\secret", ERROR_ACCESS_DENIED},
        EscapeCase{"DotDotAfterFolder", u"\\Windows\\..\\..\\outside\\secret", ERROR_ACCESS_DENIED},
        EscapeCase{"DotDotFromDot", u".\\..\\escaped", ERROR_ACCESS_DENIED},
        EscapeCase{"DriveLetter", u"C:\\outside\\secret", ERROR_INVALID_NAME},
        EscapeCase{"SymlinkedFolder", u"\\linked\\secret", ERROR_ACCESS_DENIED},
        EscapeCase{"SymlinkedFile", u"\\Windows\\secret", ERROR_ACCESS_DENIED},
        EscapeCase{"Wildcard", u"\\Windows\\*", ERROR_INVALID_NAME},
        EscapeCase{"UnpairedSurrogate", u"\\Windows\\\xD800x", ERROR_INVALID_NAME},
        EscapeCase{"Empty", u"", ERROR_PATH_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSystemTest, AnAbsoluteHostPathIsADevicePathBelowTheRoot) {
    TempFolder outside;
    WriteHost(outside.path / "secret", "keep");
    std::u16string path;
    // Widening one char at a time is right for ASCII paths only. The leading slash of the host
    // path is then read as the device's own root.
    for (char c : (outside.path / "secret").string()) path += static_cast<char16_t>(c);
    std::string content;
    hh.Run([&] { content = ReadDevice(path.c_str()); });
    EXPECT_EQ(content, "<error 3>");  // its folders do not exist below the root
}

// ---- Opening --------------------------------------------------------------------

struct DispositionCase {
    const char* name;
    DWORD disposition;
    // When true, the file starts out holding "hello", so content_after tells whether the open kept
    // it or emptied it.
    bool exists_before;
    bool opens;
    // Independent of opens: a successful open of an existing file can still report
    // ERROR_ALREADY_EXISTS.
    DWORD error;               // GetLastError after the call
    const char* content_after;  // null: no file
};

class DispositionTest : public FileSystemTest,
                        public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(DispositionTest, CreatesOpensOrEmptiesAsAsked) {
    const DispositionCase& c = GetParam();
    fs::path host = root / "Windows" / "file.bin";
    if (c.exists_before) WriteHost(host, "hello");
    HANDLE file = nullptr;
    DWORD error = 0;
    hh.Run([&] {
        // A value that no case expects. Where ERROR_SUCCESS is expected, this proves that
        // CreateFileW itself reset the last error and did not merely leave it alone.
        SetLastError(12345);
        // The Windows folder is there even when the file is not, because a fresh root comes with
        // it. A missing file is therefore reported as a missing file and not as a missing path.
        file = CreateFileW(u"\\Windows\\file.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           c.disposition, 0, nullptr);
        error = GetLastError();
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
    });
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(error, c.error);
    if (c.content_after == nullptr) {
        EXPECT_FALSE(fs::exists(host));
    } else {
        EXPECT_EQ(ReadHost(host), c.content_after);
    }
    // Holds for refused opens too: a failed CreateFileW must not leave a kernel object behind.
    EXPECT_EQ(hh.LiveKernelObjects(), 0u);
}

// CREATE_ALWAYS and TRUNCATE_EXISTING both empty an existing file, but only the first reports
// ERROR_ALREADY_EXISTS. OPEN_ALWAYS reports it as well and keeps "hello". The value 9 is none of
// the five dispositions, so it is refused as a bad parameter before the file is changed.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, DispositionTest,
    ::testing::Values(
        DispositionCase{"CreateNewMissing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        DispositionCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "hello"},
        DispositionCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        DispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        DispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                        nullptr},
        DispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS, "hello"},
        DispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        DispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS,
                        "hello"},
        DispositionCase{"TruncateMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                        nullptr},
        DispositionCase{"TruncateExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        DispositionCase{"Unknown", 9, true, false, ERROR_INVALID_PARAMETER, "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSystemTest, OpeningFailsWithTheReasonForFoldersAndMissingFolders) {
    hh.Run([&] {
        // CREATE_ALWAYS makes a file but never the folder above it; the check after the run
        // confirms that Nowhere was not created on the way.
        EXPECT_EQ(CreateFileW(u"\\Nowhere\\file", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(CreateFileW(u"\\Windows", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // Emptying needs the right to write.
        HANDLE file = CreateFileW(u"\\f", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        EXPECT_TRUE(WriteFile(file, "abc", 3, nullptr, nullptr));
        CloseHandle(file);
        // The handle asks for reading only, so the call is refused as a bad parameter. The file
        // must keep its "abc", which is checked from the host afterwards.
        EXPECT_EQ(CreateFileW(u"\\f", GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    });
    EXPECT_FALSE(fs::exists(root / "Nowhere"));
    EXPECT_EQ(ReadHost(root / "f"), "abc");
}

// Something that is not a regular file in a file's place is refused at once,
// however it is opened: opening a FIFO for reading would wait for a writer,
// outside the scheduler's sight, and hang the handheld.
struct SpecialFile {
    const char* name;
    // A result of false skips the test instead of failing it, since what can be made depends on
    // the host's file system and the user's rights.
    bool (*make)(const fs::path& path);  // false: cannot be made here
};

struct SpecialCase {
    SpecialFile file;
    DWORD access;
    DWORD disposition;
};

// GoogleTest finds this by argument-dependent lookup and prints the kind of file in its messages.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const SpecialCase& c, std::ostream* out) { *out << c.file.name; }

bool MakeFifo(const fs::path& path) { return mkfifo(path.c_str(), 0644) == 0; }
bool MakeSocket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array that must also hold the terminating zero, so a path exactly as
    // long as the array is already too long.
    if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the name that bind created, so the socket's entry
    // stays in the folder for the test to open.
    close(fd);
    return made;
}
// Making a device node usually needs root rights. Without them mknod fails and the Device cases
// are skipped.
bool MakeDevice(const fs::path& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0; }  // zero

class SpecialFileTest : public FileSystemTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFileTest, IsRefusedBeforeItIsOpened) {
    const SpecialCase& c = GetParam();
    if (!c.file.make(root / "bookmarks")) GTEST_SKIP() << "cannot make " << c.file.name << " here";
    hh.Run([&] {
        EXPECT_EQ(CreateFileW(u"\\bookmarks", c.access, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
    struct stat info{};
    // lstat looks at the entry itself without opening it, so this check cannot block on the FIFO.
    // It shows that CREATE_ALWAYS did not put a regular file in the entry's place.
    ASSERT_EQ(lstat((root / "bookmarks").c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode)) << "replaced by a file";
}

std::vector<SpecialCase> SpecialCases() {
    std::vector<SpecialCase> cases;
    // Three kinds of file with four ways of opening give twelve cases. Truncation asks for writing
    // as well, because without that right it would be refused with ERROR_INVALID_PARAMETER and the
    // kind of file would not be what is tested.
    for (SpecialFile file : {SpecialFile{"Fifo", MakeFifo}, SpecialFile{"Socket", MakeSocket},
                             SpecialFile{"Device", MakeDevice}}) {
        cases.push_back({file, GENERIC_READ, OPEN_EXISTING});
        cases.push_back({file, GENERIC_WRITE, OPEN_ALWAYS});
        cases.push_back({file, GENERIC_WRITE, CREATE_ALWAYS});
        cases.push_back({file, GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    NotRegular, SpecialFileTest, ::testing::ValuesIn(SpecialCases()), [](const auto& info) {
        const SpecialCase& c = info.param;
        // The four ways differ in their disposition, so that alone gives each case a unique name,
        // for example FifoReadExisting. Test names may hold only letters, digits and underscores.
        const char* how = c.disposition == OPEN_EXISTING   ? "ReadExisting"
                          : c.disposition == OPEN_ALWAYS   ? "WriteOpenAlways"
                          : c.disposition == CREATE_ALWAYS ? "WriteCreateAlways"
                                                           : "Truncate";
        return std::string(c.file.name) + how;
    });

struct ShareCase {
    const char* name;
    // An access of 0 asks for neither reading nor writing, and a share of 0 admits no other reader
    // or writer.
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
};

class ShareModeTest : public FileSystemTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModeTest, AdmitsASecondOpenOnlyWhereBothAllowIt) {
    const ShareCase& c = GetParam();
    WriteHost(root / "shared", "content");
    HANDLE second = nullptr;
    DWORD error = 0;
    hh.Run([&] {
        HANDLE first = CreateFileW(u"\\shared", c.first_access, c.first_share, nullptr, OPEN_EXISTING,
                                   0, nullptr);
        // In a lambda a failed ASSERT leaves only the lambda, so the checks after Run still
        // execute.
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // CREATE_ALWAYS: a refused open must not empty the file either.
        second = CreateFileW(u"\\SHARED", c.second_access, c.second_share, nullptr,
                             c.second_access & GENERIC_WRITE ? CREATE_ALWAYS : OPEN_EXISTING, 0,
                             nullptr);
        error = GetLastError();
        // The second handle goes before the first, so the later open finds the file free of both.
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
        CloseHandle(first);
        // Once the first is closed the second open is always admitted.
        HANDLE again = CreateFileW(u"\\shared", c.second_access, c.second_share, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    });
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens);
    // The content is compared only after a refusal, because an admitted writer has emptied the
    // file through CREATE_ALWAYS.
    if (!c.second_opens) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(ReadHost(root / "shared"), "content");
    }
}

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;

// An open is admitted when its access is within the share of the earlier one and the earlier
// access is within its own share. In SecondDeniesTheFirstsRead the first allows the second to
// read, but the second shares nothing while the first is reading, so it is refused.
// WriterAfterWriteSharingReader passes both ways: SW admits the writer and SR admits the reader.
// The query-only open is admitted even with shares of 0 on both sides.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShareModeTest,
    ::testing::Values(ShareCase{"ReadersSharingRead", R, SR, R, SR, true},
                      ShareCase{"ReaderNoSharing", R, 0, R, SR, false},
                      ShareCase{"SecondDeniesTheFirstsRead", R, SR, R, 0, false},
                      ShareCase{"WriterAfterReadSharingReader", R, SR, W, SR, false},
                      ShareCase{"WriterAfterWriteSharingReader", R, SR | SW, W, SR, true},
                      ShareCase{"TwoWritersSharingBoth", W, SR | SW, W, SR | SW, true},
                      ShareCase{"WriterNoSharing", W, 0, R, SR | SW, false},
                      ShareCase{"QueryOnlyBesideExclusive", R | W, 0, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reading, writing, seeking ------------------------------------------------

TEST_F(FileSystemTest, ReadsWritesAndSeeksWithinAndBeyondTheEnd) {
    hh.Run([&] {
        HANDLE file = CreateFileW(u"\\data", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Starts at a value that no call here returns, so a count that was not written would be
        // noticed.
        DWORD done = 99;
        EXPECT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
        EXPECT_EQ(done, 10u);
        EXPECT_EQ(GetFileSize(file, nullptr), 10u);

        // From the start 2, then 3 further, is position 5. The 16-byte read then returns only the
        // 5 bytes left before the end at 10.
        EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
        EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_CURRENT), 5u);
        char buffer[16] = {};
        EXPECT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));
        EXPECT_EQ(std::string(buffer, done), "56789");
        // At the end a read succeeds with nothing.
        EXPECT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));
        EXPECT_EQ(done, 0u);

        // The end at 10 less 4 is 6. Going back 7 from there would be -1, which is refused, and
        // the next read still finds the character '6' at position 6.
        EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
        EXPECT_EQ(SetFilePointer(file, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
        // A failed seek leaves the position where it was.
        EXPECT_TRUE(ReadFile(file, buffer, 1, &done, nullptr));
        EXPECT_EQ(buffer[0], '6');

        // Writing past the end fills the gap with zeros.
        EXPECT_EQ(SetFilePointer(file, 12, nullptr, FILE_BEGIN), 12u);
        EXPECT_TRUE(WriteFile(file, "X", 1, &done, nullptr));
        DWORD high = 7;
        // One byte written at position 12 makes the size 13. The 7 in high must be replaced by 0,
        // since the size fits in the low 32 bits.
        EXPECT_EQ(GetFileSize(file, &high), 13u);
        EXPECT_EQ(high, 0u);

        LONG move_high = 1;  // 4 GiB + 0: beyond what 32 bits tell
        // With a high part the position is split: the return value is the low half, 0, and
        // move_high keeps the high half, 1. The 0 is therefore a success here. Moving the position
        // alone does not make the file longer, as the final size of 13 shows.
        EXPECT_EQ(SetFilePointer(file, 0, &move_high, FILE_BEGIN), 0u);
        EXPECT_EQ(move_high, 1);
        EXPECT_TRUE(FlushFileBuffers(file));
        EXPECT_TRUE(CloseHandle(file));
    });
    // The length is given because the text contains zeros, at which a plain C string would end: 10
    // digits, 2 zeros for the gap and the X make 13.
    EXPECT_EQ(ReadHost(root / "data"), std::string("0123456789\0\0X", 13));
}

TEST_F(FileSystemTest, ACallOutsideTheHandlesRightsOrOnABadHandleFails) {
    WriteHost(root / "data", "abc");
    hh.Run([&] {
        // Both opens share reading and writing, as otherwise the second would be refused and there
        // would be no pair of handles with one right each.
        HANDLE reader = CreateFileW(u"\\data", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE writer = CreateFileW(u"\\data", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        char buffer[4];
        DWORD done = 5;
        EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // A refused write must set the count to 0 and not leave the earlier 5 in it.
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // Flushing needs the right to write, so a handle opened for reading is turned away as
        // well.
        EXPECT_FALSE(FlushFileBuffers(reader));
        EXPECT_TRUE(CloseHandle(reader));
        EXPECT_TRUE(CloseHandle(writer));
        // A closed handle, an event handle and a made-up one are no files.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (HANDLE handle : {reader, event, reinterpret_cast<HANDLE>(0x7777)}) {
            EXPECT_FALSE(ReadFile(handle, buffer, 1, &done, nullptr));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
            EXPECT_EQ(GetFileSize(handle, nullptr), INVALID_FILE_SIZE);
            EXPECT_EQ(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        }
        // The event is a kernel object too; left open, it would spoil the count of 0 checked after
        // the run.
        CloseHandle(event);
    });
    EXPECT_EQ(ReadHost(root / "data"), "abc");
    EXPECT_EQ(hh.LiveKernelObjects(), 0u);
}

TEST_F(FileSystemTest, AWriteLimitFillsTheDiskPartWayAndClearingItLetsWritesGoOn) {
    // The limit counts bytes over all writes together and not per call: the first write uses 6 of
    // the 10 and leaves 4.
    hh.FailWritesAfter(10);
    hh.Run([&] {
        HANDLE file = CreateFileW(u"\\data", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD done = 0;
        EXPECT_TRUE(WriteFile(file, "abcdef", 6, &done, nullptr));
        EXPECT_EQ(done, 6u);
        EXPECT_FALSE(WriteFile(file, "ghijkl", 6, &done, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        // A write that fails part way still stores what fits and reports it, so "ghij" reaches the
        // file. The next write finds no room left and reports 0.
        EXPECT_EQ(done, 4u);
        EXPECT_FALSE(WriteFile(file, "m", 1, &done, nullptr));
        EXPECT_EQ(done, 0u);
        CloseHandle(file);
    });
    EXPECT_EQ(ReadHost(root / "data"), "abcdefghij");
    hh.ClearFailures();
    hh.Run([&] {
        HANDLE file = CreateFileW(u"\\data", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // A newly opened handle starts at position 0, so without this move "klm" would overwrite
        // "abc" instead of following the "j".
        SetFilePointer(file, 0, nullptr, FILE_END);
        EXPECT_TRUE(WriteFile(file, "klm", 3, nullptr, nullptr));
        CloseHandle(file);
    });
    EXPECT_EQ(ReadHost(root / "data"), "abcdefghijklm");
}

// ---- Folders, deleting, moving, attributes ---------------------------------------

TEST_F(FileSystemTest, DeletesMovesAndMakesFoldersWithTheirErrors) {
    WriteHost(root / "Windows" / "old", "old");
    WriteHost(root / "Windows" / "other", "other");
    hh.Run([&] {
        EXPECT_TRUE(CreateDirectoryW(u"\\Store", nullptr));
        // Names are compared without regard to case, so \store is already taken by \Store.
        EXPECT_FALSE(CreateDirectoryW(u"\\store", nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        // Only the last folder of a path is created; a missing one above it is an error.
        EXPECT_FALSE(CreateDirectoryW(u"\\Missing\\Inner", nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

        // A move never replaces an existing target, and both files stay as they were, so the later
        // move of "old" still finds it.
        EXPECT_FALSE(MoveFileW(u"\\Windows\\old", u"\\Windows\\other"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(MoveFileW(u"\\Windows\\none", u"\\Windows\\new"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_TRUE(MoveFileW(u"\\Windows\\old", u"\\Store\\moved"));

        // Even a handle that shares reading keeps the file from being deleted or renamed. The same
        // deletion succeeds once the handle is closed, here with the name in another case.
        HANDLE open = CreateFileW(u"\\Windows\\other", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        EXPECT_FALSE(DeleteFileW(u"\\Windows\\other"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(MoveFileW(u"\\Windows\\other", u"\\Windows\\renamed"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        CloseHandle(open);
        EXPECT_TRUE(DeleteFileW(u"\\Windows\\OTHER"));
        EXPECT_FALSE(DeleteFileW(u"\\Windows\\other"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(DeleteFileW(u"\\Store"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // The root itself cannot be moved, although its attributes can be asked for like those of
        // other folders.
        EXPECT_FALSE(MoveFileW(u"\\", u"\\Elsewhere"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

        EXPECT_EQ(GetFileAttributesW(u"\\Store"), FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(GetFileAttributesW(u"\\Store\\moved"), FILE_ATTRIBUTE_NORMAL);
        // The error tells which part is missing: the last name gives ERROR_FILE_NOT_FOUND, a
        // folder before it ERROR_PATH_NOT_FOUND.
        EXPECT_EQ(GetFileAttributesW(u"\\Store\\none"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(GetFileAttributesW(u"\\None\\none"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    });
    EXPECT_EQ(ReadHost(root / "Store" / "moved"), "old");
    EXPECT_FALSE(fs::exists(root / "Windows" / "old"));
    EXPECT_FALSE(fs::exists(root / "Windows" / "other"));
}

// ---- Failure injection --------------------------------------------------------

struct InjectedCase {
    // Serves both as the name passed to FailCall and as the name of the test case.
    const char* function;
    // A plain function pointer, so the lambdas in the table must not capture anything; what they
    // need comes in as the handle.
    bool (*call)(HANDLE file);  // true when the call reported failure
};

class InjectedFailureTest : public FileSystemTest,
                            public ::testing::WithParamInterface<InjectedCase> {};

TEST_P(InjectedFailureTest, FailsTheNamedCallOnceWithTheGivenError) {
    WriteHost(root / "Windows" / "data", "abc");
    // Arms one failure with error 1234 for this function alone, before the run starts. Calls to
    // other functions, such as the open below, do not use it up.
    hh.FailCall(GetParam().function, 1234, 1);
    hh.Run([&] {
        HANDLE file = INVALID_HANDLE_VALUE;
        // When CreateFileW is itself the function under test, opening the file here would consume
        // the single failure, so that case starts without a handle.
        if (std::string(GetParam().function) != "CreateFileW") {
            file = CreateFileW(u"\\Windows\\data", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
        }
        EXPECT_TRUE(GetParam().call(file));
        // Read right after the call, so each lambda has to leave its failing function as the last
        // call it makes.
        EXPECT_EQ(GetLastError(), 1234u);
        // The repeat must succeed, which also shows that the injected failure did none of the
        // work: had \Made been created the first time, the second CreateDirectoryW would fail with
        // an existing folder.
        EXPECT_FALSE(GetParam().call(file)) << "only once";
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    });
}

HANDLE OpenData() {
    return CreateFileW(u"\\Windows\\data", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InjectedFailureTest,
    ::testing::Values(
        InjectedCase{"CreateFileW",
                     [](HANDLE) {
                         HANDLE file = OpenData();
                         // Returns before CloseHandle, so the injected error is still the last one
                         // when the test reads it.
                         if (file == INVALID_HANDLE_VALUE) return true;
                         CloseHandle(file);
                         return false;
                     }},
        InjectedCase{"ReadFile",
                     [](HANDLE file) {
                         char buffer[3];
                         DWORD done = 0;
                         return !ReadFile(file, buffer, 3, &done, nullptr);
                     }},
        InjectedCase{"WriteFile", [](HANDLE file) { return !WriteFile(file, "x", 1, nullptr, nullptr); }},
        InjectedCase{"SetFilePointer",
                     [](HANDLE file) {
                         return SetFilePointer(file, 1, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER;
                     }},
        InjectedCase{"GetFileSize",
                     [](HANDLE file) { return GetFileSize(file, nullptr) == INVALID_FILE_SIZE; }},
        InjectedCase{"FlushFileBuffers", [](HANDLE file) { return !FlushFileBuffers(file); }},
        InjectedCase{"GetFileAttributesW",
                     [](HANDLE) { return GetFileAttributesW(u"\\Windows\\data") == INVALID_FILE_ATTRIBUTES; }},
        InjectedCase{"CreateDirectoryW", [](HANDLE) { return !CreateDirectoryW(u"\\Made", nullptr); }},
        InjectedCase{"MoveFileW",
                     [](HANDLE) {
                         // OPEN_ALWAYS creates the file on the first call and finds it again on
                         // the second, since the failed move left it in place. The handle is
                         // closed at once because an open file cannot be moved.
                         CloseHandle(CreateFileW(u"\\own", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
                         return !MoveFileW(u"\\own", u"\\moved");
                     }},
        InjectedCase{"DeleteFileW",
                     [](HANDLE) {
                         // The same preparation as for the move: the file must exist and be
                         // closed, or the second deletion would fail for a reason of its own.
                         CloseHandle(CreateFileW(u"\\own", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
                         return !DeleteFileW(u"\\own");
                     }}),
    [](const auto& info) { return std::string(info.param.function); });

// ---- Devices, the call log, the root ---------------------------------------------

TEST_F(FileSystemTest, ADeviceNameGoesToTheDeviceOpenerAndOtherNamesDoNot) {
    std::vector<std::u16string> asked;
    auto device = hh.kernel().CreateEvent(false, false);  // any object stands for the device
    // The opener returns a handle, or null with the reason in *error; CreateFileW turns the null
    // into INVALID_HANDLE_VALUE. It refers to asked and device by reference, so it can be called
    // only while this test body runs.
    hh.kernel().SetDeviceOpener([&](handheld::SimThread&, const WCHAR* name, DWORD, DWORD,
                                    DWORD* error) -> HANDLE {
        asked.emplace_back(name);
        if (std::u16string(name) == u"TVT1:") return hh.kernel().AddHandle(device);
        *error = ERROR_DEVICE_NOT_AVAILABLE;
        return nullptr;
    });
    hh.Run([&] {
        HANDLE opened = CreateFileW(u"TVT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    0, nullptr);
        EXPECT_NE(opened, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(opened));
        EXPECT_EQ(CreateFileW(u"COM2:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_AVAILABLE));
        // Not device names: a colon in a file name is refused.
        for (const char16_t* name : {u"TVT12:", u"TV1:", u"\\TVT1:", u"TVTX:"}) {
            EXPECT_EQ(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        }
    });
    // Just the two well-formed names, in the order of the calls, so the four others were refused
    // without asking the opener.
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"TVT1:", u"COM2:"}));
}

TEST_F(FileSystemTest, WithoutADeviceManagerADeviceIsNotFound) {
    hh.Run([&] {
        EXPECT_EQ(CreateFileW(u"TVT1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        // The name is still recognised as a device's, which is why the error is not
        // ERROR_INVALID_NAME as for a stray colon.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
}

TEST_F(FileSystemTest, EveryCallIsLoggedWithItsArgumentsAndResult) {
    // Drops whatever was logged before, so the comparison below can list the complete log.
    hh.ClearCallLog();
    HANDLE file = nullptr;
    hh.Run([&] {
        file = CreateFileW(u".\\Windows\\log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        WriteFile(file, "abcd", 4, nullptr, nullptr);
        CloseHandle(file);
        DeleteFileW(u"\\Windows\\none");
    });
    // The handle's value is not known in advance, so its logged text is replaced by the word
    // "handle" before comparing.
    std::string handle = handheld::Hex(reinterpret_cast<uintptr_t>(file));
    std::vector<std::string> calls;
    for (const auto& record : hh.CallLog()) {
        std::string line = record.function + "(" + record.arguments + ") = " + record.result;
        // Searches from the start again after each replacement. It ends because the inserted word
        // does not contain the number.
        for (std::size_t at; (at = line.find(handle)) != std::string::npos;) {
            line.replace(at, handle.size(), "handle");
        }
        calls.push_back(line);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "CreateFileW(\".\\u005cWindows\\u005clog\", 0x40000000, 0x0, CREATE_ALWAYS) = handle",
                         "WriteFile(handle, 4) = TRUE, 4",
                         "CloseHandle(handle) = TRUE",
                         "DeleteFileW(\"\\u005cWindows\\u005cnone\") = FALSE (error 2)",
                     }));
}

TEST(FileRoot, AFreshRootHasItsSystemFolderAndGoesAwayWithTheHandheld) {
    fs::path root;
    {
        Handheld hh;
        root = hh.FileRoot();
        EXPECT_TRUE(fs::is_directory(root / "Windows"));
        hh.Run([] {
            HANDLE file = CreateFileW(u"\\Windows\\x", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            CloseHandle(file);
        });
        // Checked while the handheld is alive, so that the missing root after the block means it
        // was removed and not that it was never filled.
        EXPECT_TRUE(fs::exists(root / "Windows" / "x"));
        // Lives at the same time as the first handheld, which shows that two of them do not share
        // a default root.
        Handheld other;
        EXPECT_NE(other.FileRoot(), root);
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(FileRoot, AGivenRootIsUsedAndKept) {
    // Declared outside the inner block so that it outlives the handheld; otherwise the last check
    // could not tell a kept root from one removed by the folder's own destructor.
    TempFolder host;
    WriteHost(host.path / "Windows" / "chbkm_PAL.tvt", "kept");
    {
        handheld::Options options;
        options.file_root = host.path;
        Handheld hh(options);
        EXPECT_EQ(hh.FileRoot(), host.path);
        std::string content;
        hh.Run([&] { content = ReadDevice(u".\\Windows\\chbkm_PAL.tvt"); });
        EXPECT_EQ(content, "kept");
    }
    EXPECT_EQ(ReadHost(host.path / "Windows" / "chbkm_PAL.tvt"), "kept");
}

}  // namespace
