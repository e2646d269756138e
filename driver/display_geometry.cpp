#include "display_geometry.h"

#include <tvt.h>

#include "messages.h"

DisplaySurface Surface = {};
FrameGeometry Geometry = {};

namespace {

// Guards Surface and Geometry between the control path, which rewrites them,
// and the transfer thread, which copies them once at the start of each pass.
CRITICAL_SECTION GeometryLock;
bool GeometryLockReady = false;
BYTE LastDisplayMode = 0;
// The Game API is open from an acquisition on its route until the release
// that follows it; HeldRoutes is the route set it was opened through.
bool GameApiHeld = false;
const DisplayRoutes* HeldRoutes = nullptr;

}  // namespace

void DisplayGeometryLoad() {
    Surface = DisplaySurface{};
    Geometry = FrameGeometry{};
    LastDisplayMode = 0;
    GameApiHeld = false;
    HeldRoutes = nullptr;
    InitializeCriticalSection(&GeometryLock);
    GeometryLockReady = true;
}

void DisplayGeometryUnload() {
    if (GeometryLockReady) DeleteCriticalSection(&GeometryLock);
    GeometryLockReady = false;
}

LONG SurfaceXStep() {
    if (Surface.kind == SURFACE_RAW_FRAME_BUFFER) return Surface.raw.cxStride;
    if (Surface.kind == SURFACE_GAME_API) return Surface.gameApi.cbxPitch;
    return 0;
}

LONG SurfaceYStep() {
    if (Surface.kind == SURFACE_RAW_FRAME_BUFFER) return Surface.raw.cyStride;
    if (Surface.kind == SURFACE_GAME_API) return Surface.gameApi.cbyPitch;
    return 0;
}

namespace {

FrameGeometry ComputeGeometry(BYTE mode) {
    FrameGeometry g = {};
    bool landscape = (mode & DM_LANDSCAPE) != 0;
    bool halfColumns = (mode & DM_HALF_COLUMNS) != 0;
    bool halfRows = (mode & DM_HALF_ROWS) != 0;

    g.sourceColumns = landscape ? 320 : 240;
    g.sourceRows = landscape ? 240 : 180;
    if (halfColumns) g.sourceColumns /= 2;
    if (halfRows) g.sourceRows /= 2;

    if (Surface.kind == SURFACE_NONE || Surface.baseAddress == nullptr) return g;  // nothing to draw on

    // The raw frame buffer is laid out for 480 x 640 and draws at twice the
    // size unless native size is asked for; the Game API screen is 240 x 320.
    bool raw = Surface.kind == SURFACE_RAW_FRAME_BUFFER;
    bool doubled = raw && (mode & DM_NATIVE_SIZE) == 0;
    LONG scale = doubled ? 2 : 1;
    g.columnCopies = scale * (halfColumns ? 2 : 1);
    g.rowCopies = scale * (halfRows ? 2 : 1);

    LONG xs = SurfaceXStep();
    LONG ys = SurfaceYStep();
    if (landscape) {
        g.pixelStep = -ys;  // source pixels run up the screen
        g.rowStep = xs;     // source rows run to the right
    } else {
        g.pixelStep = xs;
        g.rowStep = ys;
    }
    g.rowAdvance = g.rowCopies * g.rowStep;

    LONG x0, y0;
    if (!raw) {
        x0 = 0;
        y0 = landscape ? 319 : 29;
    } else if (doubled) {
        x0 = 0;
        y0 = landscape ? 639 : 59;
    } else {
        x0 = 120;
        y0 = landscape ? 480 : 149;
    }
    g.startOffset = x0 * xs + y0 * ys;
    return g;
}

}  // namespace

// The surface is read under the same lock that its acquisition takes.
void ApplyDisplayMode(BYTE mode) {
    EnterCriticalSection(&GeometryLock);
    LastDisplayMode = mode;
    Geometry = ComputeGeometry(mode);
    LeaveCriticalSection(&GeometryLock);
}

void ReapplyDisplayMode() {
    EnterCriticalSection(&GeometryLock);
    Geometry = ComputeGeometry(LastDisplayMode);
    LeaveCriticalSection(&GeometryLock);
}

FrameGeometry SnapshotFrameGeometry() {
    EnterCriticalSection(&GeometryLock);
    FrameGeometry g = Geometry;
    LeaveCriticalSection(&GeometryLock);
    return g;
}

