#pragma once

// Shared by the fuzz targets: oracle failures, the expected error types, inputs that hold several
// files, and a scratch preferences folder.

#include "platform/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qmk::fuzz {

// An oracle failed. Prints what and aborts: libFuzzer keeps the input as a crash, the replay test fails.
[[noreturn]] void fail(const char* check, const QString& what);

#define FUZZ_CHECK(cond, what)                   \
    do {                                         \
        if (!(cond))                             \
            ::qmk::fuzz::fail(#cond, (what));    \
    } while (0)

inline QByteArrayView input(const uint8_t* data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A readable form of text for failure messages.
QString shown(const QString& text);
QString shown(const QStringList& list);

// Runs body and tells whether it returned (true) or raised E (false). Any other exception is a
// failure of the run: a reader may raise the project's own error for bad input, nothing else.
template <typename E, typename F>
bool raisesOnly(const char* what, F&& body)
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (const E&) {
        return false;
    } catch (...) {
        const ErrorReport r = describeCurrentException(QString::fromLatin1(what));
        fail(what, QStringLiteral("unexpected %1: %2").arg(r.typeName, r.message));
    }
}

// Runs body, which must not raise at all.
template <typename F>
void raisesNothing(const char* what, F&& body)
{
    struct Nothing {};
    raisesOnly<Nothing>(what, std::forward<F>(body));
}

// An input that stands for several files: a first byte whose bit i marks file i as missing, then
// the files' bytes, separated by the marker (the last file takes the rest).
inline constexpr char kPartMarker[] = "\n--8<--\n";
std::vector<std::optional<QByteArray>> splitParts(QByteArrayView input, int count);
QByteArray joinParts(const std::vector<std::optional<QByteArray>>& parts);

// Points the user's preferences folder at an empty scratch folder of its own (on a memory file
// system when there is one) for the rest of the process, with the local data folder in it.
void usePreferencesScratch();

// Writes the file when the part is present, removes it when absent. Aborts when it cannot.
void placeFile(const QString& path, const std::optional<QByteArray>& bytes);
std::optional<QByteArray> fileBytes(const QString& path);

}  // namespace qmk::fuzz
