#include "signin/folderchoice.h"

#include "platform/services.h"
#include "platform/text.h"
#include "store/libraries.h"

#include <QDir>
#include <QFileInfo>

namespace qmk {

bool isDataFolderName(const QString& folderPath)
{
    // A chooser may hand back "…/Quillmark Data/"; the folder's name is still its last part.
    const QString name = QFileInfo(QDir::cleanPath(folderPath)).fileName();
    return textEquals(name, QString::fromLatin1(kDataFolderName));
}

FolderChoice chooseDataFolder(QWidget* window, const std::function<void()>& beforeAccept)
{
    const QString start = Libraries::setNetworking ? Libraries::prefsFile : Libraries::localDataFolder();
    const QString chosen =
        dialogs().chooseFolder(QStringLiteral("Select Quillmark Data folder"), start, window, QStringLiteral("Select"));
    if (chosen.isEmpty())
        return FolderChoice::Cancelled;
    if (!isDataFolderName(chosen)) {
        dialogs().beep();
        dialogs().messageBox(QStringLiteral("Invalid Database Selection\n\nPlease select a 'Quillmark Data' folder"),
                             window);
        return FolderChoice::Refused;
    }
    const QString folder = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
    // Read before anything changes: a folder whose settings are damaged raises here and leaves the
    // folder in use, the pointer file and the windows as they were.
    Libraries::FolderSettings settings = Libraries::readFolderSettings(folder);
    if (beforeAccept)
        beforeAccept();
    Libraries::prefsFile = folder;
    Libraries::setNetworking = true;
    Libraries::sysAccess.clear();
    // The folder is named by the administrator's choice now, not by a file that could not be read.
    Libraries::locationProblem.clear();
    Libraries::applyFolderSettings(std::move(settings));
    return FolderChoice::Accepted;
}

}  // namespace qmk
