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

#include <stddef.h>

// The layout of a record the handheld defines byte by byte. HANDHELD_RECORD
// holds in every build; HANDHELD_RECORD_32 for a record with an address in it
// holds where addresses are 32-bit, as on the handheld (the m32 build, the
// i686 header check): on a 64-bit host such a field is pointer-sized, the
// host's one deviation, and the record is longer.
#ifdef __cplusplus
#define HANDHELD_RECORD(check) static_assert(check, #check)
#else
#define HANDHELD_RECORD(check) _Static_assert(check, #check)
#endif
#define HANDHELD_RECORD_32(check) HANDHELD_RECORD(sizeof(void*) != 4 || (check))

#endif
