#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <vector>

namespace qmk {

inline const QString kAuditFolderName = QStringLiteral("Audit Database.qmkadb");

// The audit database folder of the data folder as of this moment (it need not exist).
QString auditFolder();
QString auditFolderIn(const QString& dataFolder);

enum class AuditFileClass { Other, Audit, Consolidated };

// By name alone, letter case ignored: ".adbz" anywhere makes a consolidated file, else ".adb" anywhere
// an audit file ("audit.ADB.old" is one).
AuditFileClass classifyAuditName(QStringView name);

// One child of the audit database folder.
struct AuditFolderEntry {
    QString name;
    QString path;
    // Other for anything that is not a regular file (a directory, a dangling link, a socket), whatever
    // its name: only regular files are ever opened. A link to a regular file counts as that file.
    AuditFileClass fileClass = AuditFileClass::Other;
    bool regular = false;
    qint64 size = 0;
    QDateTime modified;  // UTC
    // What identifies the file across renames, for per-file bookkeeping.
    quint64 device = 0;
    quint64 inode = 0;

    bool isAuditFile() const { return fileClass != AuditFileClass::Other; }
};

struct AuditFolderListing {
    bool exists = false;  // false: no folder (or not a folder); no children
    // Every child, hidden ones included ("." and ".." are not children), audit file or not.
    std::vector<AuditFolderEntry> entries;  // by name in code-point order

    int childCount() const { return static_cast<int>(entries.size()); }
};

// One look at the folder: its children in code-point name order, each classified and stat-ed.
// A child that vanishes between the listing and its look is left out.
AuditFolderListing listAuditFolder(const QString& folder);

// The number of children, hidden ones included; -1 when the folder does not exist. Cheaper than a
// listing: nothing is stat-ed.
int auditFolderChildCount(const QString& folder);

}  // namespace qmk
