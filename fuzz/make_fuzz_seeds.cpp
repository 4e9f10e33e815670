// Writes the seed inputs of the fuzz targets with the console's own writers and the project's fixture
// writers: make_fuzz_seeds CORPUS_FOLDER writes CORPUS_FOLDER/<target>/seed-<what>. Inputs found by
// fuzzing sit beside them as regress-<what> and are kept by hand.

#include "fuzz_support.h"

#include "audit/auditfolder.h"
#include "fixtures/auditfolder.h"
#include "fixtures/datafolder.h"
#include "platform/text.h"
#include "security/lockfile.h"
#include "security/presetrecord.h"
#include "security/textcipher.h"
#include "security/userrecord.h"
#include "security/usersettingspayload.h"
#include "store/libraries.h"
#include "store/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <tuple>

using namespace qmk;

namespace {

QString corpus;

void seed(const char* target, const char* what, const QByteArray& bytes)
{
    const QString folder = corpus + u'/' + QLatin1String(target);
    QDir().mkpath(folder);
    fixtures::writeFile(folder + QStringLiteral("/seed-") + QLatin1String(what), bytes);
}

// A settings file with something in every record.
SettingsRecords fullSettings()
{
    SettingsRecords r = fixtures::settingsFor({QStringLiteral("Anna Berg"), QStringLiteral("Jörg Ünal"), QStringLiteral("Li")},
                                              {QStringLiteral("Acme"), QStringLiteral("Büro Nord")}, 5,
                                              QStringLiteral("s3cret"));
    r.presets.append(presetRecord(QStringLiteral("Clérk"), basicAssociateFlags()));
    r.auditing = true;
    r.requireLogin = true;
    r.lastConsolidation = QStringLiteral("2024-01-31");
    r.availableVersions = {QStringLiteral("3.4"), QStringLiteral("3.5")};
    r.requiredVersion = QStringLiteral("3.5");
    return r;
}

QByteArray prefs(const QStringList& users, qsizetype lines = 14)
{
    fixtures::DataFolderPlan plan;
    plan.users = users;
    plan.clients = {QStringLiteral("Acme"), QStringLiteral("Büro Nord")};
    plan.prefsLines = lines;
    return fixtures::prefsText(plan).toUtf8();
}

QByteArray pointerFile(const QString& folder)
{
    return (Libraries::savedLocation(folder) + u'\n').toUtf8();
}

// The networking file as the fixture writer writes it.
QByteArray networkingFile(const QString& folder, const QString& firstLine, const QString& lineEnd)
{
    QTemporaryDir scratch;
    fixtures::DataFolderPlan plan;
    plan.writePrefs = false;
    plan.netregFolder = folder;
    plan.netregFirstLine = firstLine;
    plan.lineEnd = lineEnd;
    fixtures::writeDataFolder(scratch.path(), plan);
    QFile file(scratch.filePath(QStringLiteral(".netreg")));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read the networking file written."));
    return file.readAll();
}

QByteArray cipherInput(char selector, const QByteArray& key, const QByteArray& plain)
{
    return selector + (selector > 1 ? key : QByteArray()) + Encrypt(key, plain);
}

// Audit files as the generator writes them: a few short records, whole or with one kind of damage.
void auditSeeds()
{
    const std::pair<const char*, fixtures::AuditDamage> kinds[] = {
        {"whole", fixtures::AuditDamage::None},
        {"stray-bytes", fixtures::AuditDamage::StrayBytes},
        {"length-past-end", fixtures::AuditDamage::LengthPastEnd},
        {"negative-length", fixtures::AuditDamage::NegativeLength},
        {"bad-padding", fixtures::AuditDamage::BadPadding},
        {"invalid-utf8", fixtures::AuditDamage::InvalidUtf8},
        {"zero-length", fixtures::AuditDamage::ZeroLength},
    };
    for (const auto& [name, damage] : kinds) {
        QTemporaryDir scratch;
        fixtures::AuditFolderPlan plan;
        plan.records = 4;
        plan.auditFiles = 1;
        plan.consolidatedFiles = 0;
        plan.clients = 2;
        plan.matters = 2;
        plan.textBytes = 60;
        plan.displayFormPercent = 50;
        if (damage != fixtures::AuditDamage::None)
            plan.damage.push_back({0, damage, 3});
        fixtures::writeAuditFolder(scratch.path(), plan);
        const QDir folder(auditFolderIn(scratch.path()));
        const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
        if (files.size() != 1)
            throw FileError(QStringLiteral("The generator wrote %1 audit files, not one.").arg(files.size()));
        QFile file(folder.filePath(files.first()));
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(QStringLiteral("Could not read the audit file written."));
        seed("audit_file", name, file.readAll());
    }
    // A record's text as the input itself, in both time forms.
    fixtures::AuditFolderPlan plan;
    plan.records = 2;
    plan.displayFormPercent = 50;
    const QStringList texts = fixtures::auditRecordsOf(plan);
    seed("audit_file", "record-text-1", texts.value(0).toUtf8());
    seed("audit_file", "record-text-2", texts.value(1).toUtf8());
}

// Folders for the consolidation: record texts one a line, with the byte that makes each child and
// the part that drives the run (consolidation.cpp).
void consolidationSeeds()
{
    const QByteArray a = "Acme{==}M1{==}2026-11-01 09:00:00 -- one{==}Ann{==}Payment\nAcme{==}M2{==}3/14/21 9:05 PM -- two{==}Bob{==}Matter Slip";
    const QByteArray b = "Büro Nord{==}--NM--{==}2026-11-02 10:00:00 -- three{==}Li{==}Client Change";
    const QByteArray late = "Acme{==}M3{==}2026-12-01 10:00:00 -- late{==}Ann{==}Payment";
    const auto child = [](quint8 kind, const QByteArray& rest) { return QByteArray(1, char(kind)) + rest; };
    const auto control = [&late](int point, int target, int choices) {
        return QByteArray(1, char(point)) + char(target) + char(choices) + late;
    };
    // The points, in the order a run passes them.
    for (int point = 0; point < 12; ++point) {
        seed("consolidation", QStringLiteral("append-at-%1").arg(point).toUtf8().constData(),
             fuzz::joinParts({child(0, a), child(1, b), child(3, a), std::nullopt, control(point, 0, false)}));
        seed("consolidation", QStringLiteral("die-at-%1").arg(point).toUtf8().constData(),
             fuzz::joinParts({child(0, a), child(2, b), std::nullopt, std::nullopt, control(point, 1, true)}));
        seed("consolidation", QStringLiteral("taken-over-at-%1").arg(point).toUtf8().constData(),
             fuzz::joinParts({child(0, a), child(1, b), child(2, b), std::nullopt, control(point, 0, 64)}));
    }
    // Held up right after the lease check of a claim's rename, the publishing link or a journal write
    // while another console takes the lock over: the step comes after the takeover.
    for (const auto& [name, step, occurrence] : {std::tuple{"claim-1", 1, 0}, std::tuple{"claim-2", 1, 1},
                                                 std::tuple{"publish", 2, 0}, std::tuple{"journal-1", 3, 0},
                                                 std::tuple{"journal-2", 3, 1}, std::tuple{"journal-3", 3, 2}})
        seed("consolidation", (QStringLiteral("held-up-at-") + QLatin1String(name)).toUtf8().constData(),
             fuzz::joinParts({child(0, a), child(1, b), child(2, b), std::nullopt, control(step * 12 + occurrence, 0, 64)}));
    // A file that cannot be renamed; one that cannot be removed once claimed; a record half written
    // through a held descriptor as the sources are copied; a torn journal after a death.
    seed("consolidation", "cannot-be-renamed",
         fuzz::joinParts({child(0, a), child(1, b), std::nullopt, std::nullopt, control(2, 0, 2)}));
    seed("consolidation", "cannot-be-removed",
         fuzz::joinParts({child(0, a), child(1, b), std::nullopt, std::nullopt, control(6, 0, 4)}));
    seed("consolidation", "half-written",
         fuzz::joinParts({child(0, a), child(1, b), child(2, b), std::nullopt, control(2, 0, 8)}));
    seed("consolidation", "torn-journal",
         fuzz::joinParts({child(0, a), child(1, b), std::nullopt, std::nullopt, control(8, 0, 1 | 16)}));
    // A death after the publish and one while the sources go, the folder copied before its completion.
    seed("consolidation", "copied-after-death-at-publish",
         fuzz::joinParts({child(0, a), child(4, QByteArray()), child(1, b), std::nullopt, control(5, 0, 1 | 32)}));
    seed("consolidation", "copied-after-death-at-let-go",
         fuzz::joinParts({child(0, a), child(1, b), child(2, b), std::nullopt, control(8, 0, 1 | 32)}));
    // A death at each point, then the claims named back as audit files, or the journal and mark removed,
    // before anything completes the run.
    for (int point = 0; point < 12; ++point)
        for (const auto& [what, name] : {std::pair{1, "named-back"}, std::pair{2, "journal-and-mark-removed"}})
            seed("consolidation", QStringLiteral("%1-after-death-at-%2").arg(QLatin1String(name)).arg(point).toUtf8().constData(),
                 fuzz::joinParts({child(0, a), child(1, b), child(2, late), std::nullopt,
                                  QByteArray(1, char(point)) + char(0) + char(1 | 128) + char(what)}));
    // The product logs the same change again by name under the names a live run claimed, at each point;
    // copies put back after a death (older or whole, beside their claims or with them removed, written
    // to since or not).
    for (int point = 1; point < 12; ++point)
        seed("consolidation", QStringLiteral("logged-again-at-%1").arg(point).toUtf8().constData(),
             fuzz::joinParts({child(0, a), child(1, b), child(2, late), std::nullopt, control(point, 4, 128)}));
    for (const int point : {5, 8, 10})
        for (const auto& [how, name] : {std::pair{8, "older-beside"}, std::pair{8 | 64, "older-beside-written-to"},
                                        std::pair{8 | 32 | 64, "whole-beside-written-to"},
                                        std::pair{8 | 16 | 64, "older-claim-removed-written-to"},
                                        std::pair{8 | 16 | 32 | 64, "whole-claim-removed-written-to"}})
            seed("consolidation", QStringLiteral("copy-%1-after-death-at-%2").arg(QLatin1String(name)).arg(point).toUtf8().constData(),
                 fuzz::joinParts({child(0, a), child(1, b), child(2, late), std::nullopt,
                                  QByteArray(1, char(point)) + char(0) + char(1 | 128) + char(how)}));
    seed("consolidation", "links",
         fuzz::joinParts({child(0, a), child(4, QByteArray()), child(8, QByteArray()), child(1, b), control(6, 1, false)}));
    seed("consolidation", "damage",
         fuzz::joinParts({child(0, a), child(16, QByteArray::fromHex("ffffffffffffffff")), child(16, QByteArray::fromHex("0000000000")),
                          child(2, b), control(9, 3, false)}));
}

// Steps of the reload chain: what to do, which name, a parameter (see the target for their meaning).
QByteArray chainSteps(std::initializer_list<std::array<int, 3>> steps, const QByteArray& tail = {})
{
    QByteArray bytes;
    for (const auto& [op, name, p] : steps)
        for (const int b : {op, name, p})
            bytes += char(b);
    return bytes + tail;
}

void reloadChainSeeds()
{
    enum { Make, Append, AppendPart, Delete, Rewrite, Rename, Link, Symlink, Run, Stray, Consolidate };
    enum { A, B, Consolidated, UpperCase, NotUtf8, Replacement, Notes };
    seed("audit_reload_chain", "inode-handed-out-again",
         chainSteps({{Make, A, 5}, {Run, 0, 0}, {Delete, A, 0}, {Make, B, 7}, {Append, B, 9}, {Run, 0, 0}}));
    seed("audit_reload_chain", "grown-cut-and-rewritten",
         chainSteps({{Append, A, 1}, {Run, 0, 0}, {Rewrite, A, 1}, {Run, 0, 0}, {Rewrite, A, 3}, {Run, 0, 0},
                     {AppendPart, A, 40}, {Run, 0, 0}, {Append, A, 2}, {Run, 0, 0}, {Append, Consolidated, 4},
                     {Run, 0, 0}}));
    seed("audit_reload_chain", "names-and-links",
         chainSteps({{Make, NotUtf8, 5}, {Make, Replacement, 6}, {Append, A, 1}, {Link, A, 1}, {Symlink, A, 9},
                     {Run, 0, 0}, {Delete, A, 0}, {Run, 0, 0}, {Rename, B, 3}, {Run, 0, 0}, {Symlink, UpperCase, 0},
                     {Append, Notes, 1}, {Run, 0, 0}}));
    seed("audit_reload_chain", "consolidated",
         chainSteps({{Append, A, 2}, {Make, B, 3}, {Append, UpperCase, 4}, {Run, 0, 0}, {Append, B, 1},
                     {Consolidate, 0, 5}, {Run, 0, 0}, {Append, NotUtf8, 7}, {Consolidate, 0, 5}, {Run, 0, 0}}));
    seed("audit_reload_chain", "stray-bytes",
         chainSteps({{Append, A, 2}, {Run, 0, 0}, {Stray, A, 5}}, QByteArray(5, '\0')) +
             chainSteps({{Run, 0, 0}, {Append, A, 3}, {Run, 0, 0}}));
}

void writeSeeds()
{
    auditSeeds();
    consolidationSeeds();
    reloadChainSeeds();

    const QStringList users = {QStringLiteral("Anna Berg"), QStringLiteral("Jörg Ünal"), QStringLiteral("Li")};
    const QByteArray full = encodeSettingsFile(fullSettings());
    const QByteArray empty = encodeSettingsFile(SettingsRecords());

    seed("settings_file", "full", full);
    seed("settings_file", "empty", empty);
    {
        const QString bom = QStringLiteral("\uFEFF");
        SettingsRecords marked = fullSettings();
        marked.users.first().prepend(bom);
        marked.requiredVersion.prepend(bom);
        seed("settings_file", "byte-order-marks", encodeSettingsFile(marked));
    }
    // A user's password that deciphers to bytes that are not text: that field's damage, not the file's.
    SettingsRecords notText = fullSettings();
    notText.users[1] = QStringLiteral("J\u00f6rg \u00dcnal{==}t{==}%1{==}{==}{==}")
                           .arg(QString::fromLatin1(Encrypt(kSettingsKey, QByteArray(30, '\xff'))));
    seed("settings_file", "password-not-text", encodeSettingsFile(notText));

    // ".prefs.txt", ".system-stack.dat", ".system-stack.dat.bak"
    seed("data_folder", "stored", fuzz::joinParts({prefs(users), full, std::nullopt}));
    seed("data_folder", "first-run", fuzz::joinParts({prefs(users), std::nullopt, std::nullopt}));
    seed("data_folder", "no-user-list", fuzz::joinParts({std::nullopt, full, std::nullopt}));
    seed("data_folder", "password-not-text", fuzz::joinParts({prefs(users), encodeSettingsFile(notText), std::nullopt}));
    seed("data_folder", "new-and-gone-users",
         fuzz::joinParts({prefs({QStringLiteral("li"), QStringLiteral("Neu")}), full, std::nullopt}));
    seed("data_folder", "short-prefs", fuzz::joinParts({prefs(users, 5), empty, std::nullopt}));
    seed("data_folder", "backup-only", fuzz::joinParts({prefs(users), std::nullopt, full}));
    seed("data_folder", "with-backup", fuzz::joinParts({prefs(users), empty, full}));

    seed("folder_location", "pointer", fuzz::joinParts({pointerFile(QStringLiteral("/tmp")), std::nullopt}));
    seed("folder_location", "pointer-missing-folder",
         fuzz::joinParts({pointerFile(QStringLiteral("/nowhere/Quillmark Data")), std::nullopt}));
    seed("folder_location", "networking",
         fuzz::joinParts({std::nullopt, networkingFile(QStringLiteral("/tmp"), QStringLiteral("TRUE"), QStringLiteral("\r\n"))}));
    seed("folder_location", "both",
         fuzz::joinParts({pointerFile(QStringLiteral("/")),
                          networkingFile(QStringLiteral("/tmp"), QStringLiteral("true"), QStringLiteral("\n"))}));

    seed("lock_file", "all", lockFileBytes(true, QString()));
    seed("lock_file", "version", lockFileBytes(false, QStringLiteral("3.5")));

    seed("version_list", "defaults", joinFields(Libraries::defaultVersions(), QStringLiteral("\n")).toUtf8());
    seed("version_list", "crlf", QByteArrayLiteral("3.3\r\n3.4\r\n3.5\r\n"));

    {
        // What a copy of a user puts on the clipboard.
        const SettingsRecords r = fullSettings();
        seed("clipboard_payload", "copied-user", userSettingsPayload(r.users.value(0)));
        UserRecord other = UserRecord::parse(r.users.value(1));
        other.password = QString::fromLatin1(Encrypt(kSettingsKey, "secret"));
        other.disabledReports = {QStringLiteral("Aged Receivables"), QStringLiteral("Trust Ledger")};
        seed("clipboard_payload", "copied-user-with-password", userSettingsPayload(other.toText()));
    }

    seed("cipher", "settings-key", cipherInput(0, kSettingsKey, "s3cret"));
    seed("cipher", "audit-key",
         cipherInput(1, kAuditKey, "Acme{==}Matter 7{==}3/14/21 9:05 PM -- Changed rate{==}Anna{==}Basic"));
    seed("cipher", "own-key", cipherInput(12, "twelve bytes", "eight by"));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    corpus = QString::fromLocal8Bit(argv[1]);
    try {
        writeSeeds();
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
