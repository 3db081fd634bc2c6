// <windows.h> as every Windows file of the core includes it: without the min and max macros,
// which would break std::min and std::numeric_limits<...>::max, and without the rarely used parts
// (sockets, cryptography, shell). The guards keep a definition made elsewhere (MinGW's C++
// library defines NOMINMAX itself) from being made twice.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
