#pragma once

// The controls of the Auditing page (page 1 of the main window). winMain inherits them, so each is
// reached as winMain's member of the same name.

#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTabWidget;
class QWidget;

namespace qmk {
class ListBox;
class PopupMenu;
class ProgressWheel;
class PictureCanvas;

// Tells on the Auditing page what stands at the audit folder's name instead of a folder (the sentence
// auditFolderRefusal gives), once until it changes, whether the reader or a compression met it. An
// empty sentence (a folder stands there again) forgets it, so that whatever is put there next is told.
void tellAuditFolderRefused(QWidget* window, const QString& refused);
}  // namespace qmk

struct AuditingPageControls {
    // The auditing switch and the consolidation's progress.
    qmk::PictureCanvas* Canvas3 = nullptr;
    qmk::PictureCanvas* cnvAuditingPower = nullptr;
    QLabel* lblAStatus = nullptr;
    QProgressBar* barCombine = nullptr;
    QLabel* lblAuditing = nullptr;
    QLabel* lblProcessing = nullptr;
    // Shown while the audit database is read.
    qmk::ProgressWheel* whlLoading = nullptr;
    QProgressBar* pBarAuditDB = nullptr;
    QLabel* lblLoading = nullptr;
    QProgressBar* barFile = nullptr;
    qmk::ProgressWheel* whlMatterChange = nullptr;
    // The tab panel: system changes, and clients and matters.
    QTabWidget* TabPanel2 = nullptr;
    QLabel* StaticText3 = nullptr;
    qmk::PopupMenu* popClient = nullptr;
    QLabel* StaticText4 = nullptr;
    qmk::ListBox* boxClientChanges = nullptr;
    QLabel* StaticText5 = nullptr;
    QLabel* StaticText6 = nullptr;
    QLineEdit* fldSearch = nullptr;
    qmk::ListBox* boxMatters = nullptr;
    QTabWidget* grpMatterChanges = nullptr;
    qmk::ListBox* boxMatterBasicChanges = nullptr;
    QLabel* lblFilterFirstMatters = nullptr;
    qmk::ListBox* boxMatterSlipChanges = nullptr;
    QLabel* lblFilterFirstSlips = nullptr;
    qmk::ListBox* boxMatterInvoiceChanges = nullptr;
    QLabel* lblFilterFirstInvoices = nullptr;
    qmk::ListBox* boxMatterPaymentChanges = nullptr;
    QLabel* lblFilterFirstPayments = nullptr;
    qmk::ListBox* boxPrefsChanges = nullptr;
};
