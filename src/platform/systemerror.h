#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

namespace qmk {

// The system's own words for an error number ("No space left on device"), for messages about files:
// Qt's error texts say "Unknown error" for much of what the system reports.
inline QString systemErrorText(int error = errno)
{
    char buffer[256];
    // The GNU strerror_r: returns the text, in buffer or in a static table.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

}  // namespace qmk
