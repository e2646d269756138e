// How the handheld's interface declares its functions: with C linkage, and
// exported from the platform library. Each header of the handheld's own
// additions (the shell helpers, the Game API, the raw frame buffer, register
// access, PC Card Services, the kernel calls of kfuncs.h) includes this and
// windows.h, and uses the standard Win32 types only, so that it reads the same
// over this project's windows.h and over a Windows toolchain's.
#ifndef HANDHELD_API_H
#define HANDHELD_API_H

#ifndef HANDHELD_API
#if defined(_WIN32)
// A Windows toolchain (the header check): a plain declaration.
#ifdef __cplusplus
#define HANDHELD_API extern "C"
#else
#define HANDHELD_API extern
#endif
#elif defined(__cplusplus)
#define HANDHELD_API extern "C" __attribute__((visibility("default")))
#else
#define HANDHELD_API extern __attribute__((visibility("default")))
#endif
#endif

#endif
