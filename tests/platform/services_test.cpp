// The loader, the registry, processes and Card Services on their own.
#include <cardserv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;
using ::testing::ElementsAre;

TEST(Registry, AValueLongerThanTheBufferFailsTheQueryAndSaysHowLongItIs) {
    Handheld hh;
    hh.SetRegistryValue("Drivers\\Active\\07", "Sckt", REG_BINARY, {1, 0, 9});
    hh.Run([] {
        HKEY key = nullptr;
        // The path differs in case from the stored one, and the value name does further down: both
        // lookups ignore case.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"drivers\\ACTIVE\\07", 0, 0, &key), ERROR_SUCCESS);
        BYTE data[2] = {0xEE, 0xEE};
        DWORD size = 2;
        // size goes both ways: it brings in the room in the buffer, here 2, and takes back the
        // full length of the value, 3.
        EXPECT_EQ(RegQueryValueExW(key, u"Sckt", nullptr, nullptr, data, &size), ERROR_MORE_DATA);
        EXPECT_EQ(size, 3u);
        EXPECT_THAT(data, ElementsAre(0xEE, 0xEE));  // nothing cut and copied
        BYTE whole[4] = {};
        // The failed query left 3 in size, so it is set again to the real capacity before the next
        // call.
        size = sizeof whole;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExW(key, u"sckt", nullptr, &type, whole, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        EXPECT_THAT(whole, ElementsAre(1, 0, 9, 0));
        EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, whole, &size), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        // The first close ended the handle, so a second one is refused.
        EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\08", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    });
}

TEST(Loader, BuiltInCardServicesExportsAllTwentyThreeNamesUnlessOneIsTakenOut) {
    const char16_t* names[] = {
        u"CardRegisterClient", u"CardDeregisterClient", u"CardGetFirstTuple", u"CardGetNextTuple",
        u"CardGetTupleData", u"CardGetParsedTuple", u"CardRequestExclusive", u"CardReleaseExclusive",
        u"CardRequestSocketMask", u"CardReleaseSocketMask", u"CardGetEventMask", u"CardSetEventMask",
        u"CardResetFunction", u"CardRequestWindow", u"CardReleaseWindow", u"CardModifyWindow", u"CardMapWindow",
        u"CardGetStatus", u"CardRequestIRQ", u"CardReleaseIRQ", u"CardRequestConfiguration",
        u"CardReleaseConfiguration", u"CardAccessConfigurationRegister"};
    Handheld hh;
    // The bare lower-case name also covers the module when it is loaded by full path in capitals.
    hh.OmitExport("pcmcia.dll", "CardModifyWindow");
    hh.Run([&] {
        HMODULE pcmcia = LoadLibraryW(u"\\Windows\\PCMCIA.DLL");
        ASSERT_NE(pcmcia, nullptr);
        EXPECT_EQ(LoadLibraryW(u"pcmcia.dll"), pcmcia);  // counted, not loaded twice
        std::vector<std::u16string> missing;
        for (const char16_t* name : names) {
            if (GetProcAddressW(pcmcia, name) == nullptr) missing.push_back(name);
        }
        EXPECT_THAT(missing, ElementsAre(u"CardModifyWindow"));
        // The missing name is the sixteenth, so this also shows that the seven lookups that
        // succeed after it leave the error code alone.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        // Two loads need two frees; the third finds nothing left to release and fails.
        EXPECT_TRUE(FreeLibrary(pcmcia));
        EXPECT_TRUE(FreeLibrary(pcmcia));
        EXPECT_FALSE(FreeLibrary(pcmcia));
        EXPECT_EQ(LoadLibraryW(u"nothing.dll"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    });
    EXPECT_EQ(hh.LoadedModules(), 0u);
}

TEST(Processes, AnInstalledProgramRunsOnItsOwnThreadAndAMissingOneFailsWithCode2) {
    Handheld hh;
    int ran = 0;
    hh.InstallProgram("\\Windows\\Tool", [&](HINSTANCE) {
        ++ran;
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // left open: closed at exit
        (void)event;
        return 7;
    });
    // Taken before the process starts, so everything the run creates has to be gone again for the
    // final comparison to hold.
    std::size_t objects = hh.LiveKernelObjects();
    hh.Run([&] {
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(u"\\windows\\tool", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &info));
        // The exit code is read only after this wait; it is the program's return value, 7.
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, 7u);
        // Both handles are closed so that the process and its thread don't stay alive through them
        // and raise the object count above the baseline.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        PROCESS_INFORMATION none{};
        // No program is installed under this path, so creation fails with ERROR_FILE_NOT_FOUND,
        // which is 2.
        EXPECT_FALSE(CreateProcessW(u"\\Windows\\ZelvoView", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    nullptr, &none));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(hh.LiveKernelObjects(), objects);  // the process's own event went with it
}

}  // namespace
