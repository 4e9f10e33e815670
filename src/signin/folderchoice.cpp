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
    const QString chosen = dialogs().chooseFolder(QStringLiteral("Select Quillmark Data folder"), start, window);
    if (chosen.isEmpty())
        return FolderChoice::Cancelled;
    if (!isDataFolderName(chosen)) {
        dialogs().beep();
        dialogs().messageBox(QStringLiteral("Invalid Database Selection\n\nPlease select a 'Quillmark Data' folder"),
                             window);
        return FolderChoice::Refused;
    }
    if (beforeAccept)
        beforeAccept();
    Libraries::prefsFile = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
    Libraries::setNetworking = true;
    Libraries::sysAccess.clear();
    Libraries::readSettings();
    return FolderChoice::Accepted;
}

}  // namespace qmk
