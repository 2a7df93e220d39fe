#pragma once

// The library tests' temporary folders are made with POSIX mkdtemp(), which the Windows C
// runtime lacks; this stand-in (forced in by tests/windows/CMakeLists.txt) lets those tests run
// unchanged under Windows.

#include <direct.h>
#include <io.h>

#include <cstring>
#include <string>

inline char *mkdtemp(char *pattern)
{
    // _mktemp_s only picks a name: try again if someone else took it meanwhile.
    const std::string original = pattern;
    const std::size_t size = original.size() + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(pattern, original.c_str(), size);
        if (::_mktemp_s(pattern, size) != 0)
            return nullptr;
        if (::_mkdir(pattern) == 0)
            return pattern;
    }
    return nullptr;
}
