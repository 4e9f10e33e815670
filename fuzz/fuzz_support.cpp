/*
 * Support for the fuzz targets. fail prints a check and aborts, and shown escapes text for its
 * messages. splitParts and joinParts pack several optional files into one input and unpack them
 * again. usePreferencesScratch points preferences at a per-process scratch folder, and placeFile
 * and fileBytes write, remove or read files there.
 */
#include "fuzz_support.h"

#include "store/libraries.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace qmk::fuzz {

void fail(const char* check, const QString& what)
{
    // Flushed before abort so the message reaches the log.
    std::fprintf(stderr, "\nFuzz oracle failed: %s\n  %s\n", check, what.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

QString shown(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        // Control characters, DEL and the backslash become \xNN, so a newline shows as \x0a and a
        // literal backslash cannot be mistaken for an escape.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'\\')
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

QString shown(const QStringList& list)
{
    QStringList items;
    for (const QString& s : list)
        items.append(shown(s));
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

std::vector<std::optional<QByteArray>> splitParts(QByteArrayView input, int count)
{
    // An empty input leaves every part absent.
    std::vector<std::optional<QByteArray>> parts(static_cast<size_t>(count));
    if (input.isEmpty())
        return parts;
    // Only bits 0 to 7 exist, so parts from the ninth on are never marked missing.
    const auto missing = static_cast<quint8>(input.front());
    const QByteArrayView marker(kPartMarker);
    qsizetype from = 1;
    for (int i = 0; i < count; ++i) {
        // The last part ignores the marker and takes everything left.
        qsizetype end = i + 1 < count ? input.indexOf(marker, from) : -1;
        if (end < 0)
            end = input.size();
        if (!(missing & (1u << i)))
            parts[static_cast<size_t>(i)] = input.sliced(from, end - from).toByteArray();
        // Clamped so parts after a missing marker come out empty: "\0abc" split into 2 gives
        // "abc", then from becomes 4 and the second part is empty.
        from = qMin(end + marker.size(), input.size());
    }
    return parts;
}

QByteArray joinParts(const std::vector<std::optional<QByteArray>>& parts)
{
    char missing = 0;
    QByteArray out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i])
            missing = static_cast<char>(missing | (1 << i));
        if (i > 0)
            out += kPartMarker;
        out += parts[i].value_or(QByteArray());
    }
    // The mask byte goes first, as splitParts expects.
    return missing + out;
}

void usePreferencesScratch()
{
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    // Left for the process's exit to remove: a fuzz run ends by exit() or by a crash report.
    static QTemporaryDir scratch(base + QStringLiteral("/qmk-fuzz-XXXXXX"));
    // The folder is static, so later calls reuse it and only set the variable and reset Libraries
    // again.
    if (!scratch.isValid())
        fail("scratch folder", scratch.errorString());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    Libraries::restoreInitialValues();
    if (!QDir().mkpath(Libraries::localDataFolder()))
        fail("scratch folder", QStringLiteral("cannot create the data folder"));
}

void placeFile(const QString& path, const std::optional<QByteArray>& bytes)
{
    // An absent part means the file must not exist; a file already missing is fine.
    if (!bytes) {
        if (QFile::exists(path) && !QFile::remove(path))
            fail("placeFile", QStringLiteral("cannot remove %1").arg(path));
        return;
    }
    QFile file(path);
    // A short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*bytes) != bytes->size())
        fail("placeFile", QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

std::optional<QByteArray> fileBytes(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as absent, matching an absent part.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

}  // namespace qmk::fuzz
