#include "store/productprefs.h"

#include "platform/text.h"
#include "security/clientlist.h"


namespace qmk {

namespace {

constexpr qsizetype kUsersLine = 7;
constexpr QStringView kUserEntrySeparator = u"-\u2022-";
constexpr QStringView kUserFieldSeparator = u"][";

}  // namespace

QString cutLongName(QStringView name)
{
    if (name.size() <= kProductPrefsMaxNameLength)
        return name.toString();
    return name.first(kProductPrefsMaxNameLength).toString() + u'\u2026';
}

ProductPrefs parseProductPrefs(QByteArrayView bytes, const QString& path)
{
    ProductPrefs p;
    p.file.found = SharedFileRead::Found::File;
    p.file.size = bytes.size();
    // Only the two lines are taken as text: the file may hold millions of other lines, none of them
    // read.
    const QList<QByteArrayView> lines = firstLines(bytes, kClientListLine);
    p.clientListWhole = lines.size() >= kClientListLine;
    // Neither line is the file's first, where alone a byte-order mark is no character of a line.
    const QString users = textFromUtf8(lines.value(kUsersLine - 1));
    const QString clients = textFromUtf8(lines.value(kClientListLine - 1));
    auto tooMany = [&](qsizetype most, const char* what) {
        p.file.found = SharedFileRead::Found::TooLarge;
        p.file.problem = tooManyEntriesProblem(path, most, QLatin1String(what));
        p.userNames.clear();
        p.clientNames.clear();
        p.clientListWhole = false;
        return p;
    };
    // Counted before anything is built of them.
    if (moreFieldsThan(users, kUserEntrySeparator, kProductPrefsMaxUsers))
        return tooMany(kProductPrefsMaxUsers, "users");
    if (moreFieldsThan(clients, kClientRecordSeparator, kProductPrefsMaxClients))
        return tooMany(kProductPrefsMaxClients, "clients");
    forEachField(users, kUserEntrySeparator, [&](QStringView entry) {
        p.userNames.append(cutLongName(fieldAt(entry, kUserFieldSeparator, 0)));
        return true;
    });
    p.clientNames = qmk::clientNames(clients);
    return p;
}

ProductPrefs readProductPrefs(const QString& path)
{
    SharedFileRead read = readSharedFile(path, {.maxSize = kProductPrefsMaxBytes});
    if (!read.isFile()) {
        ProductPrefs p;
        p.file = std::move(read);
        return p;
    }
    ProductPrefs p = parseProductPrefs(read.bytes, path);
    if (p.isFile()) {
        read.bytes = QByteArray();
        p.file = std::move(read);
    }
    return p;
}

}  // namespace qmk
