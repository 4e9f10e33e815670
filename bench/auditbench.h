#pragma once

// What the audit benchmarks share: one look at a generated audit folder for the bytes a reader must
// decipher, and the raw single-core Blowfish decipher of that many bytes with the audit key, which
// every audit benchmark prints its time beside.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "fixtures/auditfolder.h"
#include "security/textcipher.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <benchmark/benchmark.h>
#include <nettle/blowfish.h>

#include <algorithm>
#include <vector>

namespace qmk::bench {

// Writes the benchmarks' generated audit database into the data folder `dataFolder`: `records`
// records over `files` files, `consolidated` of them consolidated, from 300 clients and 3,000
// matters. The plan's locale becomes the default, so the console reads the display times as they
// were written.
inline void writeAuditFolder(const QString& dataFolder, qint64 records, int files, int consolidated = 10)
{
    fixtures::AuditFolderPlan plan;
    plan.records = records;
    plan.auditFiles = files - consolidated;
    plan.consolidatedFiles = consolidated;
    plan.clients = 300;
    plan.matters = 3000;
    QLocale::setDefault(plan.locale);
    fixtures::writeAuditFolder(dataFolder, plan);
}

struct AuditFolderBytes {
    std::vector<QString> files;  // the audit files, in listing order
    qint64 records = 0;
    qint64 cipherBytes = 0;  // the records' bytes after base64, which the raw run deciphers
    qint64 textBytes = 0;    // of the records' UTF-8 text
};

inline AuditFolderBytes measureAuditFolder(const QString& folder)
{
    AuditFolderBytes out;
    for (const auto& entry : listAuditFolder(folder).entries) {
        if (!entry.isAuditFile())
            continue;
        out.files.push_back(entry.path);
        readAuditFile(entry.path, 0, [&](const AuditFileRecord& r) {
            ++out.records;
            out.cipherBytes += r.cipherText.size() / 4 * 3 -
                               (r.cipherText.endsWith("==") ? 2 : r.cipherText.endsWith("=") ? 1 : 0);
            out.textBytes += r.text.size();
        });
    }
    return out;
}

// Deciphers a block of the same bytes until cipherBytes are covered, on this thread.
inline void rawDecipher(qint64 cipherBytes)
{
    blowfish_ctx ctx{};
    (void)blowfish_set_key(&ctx, sizeof(kAuditKey) - 1, reinterpret_cast<const uint8_t*>(kAuditKey));
    QByteArray buffer(1 << 20, 'x');
    qint64 left = cipherBytes / BLOWFISH_BLOCK_SIZE * BLOWFISH_BLOCK_SIZE;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, buffer.size());
        auto* p = reinterpret_cast<uint8_t*>(buffer.data());
        blowfish_decrypt(&ctx, size_t(n), p, p);
        left -= n;
    }
    benchmark::DoNotOptimize(buffer.data());
}

}  // namespace qmk::bench
