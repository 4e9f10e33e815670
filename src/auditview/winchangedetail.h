#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;
class QTextEdit;

namespace qmk {

class Timer;

// A run of characters of a change detail text.
struct TextRun {
    qsizetype start = 0;
    qsizetype length = 0;
};

// What the sheet marks in a change detail text (CR line ends). A slip, payment or deposit edit logs
// its settings before and after, each block under its header; when the two blocks differ (letter case
// ignored) `differ` is set, and `bold` holds, line by line, each old line and the new line of the
// same number that differ from each other, each at its own place in its block. Lines of the new
// block past the old block's last line are not compared; old lines past the new block's last line
// are. An old header without its new header is no pair: nothing is marked.
struct SettingsMarks {
    bool differ = false;
    std::vector<TextRun> bold;
};
SettingsMarks markChangedSettings(const QString& text);

}  // namespace qmk

// The change-detail sheet: one logged change in full over the main window, with the settings it
// changed in bold. A new one is made for every change shown; closing it deletes it.
class winChangeDetail : public QDialog {
    Q_OBJECT
public:
    winChangeDetail();

    QTextEdit* fldChangeDetail;
    QPushButton* PushButton1;
    QLabel* lblChanges;
    qmk::Timer* Timer1;

    // Shows the text as plain text, exactly as given. Its lines end with CR; the text area would hand
    // them back as LF, so the marking reads the text kept here.
    void setDetailText(const QString& text);
    const QString& detailText() const { return detailText_; }

    void PushButton1_Action();
    void Timer1_Action();

    // Escape is "OK".
    void reject() override;

private:
    QString detailText_;
};
