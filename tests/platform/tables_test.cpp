// The platform's tables give their entries back: each case takes an entry and
// gives it back many more times than its table holds, and everything the
// platform counts is the same after the last round as after the first.
#include <cardserv.h>
#include <ceddk.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "tests/gwe/res_builder.h"

namespace {

using handheld::Handheld;

// Answers every read with 0x5A5A.
class QuietCard : public handheld::SlotDevice {
public:
    std::uint16_t ReadRegister(std::uint32_t) override { return 0x5A5A; }
    void WriteRegister(std::uint32_t, std::uint16_t) override {}
    void Inserted(handheld::SlotBus&) override {}
    void Removed() override {}
};

// What the platform holds, counted.
struct Holdings {
    std::size_t threads, objects, handles, allocations, windows, gdi, slots, clients, modules, resources;
    bool operator==(const Holdings&) const = default;
};

Holdings Count(Handheld& hh) {
    return {hh.LiveThreads(),      hh.LiveKernelObjects(), hh.OpenHandles(),         hh.LiveLocalAllocations(),
            hh.LiveWindows(),      hh.LiveGdiObjects(),    hh.MappedCardWindows(),   hh.CardServicesClients(),
            hh.LoadedModules(),    hh.AttachedResourceModules()};
}

std::string Describe(const Holdings& h) {
    return "threads " + std::to_string(h.threads) + ", objects " + std::to_string(h.objects) + ", handles " +
           std::to_string(h.handles) + ", allocations " + std::to_string(h.allocations) + ", windows " +
           std::to_string(h.windows) + ", gdi " + std::to_string(h.gdi) + ", slots " + std::to_string(h.slots) +
           ", clients " + std::to_string(h.clients) + ", modules " + std::to_string(h.modules) + ", resources " +
           std::to_string(h.resources);
}

STATUS IgnoreEvents(CARD_EVENT, CARD_SOCKET_HANDLE, PCARD_EVENT_PARMS) { return CERR_SUCCESS; }
VOID IgnoreInterrupt(ULONG_PTR) {}
LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

template <class F>
F Export(HMODULE module, const WCHAR* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddressW(module, name)));
}

// A client of Card Services for one round: registered, with a window mapped
// and the interrupt requested, then all given back in reverse order.
void CardServicesRound(Handheld& hh) {
    hh.Run([] {
        HMODULE pcmcia = LoadLibraryW(u"pcmcia.dll");
        ASSERT_NE(pcmcia, nullptr);
        auto register_client = Export<REGISTERCLIENT>(pcmcia, u"CardRegisterClient");
        auto deregister_client = Export<DEREGISTERCLIENT>(pcmcia, u"CardDeregisterClient");
        auto request_window = Export<REQUESTWINDOW>(pcmcia, u"CardRequestWindow");
        auto map_window = Export<MAPWINDOW>(pcmcia, u"CardMapWindow");
        auto release_window = Export<RELEASEWINDOW>(pcmcia, u"CardReleaseWindow");
        auto request_irq = Export<REQUESTIRQ>(pcmcia, u"CardRequestIRQ");
        auto release_irq = Export<RELEASEIRQ>(pcmcia, u"CardReleaseIRQ");
        CARD_REGISTER_PARMS parameters{};
        CARD_CLIENT_HANDLE client = register_client(IgnoreEvents, &parameters);
        ASSERT_NE(client, nullptr);
        CARD_SOCKET_HANDLE socket{0, 0};
        CARD_WINDOW_PARMS window_parameters{};
        window_parameters.hSocket = socket;
        window_parameters.uWindowSize = 32;
        CARD_WINDOW_HANDLE window = request_window(client, &window_parameters);
        ASSERT_NE(window, nullptr);
        UINT32 granularity = 0;
        auto* registers = static_cast<volatile USHORT*>(map_window(window, 0, 32, &granularity));
        ASSERT_NE(registers, nullptr) << "error " << GetLastError();
        EXPECT_EQ(READ_REGISTER_USHORT(registers + 1), 0x5A5A);
        ASSERT_EQ(request_irq(client, socket, IgnoreInterrupt, 0), CERR_SUCCESS);
        EXPECT_EQ(release_irq(client, socket), CERR_SUCCESS);
        EXPECT_EQ(release_window(window), CERR_SUCCESS);
        EXPECT_EQ(deregister_client(client), CERR_SUCCESS);
        EXPECT_TRUE(FreeLibrary(pcmcia));
    });
}

// A client that leaves its window mapped: deregistering frees the window and
// its slot with it.
void CardServicesClientLeavingItsWindow(Handheld& hh) {
    hh.Run([] {
        HMODULE pcmcia = LoadLibraryW(u"pcmcia.dll");
        ASSERT_NE(pcmcia, nullptr);
        CARD_REGISTER_PARMS parameters{};
        CARD_CLIENT_HANDLE client = Export<REGISTERCLIENT>(pcmcia, u"CardRegisterClient")(IgnoreEvents, &parameters);
        ASSERT_NE(client, nullptr);
        CARD_WINDOW_PARMS window_parameters{};
        window_parameters.uWindowSize = 32;
        CARD_WINDOW_HANDLE window = Export<REQUESTWINDOW>(pcmcia, u"CardRequestWindow")(client, &window_parameters);
        UINT32 granularity = 0;
        ASSERT_NE(Export<MAPWINDOW>(pcmcia, u"CardMapWindow")(window, 0, 32, &granularity), nullptr);
        EXPECT_EQ(Export<DEREGISTERCLIENT>(pcmcia, u"CardDeregisterClient")(client), CERR_SUCCESS);
        EXPECT_TRUE(FreeLibrary(pcmcia));
    });
}

