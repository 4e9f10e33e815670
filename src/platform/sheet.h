#pragma once

class QDialog;
class QWidget;

namespace qmk {

// Shows a dialog as a sheet of parent: attached to it on macOS, elsewhere a window of its own over it.
// The parent takes no input until the sheet has closed; the call returns then. By that time a sheet
// that deletes itself on close is gone, and the parent may be gone too (the idle lockdown and a
// sign-in to another folder delete the main window meanwhile): code that goes on after the call
// holds QPointers to whatever it still touches.
void showSheet(QDialog* sheet, QWidget* parent);

}  // namespace qmk
