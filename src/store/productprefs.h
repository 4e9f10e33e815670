#pragma once

#include "platform/sharedread.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace qmk {

// Quillmark's ".prefs.txt" in the data folder: line 7 lists its users, line 12 its clients. Nothing
// else of it is kept.
inline constexpr char kProductPrefsName[] = ".prefs.txt";
// What is taken from it at most. The product lists each user and each client there once: a large firm
// has a few thousand users and some tens of thousands of clients, a few megabytes. A file past any of
// these was not written by the product (a few bytes can make an empty entry, so 64 MB could otherwise
// become tens of millions of them), and is not read.
inline constexpr qint64 kProductPrefsMaxBytes = qint64(64) * 1024 * 1024;
inline constexpr qsizetype kProductPrefsMaxUsers = 100'000;
inline constexpr qsizetype kProductPrefsMaxClients = 1'000'000;
// The longest user or client name that is taken, in characters. The product's names are a person's or
// a client's name, a few dozen characters; one name of megabytes would cost its size many times over
// wherever it is copied, compared or drawn.
inline constexpr qsizetype kProductPrefsMaxNameLength = 4'096;

struct ProductPrefs {
    // How the read went, as readSharedFile tells it, without the bytes. A file that lists more users
    // or clients than the limits above is TooLarge too, its `problem` naming what it lists.
    SharedFileRead file;
    // Field 1 of every entry of line 7, in file order. Text is held as Unicode, so names need no
    // conversion to the product's own character set before they are compared. A name longer than
    // kProductPrefsMaxNameLength is held cut short (see cutLongName), and so can never be stored.
    QStringList userNames;
    // Field 4 of every record of line 12, in file order; empty where a record has fewer fields, cut
    // short as the users' names are where it is too long.
    QStringList clientNames;
    // Whether the file reaches line 12: a shorter one may be one the product is still writing.
    bool clientListWhole = false;

    bool isFile() const { return file.isFile(); }
};

// A name within kProductPrefsMaxNameLength as it is; a longer one as its first that many characters and
// an ellipsis: enough to tell it by, and one character longer than any name that can be stored.
QString cutLongName(QStringView name);

// Reads ".prefs.txt" at `path` as readSharedFile does, within kProductPrefsMaxBytes, and takes its
// users and clients within their limits. Raises nothing.
ProductPrefs readProductPrefs(const QString& path);
// The same for bytes already read from `path` (named in `problem` when they list too much).
ProductPrefs parseProductPrefs(QByteArrayView bytes, const QString& path);

}  // namespace qmk
