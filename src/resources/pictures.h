#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

namespace qmk {

// Finds a picture among the console's own pictures by its name; a null pixmap when there is none.
// A picture drawn at twice the resolution ("name@2x") is preferred on a high-resolution screen and
// taken on any screen when it is the only one.
QPixmap findPicture(const QString& name);

// One picture accessor's memory: a picture once found is held for the rest of the run, one that is
// missing is looked for again at every use.
class PictureHolder {
public:
    using Lookup = std::function<QPixmap(const QString&)>;
    explicit PictureHolder(QString name, Lookup lookup = findPicture);

    // The held picture, or a null pixmap when the console has none of that name.
    const QPixmap& get();

private:
    QString name_;
    Lookup lookup_;
    bool tried_ = false;
    QPixmap held_;
};

}  // namespace qmk

// The console's pictures, each looked up under its own name at its first use.
const QPixmap& ActionIcon();
const QPixmap& ActionIconClicked();
const QPixmap& CCIcon();
const QPixmap& poweron();
const QPixmap& poweroff();
const QPixmap& prefs();
const QPixmap& notesicon();
const QPixmap& helpicon();
const QPixmap& refreshicon();
const QPixmap& clienticondarkmode2x();
const QPixmap& clienticon();
const QPixmap& clienticon2x();
const QPixmap& CCIconsmall();
const QPixmap& GreenCheck1();
const QPixmap& cclock();
const QPixmap& lockdisabledlg();
const QPixmap& lockenabledlg();
