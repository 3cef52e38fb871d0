// Narrow text of the system's ANSI code page, i.e. the locale's code set.
#pragma once

#include "platform/WinTypes.h"

namespace win {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Converts srcLength bytes (-1: up to and including the NUL) of the code
// page's text to UTF-16, like Windows: with dstLength 0 returns the length
// needed; otherwise writes at most dstLength units and returns how many, or
// 0 when they do not fit. Bytes that do not decode become U+FFFD (UTF-8:
// one per maximal ill-formed subpart, as platform/Utf.h says; other code
// sets: one per byte that starts no valid sequence). CP_ACP is the code set
// of the process's LC_CTYPE (iconv), as set by setlocale.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, char16_t* dst,
                        int dstLength);

}  // namespace win
