// Writes an audit database folder into a data folder, with a manifest beside it, for tests,
// benchmarks and trying the console:
//   make_audit_folder [options] DATAFOLDER
// e.g. make_audit_folder --records 100000 --files 8 --consolidated 2 --damage 0:stray "/tmp/x/Quillmark Data"
//   make_audit_folder --append "/tmp/x/Quillmark Data/Audit Database.qmkadb/a.adb" --records 10 --seed 9

#include "fixtures/auditfolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <map>

namespace {

using qmk::fixtures::AuditDamage;

// Maps each KIND word accepted by --damage to its damage kind; the map is built once, on the first
// call.
const std::map<QString, AuditDamage>& damageNames()
{
    static const std::map<QString, AuditDamage> names{
        {QStringLiteral("stray"), AuditDamage::StrayBytes},       {QStringLiteral("past-end"), AuditDamage::LengthPastEnd},
        {QStringLiteral("negative"), AuditDamage::NegativeLength}, {QStringLiteral("huge"), AuditDamage::HugeLength},
        {QStringLiteral("base64"), AuditDamage::BadBase64},        {QStringLiteral("padding"), AuditDamage::BadPadding},
        {QStringLiteral("utf8"), AuditDamage::InvalidUtf8},        {QStringLiteral("zero"), AuditDamage::ZeroLength},
    };
    return names;
}

int fail(const QString& message)
{
    // Prefixes the program name and returns 1, so callers can hand the result straight back as the
    // exit status.
    std::fprintf(stderr, "make_audit_folder: %s\n", qUtf8Printable(message));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Writes an audit database folder and its manifest into a data folder."));
    args.addHelpOption();
    // damage and append have no default, but every other option has one. QString's number
    // conversions turn non-numeric text into 0, so a bad --records gives 0 records rather than an
    // error.
    args.addOptions({
        {QStringLiteral("records"), QStringLiteral("Number of records."), QStringLiteral("n"), QStringLiteral("1000")},
        {QStringLiteral("files"), QStringLiteral("Audit files."), QStringLiteral("n"), QStringLiteral("3")},
        {QStringLiteral("consolidated"), QStringLiteral("Consolidated files."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("clients"), QStringLiteral("Distinct clients to draw from."), QStringLiteral("n"), QStringLiteral("20")},
        {QStringLiteral("matters"), QStringLiteral("Distinct matters to draw from."), QStringLiteral("n"), QStringLiteral("50")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the records."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("text-bytes"), QStringLiteral("About this many bytes of text per record."), QStringLiteral("n"), QStringLiteral("200")},
        {QStringLiteral("display-percent"), QStringLiteral("Records with a display-form time."), QStringLiteral("n"), QStringLiteral("30")},
        {QStringLiteral("locale"), QStringLiteral("Locale of display-form times."), QStringLiteral("name"), QStringLiteral("en_US")},
        {QStringLiteral("damage"), QStringLiteral("FILE:KIND, KIND one of stray, past-end, negative, huge, base64, padding, "
                                                  "utf8, zero (repeatable; files count from 0, audit files first)."),
         QStringLiteral("file:kind")},
        {QStringLiteral("append"), QStringLiteral("Appends --records records (of --seed) to this file instead."), QStringLiteral("file")},
    });
    args.addPositionalArgument(QStringLiteral("datafolder"), QStringLiteral("The data folder."));
    args.process(app);

    qmk::fixtures::AuditFolderPlan plan;
    plan.records = args.value(QStringLiteral("records")).toLongLong();
    plan.auditFiles = args.value(QStringLiteral("files")).toInt();
    plan.consolidatedFiles = args.value(QStringLiteral("consolidated")).toInt();
    plan.clients = args.value(QStringLiteral("clients")).toInt();
    plan.matters = args.value(QStringLiteral("matters")).toInt();
    plan.seed = args.value(QStringLiteral("seed")).toULongLong();
    plan.textBytes = args.value(QStringLiteral("text-bytes")).toInt();
    plan.displayFormPercent = args.value(QStringLiteral("display-percent")).toInt();
    plan.locale = QLocale(args.value(QStringLiteral("locale")));
    // Each --damage value must be FILE:KIND with exactly one colon and a known KIND. For example,
    // "0:stray" adds file 0 with StrayBytes, while "0:stray:x" or "0:bogus" exits with status 1
    // before anything is written. A non-numeric FILE becomes 0.
    for (const QString& d : args.values(QStringLiteral("damage"))) {
        const QStringList parts = d.split(u':');
        const auto kind = parts.size() == 2 ? damageNames().find(parts[1]) : damageNames().end();
        if (kind == damageNames().end())
            return fail(QStringLiteral("unknown damage \"%1\"").arg(d));
        plan.damage.push_back({parts[0].toInt(), kind->second});
    }

    try {
        // Append mode needs no data folder. The plan is narrowed to one audit file and no
        // consolidated files, records are generated from it, and they are added to the named file.
        if (args.isSet(QStringLiteral("append"))) {
            plan.auditFiles = 1;
            plan.consolidatedFiles = 0;
            qmk::fixtures::appendAuditRecords(args.value(QStringLiteral("append")), qmk::fixtures::auditRecordsOf(plan));
            return 0;
        }
        // showHelp prints the usage and exits with status 1 unless exactly one data folder was
        // given.
        if (args.positionalArguments().size() != 1)
            args.showHelp(1);
        const QString dataFolder = args.positionalArguments().first();
        const auto manifest = qmk::fixtures::writeAuditFolder(dataFolder, plan);
        // Only the manifest's path is printed, on stdout, where scripts can read it.
        std::printf("%s\n", qUtf8Printable(qmk::fixtures::auditManifestPath(dataFolder)));
        (void)manifest;
    } catch (const qmk::Error& e) {
        // Errors raised by the fixture code become a message and exit status 1.
        return fail(e.message());
    }
    return 0;
}
