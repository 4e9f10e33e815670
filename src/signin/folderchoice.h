#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace qmk {

enum class FolderChoice { Cancelled, Accepted, Refused };

inline constexpr char kDataFolderName[] = "Quillmark Data";

// Whether a folder's own name is the one every data folder has, letter case ignored.
bool isDataFolderName(const QString& folderPath);

// The data-folder choice shared by the sign-in and main windows: asks for a folder on `window`;
// a folder named "Quillmark Data" becomes the data folder and its settings are read, any other is
// refused with a beep and a message. `beforeAccept` runs once a folder has passed the name test and
// before anything changes (the main window stops its background work there). The new folder's
// settings are read before that: an error reading them propagates and changes nothing.
FolderChoice chooseDataFolder(QWidget* window, const std::function<void()>& beforeAccept = {});

}  // namespace qmk