FrameSnapshot SnapshotFrame() {
    EnterCriticalSection(&GeometryLock);
    FrameSnapshot snapshot = {Surface.baseAddress, Geometry};
    LeaveCriticalSection(&GeometryLock);
    return snapshot;
}

// ---- The display surface ------------------------------------------------------------------

namespace {

// The layouts cover 480 x 640 pixels of 16 bits on the raw frame buffer and
// 240 x 320 on the Game API surface; a surface that is smaller or of another
// depth would take pixels outside display memory.
bool RawFits(const RawFrameBufferInfo* raw) {
    return raw->pFramePointer != nullptr && raw->wBPP == 16 && raw->cxPixels >= 480 && raw->cyPixels >= 640 &&
           raw->cxStride != 0 && raw->cyStride != 0;
}

bool GameApiFits(const GXDisplayProperties* properties) {
    return properties->cBPP == 16 && properties->cxWidth >= 240 && properties->cyHeight >= 320 &&
           properties->cbxPitch != 0 && properties->cbyPitch != 0;
}

void InstallSurface(const DisplaySurface* surface) {
    EnterCriticalSection(&GeometryLock);
    Surface = *surface;
    Geometry = ComputeGeometry(LastDisplayMode);  // a mode applied before now takes effect here
    LeaveCriticalSection(&GeometryLock);
}

int QueryPlatformRawFrameBuffer(RawFrameBufferInfo* info) {
    HDC screen = GetDC(nullptr);
    int escape = ExtEscape(screen, GETRAWFRAMEBUFFER, 0, nullptr, sizeof *info, reinterpret_cast<LPSTR>(info));
    ReleaseDC(nullptr, screen);
    return escape;
}

void OpenPlatformGameApi() {
    GXGetDefaultKeys(GX_NORMALKEYS);
    GXOpenInput();
    GXOpenDisplay(nullptr, GX_FULLSCREEN);
}

// The Game API's calls are WINAPI functions, which a route's plain function
// pointer is not where WINAPI is a calling convention of its own: they are
// reached through functions of the route's type.
GXDisplayProperties PlatformGameApiProperties() { return GXGetDisplayProperties(); }

void* PlatformBeginDraw() { return GXBeginDraw(); }

bool PlatformBufferIsIndirect() { return GXIsDisplayDRAMBuffer() != 0; }

void ClosePlatformGameApi() {
    GXEndDraw();
    GXCloseDisplay();
    GXCloseInput();
}

}  // namespace

const DisplayRoutes PlatformDisplayRoutes = {
    QueryPlatformRawFrameBuffer, OpenPlatformGameApi,  PlatformGameApiProperties, PlatformBeginDraw,
    PlatformBufferIsIndirect,    ClosePlatformGameApi,
};

bool AcquireDisplaySurface() { return AcquireDisplaySurfaceFrom(&PlatformDisplayRoutes); }

bool AcquireDisplaySurfaceFrom(const DisplayRoutes* routes) {
    DisplaySurface surface = {};
    int escape = routes->queryRawFrameBuffer(&surface.raw);
    if (escape > 0 && RawFits(&surface.raw)) {
        surface.kind = SURFACE_RAW_FRAME_BUFFER;
        surface.baseAddress = static_cast<USHORT*>(surface.raw.pFramePointer);
        InstallSurface(&surface);
        return true;
    }

    // The Game API route: also taken when the raw buffer does not fit.
    routes->openGameApi();
    surface.gameApi = routes->gameApiProperties();
    USHORT* base = static_cast<USHORT*>(routes->beginDraw());
    GameApiHeld = true;
    HeldRoutes = routes;
    if (routes->bufferIsIndirect()) {
        ShowDriverMessage(TEXT("This is a WM2003SE machine but direct video buffer is not available!"));
        return false;
    }
    if (base == nullptr || !GameApiFits(&surface.gameApi)) {
        ShowDriverMessage(TEXT("The display does not fit the TV picture!"));
        return false;
    }
    surface.kind = SURFACE_GAME_API;
    surface.baseAddress = base;
    InstallSurface(&surface);
    return true;
}

void ReleaseDisplaySurface() {
    DisplaySurface none = {};
    InstallSurface(&none);
    if (!GameApiHeld) return;
    GameApiHeld = false;
    HeldRoutes->closeGameApi();
    HeldRoutes = nullptr;
}
