#include "platform/sheet.h"

#include <QDialog>

namespace qmk {

void showSheet(QDialog* sheet, QWidget* parent)
{
#ifdef Q_OS_MACOS
    sheet->setParent(parent, Qt::Sheet);
#else
    // Elsewhere a sheet is a dialog window of its own over its parent.
    sheet->setParent(parent, Qt::Dialog);
#endif
    sheet->setWindowModality(Qt::WindowModal);
    sheet->exec();
}

}  // namespace qmk
