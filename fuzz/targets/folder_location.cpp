// The console's pointer file and the product's networking file, read at start-up as the console does
// (the pointer file, then the networking file only when the pointer named nothing). The input holds
// the two files (fuzz_support.h): an absent part is a missing file.
//
// Neither reader raises or touches any property but the shared folder and whether it is in use; a
// folder is taken only as a clean absolute path, in use only when it exists; and the pointer file the
// console writes for that folder reads back as the same folder.

#include "fuzz_support.h"

#include "store/libraries.h"

#include <QDir>
#include <QFileInfo>

using namespace qmk;
using qmk::fuzz::shown;

namespace {

QString networkingFile()
{
    return Libraries::localDataFolder() + QStringLiteral("/.netreg");
}

void startUp()
{
    Libraries::restoreInitialValues();
    fuzz::raisesNothing("readFilePath", [] { Libraries::readFilePath(); });
    if (Libraries::prefsFile.isEmpty())
        fuzz::raisesNothing("readNetworkingInfo", [] { Libraries::readNetworkingInfo(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::usePreferencesScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fuzz::splitParts(fuzz::input(data, size), 2);
    fuzz::placeFile(Libraries::pointerFilePath(), parts[0]);
    fuzz::placeFile(networkingFile(), parts[1]);

    startUp();
    const QString folder = Libraries::prefsFile;
    const bool inUse = Libraries::setNetworking;
    FUZZ_CHECK(Libraries::users == QStringList{QString()} && Libraries::presets == QStringList{QString()}
                   && Libraries::sysAccess.isEmpty() && Libraries::availableVersions.isEmpty()
                   && !Libraries::auditing && !Libraries::requireLogin && !Libraries::settingsNotRead,
               QStringLiteral("reading the folder's location changed the settings"));
    if (folder.isEmpty()) {
        FUZZ_CHECK(!inUse, QStringLiteral("no folder, yet the shared folder is in use"));
        return 0;
    }
    // A folder of the file system, never one of the program's built-in resources (":/...").
    FUZZ_CHECK(folder.startsWith(u'/') && QDir::cleanPath(folder) == folder,
               QStringLiteral("the folder is not a clean absolute path: %1").arg(shown(folder)));
    FUZZ_CHECK(inUse == QFileInfo(folder).isDir(),
               QStringLiteral("folder %1 exists: %2, in use: %3").arg(shown(folder)).arg(QFileInfo(folder).isDir()).arg(inUse));

    // The line the console writes names the same folder. The networking file is left where it is:
    // a pointer file that names a folder wins over it.
    fuzz::placeFile(Libraries::pointerFilePath(), (Libraries::savedLocation(folder) + u'\n').toUtf8());
    Libraries::restoreInitialValues();
    fuzz::raisesNothing("readFilePath", [] { Libraries::readFilePath(); });
    FUZZ_CHECK(Libraries::prefsFile == folder,
               QStringLiteral("the pointer file written for %1 reads back as %2").arg(shown(folder), shown(Libraries::prefsFile)));
    FUZZ_CHECK(Libraries::setNetworking == inUse, QStringLiteral("written back, the folder's use changed"));
    return 0;
}
