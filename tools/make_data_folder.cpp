// Writes a "Quillmark Data" folder for tests, benchmarks and demonstrations:
//   make_data_folder [options] FOLDER
// e.g. make_data_folder --users 500 --clients 20000 --settings --access 20000 "/tmp/x/Quillmark Data"

#include "fixtures/datafolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Builds a name list with the names given one by one under nameOption first, then as many numbered
// names from stem as countOption asks for. For example, --user Ann --users 2 yields Ann followed
// by two numbered names.
QStringList names(const QCommandLineParser& args, const char* countOption, const char* nameOption, const QString& stem)
{
    QStringList list = args.values(QString::fromLatin1(nameOption));
    list += qmk::fixtures::numberedNames(stem, args.value(QString::fromLatin1(countOption)).toLongLong());
    return list;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Writes a \"Quillmark Data\" folder with the product's files."));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("users"), QStringLiteral("Lists <n> numbered users on line 7."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("user"), QStringLiteral("Lists a user by name (repeatable; before the numbered ones)."), QStringLiteral("name")},
        {QStringLiteral("clients"), QStringLiteral("Lists <n> numbered clients on line 12."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("client"), QStringLiteral("Lists a client by name (repeatable)."), QStringLiteral("name")},
        {QStringLiteral("no-prefs"), QStringLiteral("Writes no .prefs.txt.")},
        {QStringLiteral("netreg"), QStringLiteral("Writes a .netreg naming <folder>."), QStringLiteral("folder")},
        {QStringLiteral("netreg-first-line"), QStringLiteral("First line of .netreg."), QStringLiteral("text"), QStringLiteral("true")},
        {QStringLiteral("line-end"), QStringLiteral("lf, crlf or cr."), QStringLiteral("kind"), QStringLiteral("lf")},
        {QStringLiteral("settings"), QStringLiteral("Writes a settings file with a record for every user.")},
        {QStringLiteral("password"), QStringLiteral("Administrator password in the settings file."), QStringLiteral("text")},
        {QStringLiteral("access"), QStringLiteral("Client access entries spread over the users' records."), QStringLiteral("n"), QStringLiteral("0")},
    });
    args.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The folder to write (created when missing)."));
    args.process(app);
    // Exactly one folder is required; otherwise the usage is printed and the program exits with
    // status 2.
    if (args.positionalArguments().size() != 1)
        args.showHelp(2);

    qmk::fixtures::DataFolderPlan plan;
    plan.users = names(args, "users", "user", QStringLiteral("User"));
    plan.clients = names(args, "clients", "client", QStringLiteral("Client"));
    // The prefs file is written unless --no-prefs is given.
    plan.writePrefs = !args.isSet(QStringLiteral("no-prefs"));
    // netregFolder is set only when --netreg is present, while the first-line text always has a
    // value, "true" by default.
    if (args.isSet(QStringLiteral("netreg")))
        plan.netregFolder = args.value(QStringLiteral("netreg"));
    plan.netregFirstLine = args.value(QStringLiteral("netreg-first-line"));
    const QString lineEnd = args.value(QStringLiteral("line-end"));
    // Only "crlf" and "cr" are recognised; any other value, a misspelling included, gives "\n".
    plan.lineEnd = lineEnd == QLatin1String("crlf") ? QStringLiteral("\r\n")
                   : lineEnd == QLatin1String("cr") ? QStringLiteral("\r")
                                                    : QStringLiteral("\n");
    // The settings need the final user and client lists, so they are built only after both are
    // filled. The access count defaults to 0 entries.
    if (args.isSet(QStringLiteral("settings")))
        plan.settings = qmk::fixtures::settingsFor(plan.users, plan.clients,
                                                   args.value(QStringLiteral("access")).toLongLong(),
                                                   args.value(QStringLiteral("password")));
    try {
        qmk::fixtures::writeDataFolder(args.positionalArguments().constFirst(), plan);
    } catch (const qmk::Error& e) {
        // A failure while writing prints the error's text and exits with status 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