void EventHandleRound(Handheld& hh) {
    hh.Run([] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_TRUE(CloseHandle(event));
    });
}

// A window class registered, a window of it made and destroyed, the class
// unregistered: its atom comes back.
void WindowClassRound(Handheld& hh) {
    hh.Run([] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = PlainProc;
        window_class.lpszClassName = u"Round";
        ATOM atom = RegisterClassW(&window_class);
        ASSERT_NE(atom, 0) << "error " << GetLastError();
        HWND window = CreateWindowExW(0, u"Round", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(DestroyWindow(window));
        EXPECT_TRUE(UnregisterClassW(u"Round", nullptr));
    });
}

// A program started as a process with resources attached to its instance,
// leaving a handle and a window open: its end gives all of them back.
void ProcessRound(Handheld& hh) {
    hh.Run([] {
        PROCESS_INFORMATION information{};
        ASSERT_TRUE(CreateProcessW(u"\\Windows\\Leaver", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &information));
        ASSERT_EQ(WaitForSingleObject(information.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(information.hProcess));
        EXPECT_TRUE(CloseHandle(information.hThread));
    });
}

void InstallLeaver(Handheld& hh) {
    using namespace gwe_test;
    Bytes resources = File({Record(2, 100, SmallBitmap())});
    hh.InstallProgram("\\Windows\\Leaver", [&hh, resources](HINSTANCE instance) {
        if (!hh.AttachResources(instance, resources)) return 1;
        HBITMAP bitmap = LoadBitmapW(instance, MAKEINTRESOURCEW(100));
        if (bitmap == nullptr) return 2;
        DeleteObject(bitmap);
        CreateEventW(nullptr, TRUE, FALSE, nullptr);  // left open
        CreateWindowExW(0, u"STATIC", u"left", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
        return 0;
    });
}

struct TableCase {
    const char* name;
    int rounds;
    std::function<void(Handheld&)> round;
    std::function<void(Handheld&)> prepare = [](Handheld&) {};
};

void PrintTo(const TableCase& table, std::ostream* out) { *out << table.name; }

class Tables : public ::testing::TestWithParam<TableCase> {};

TEST_P(Tables, GiveEveryEntryBackRoundAfterRound) {
    const TableCase& table = GetParam();
    Handheld hh;
    QuietCard card;
    hh.InsertCard(card);
    Count(hh);  // the components counted start their own threads when first asked
    hh.RunFor(handheld::Milliseconds(10));
    table.prepare(hh);
    table.round(hh);
    hh.RunFor(handheld::Milliseconds(10));
    const Holdings first = Count(hh);
    for (int round = 1; round < table.rounds && !::testing::Test::HasFailure(); ++round) {
        table.round(hh);
        hh.ClearCallLog();  // the log's own growth is not a table's
    }
    hh.RunFor(handheld::Milliseconds(10));
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(Count(hh), first) << "after round 1: " << Describe(first) << "\nat the end: " << Describe(Count(hh));
}

// Round counts go well past each table's size: 64 register-window slots and
// 16384 class atoms; the others are held in maps and must end as they began.
INSTANTIATE_TEST_SUITE_P(
    Platform, Tables,
    ::testing::Values(TableCase{"CardServicesClientsWindowsAndInterrupts", 3 * 64, CardServicesRound},
                      TableCase{"DeregisteringFreesTheClientsWindowSlot", 3 * 64, CardServicesClientLeavingItsWindow},
                      TableCase{"KernelHandles", 5000, EventHandleRound},
                      TableCase{"WindowClassAtoms", 0x4000 + 100, WindowClassRound},
                      TableCase{"ProcessesAndTheirResources", 300, ProcessRound, InstallLeaver}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(ClassAtoms, EveryAtomTakenRefusesOneMoreUntilAClassIsUnregistered) {
    Handheld hh;
    hh.Run([] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = PlainProc;
        std::vector<std::u16string> names;
        DWORD error = 0;
        for (int i = 0; i <= 0x4000; ++i) {
            std::string digits = std::to_string(i);
            names.push_back(u"C" + std::u16string(digits.begin(), digits.end()));
            window_class.lpszClassName = names.back().c_str();
            if (RegisterClassW(&window_class) == 0) {
                error = GetLastError();
                break;
            }
        }
        // The control classes hold atoms of the range too.
        ASSERT_LT(names.size(), 0x4001u);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        const std::u16string& given_back = names[names.size() / 2];
        ASSERT_TRUE(UnregisterClassW(given_back.c_str(), nullptr));
        window_class.lpszClassName = names.back().c_str();
        EXPECT_NE(RegisterClassW(&window_class), 0);
        EXPECT_EQ(RegisterClassW(&window_class), 0);  // the range is full again
    });
}

}  // namespace
