#pragma once

// What tests of the audit folder compare: every record in the folder, counted, as a fresh read sees it.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <map>
#include <memory>

namespace qmk {

using Records = std::map<QByteArray, int>;

// Each file once (under its first name), no symbolic link followed.
inline Records recordsIn(const QString& folder)
{
    Records records;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries) {
        if (!e.isFirstAuditName())
            continue;
        const std::unique_ptr<QFile> file = openAuditChild(folder, e.rawName);
        if (!file)
            continue;
        AuditFileReader reader;
        reader.start(*file, e.recordsFrom);
        AuditFileRecord r;
        while (reader.next(r))
            ++records[r.text.toByteArray()];
    }
    return records;
}

}  // namespace qmk
