// Where display memory lies and how a display mode lays the card's picture
// out in it.
#ifndef CARVEX_DISPLAY_GEOMETRY_H
#define CARVEX_DISPLAY_GEOMETRY_H

#include <gx.h>
#include <rawframebuffer.h>
#include <windows.h>

enum SurfaceKind { SURFACE_NONE = 0, SURFACE_RAW_FRAME_BUFFER = 1, SURFACE_GAME_API = 2 };

struct DisplaySurface {
    int kind;
    RawFrameBufferInfo raw;
    GXDisplayProperties gameApi;
    USHORT* baseAddress;  // screen pixel (0, 0); null while no surface is held
};

// All fields zero until the first mode is applied: a surface acquired before
// it lays nothing out, and a copy pass over a zero geometry writes nothing. A
// mode applied with no surface held sets only the source size.
struct FrameGeometry {
    LONG startOffset;    // bytes from the base address to the first source pixel
    LONG sourceColumns;  // pixels per source row the card delivers
    LONG sourceRows;     // rows per frame
    LONG columnCopies;   // 1, 2 or 4
    LONG rowCopies;      // 1, 2 or 4
    LONG pixelStep;      // bytes between column copies on screen
    LONG rowStep;        // bytes between row copies on screen
    LONG rowAdvance;     // bytes from one source row's first pixel to the next's
};

// What one copy pass draws with, taken together under the geometry lock: the
// layout and the display memory it was computed for. A surface released after
// the snapshot is still written by the pass that took it; the end of viewing
// therefore stops the transfer thread before it releases the surface.
struct FrameSnapshot {
    USHORT* baseAddress;  // null: nothing is drawn
    FrameGeometry geometry;
};

extern DisplaySurface Surface;
extern FrameGeometry Geometry;

void DisplayGeometryLoad();
void DisplayGeometryUnload();

// Computes the geometry of a mode for the surface held. With no surface held
// only the source size is set (the decoder needs it) and nothing is drawn; the
// screen layout follows once a surface is acquired.
void ApplyDisplayMode(BYTE mode);
// Lays the last mode out again, on the surface now held; nothing before the
// first mode was applied.
void ReapplyDisplayMode();

// The two ways to display memory, as the platform offers them. The driver
// always goes through PlatformDisplayRoutes; another set offers the driver a
// display of the caller's making.
struct DisplayRoutes {
    // The raw frame-buffer escape on the screen's device context: above 0
    // when it answered into `info`.
    int (*queryRawFrameBuffer)(RawFrameBufferInfo* info);
    // The Game API: default keys, input and the full-screen display opened.
    void (*openGameApi)();
    GXDisplayProperties (*gameApiProperties)();
    void* (*beginDraw)();
    bool (*bufferIsIndirect)();  // the buffer is not display memory itself
    // Drawing ended, display and input closed.
    void (*closeGameApi)();
};

extern const DisplayRoutes PlatformDisplayRoutes;

// Obtains display memory at the start of viewing: the raw frame-buffer escape
// where it answers with a buffer that fits, the Game API otherwise. false
// (after a message) when the Game API buffer is not display memory itself or
// no surface fits the layouts; nothing is drawn then.
bool AcquireDisplaySurface();
bool AcquireDisplaySurfaceFrom(const DisplayRoutes* routes);
// Gives back what the last acquisition holds, once (through the routes it
// came from); a pass that snapshots after it draws nothing.
void ReleaseDisplaySurface();

// A consistent copy of the geometry (the source size the decoder needs).
FrameGeometry SnapshotFrameGeometry();
// The geometry with the base address it belongs to, for one whole copy pass.
FrameSnapshot SnapshotFrame();

// The x and y steps of the surface held, in bytes.
LONG SurfaceXStep();
LONG SurfaceYStep();

#endif
