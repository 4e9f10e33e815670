#include "security/lockfile.h"

#include "platform/text.h"

namespace qmk {

namespace {
const QString kAll = QStringLiteral("all");
}

LockFileState readLockFile(QByteArrayView head)
{
    LockFileState state;
    state.firstLine = splitLines(QString::fromUtf8(head.first(qMin<qsizetype>(head.size(), kLockFileReadLimit))))
                          .value(0);
    state.all = textEquals(state.firstLine, kAll);
    return state;
}

QByteArray lockFileBytes(bool all, const QString& requiredVersion)
{
    if (all)
        return kAll.toUtf8() + '\n';
    // Whatever the console would not read back as this version, the product would not either.
    const QByteArray bytes = requiredVersion.toUtf8() + '\n';
    const LockFileState back = readLockFile(bytes);
    if (back.all)
        throw LockFileError(QStringLiteral("The required version \"%1\" would lock every user out, so it is not "
                                           "written to the lock file: choose another version.")
                                .arg(requiredVersion));
    if (back.firstLine != requiredVersion)
        throw LockFileError(QStringLiteral("The required version \"%1\" cannot be written to the lock file as it "
                                           "is (a line end, a byte-order mark or its length): choose another "
                                           "version.")
                                .arg(QString(requiredVersion.left(80)).replace(u'\n', u' ').replace(u'\r', u' ')));
    return bytes;
}

}  // namespace qmk
