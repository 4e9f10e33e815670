/*
 * Loads the console's pictures from Qt resources under ":/pictures/", preferring the "@2x" variant
 * on screens with a pixel ratio above 1. That variant is marked with ratio 2, so it lays out at
 * the plain picture's size. Each QMK_PICTURE accessor owns a static PictureHolder, which keeps a
 * found pixmap for the run and looks again while it has none. The resources are registered once,
 * before the first lookup.
 */
#include "resources/pictures.h"

#include <QFile>
#include <QGuiApplication>

#include <mutex>

// The resource file sits in a static library, so its registration has to be pulled in by name.
static void registerPictureResources()
{
    static std::once_flag once;
    // call_once registers the resources once, even when the first lookups come from several
    // threads.
    std::call_once(once, [] { Q_INIT_RESOURCE(pictures); });
}

namespace qmk {

namespace {

QPixmap loadAt(const QString& path, qreal ratio)
{
    QPixmap pixmap(path);
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

QPixmap findPicture(const QString& name)
{
    registerPictureResources();
    const QString plain = QStringLiteral(":/pictures/%1.png").arg(name);
    const QString doubled = QStringLiteral(":/pictures/%1@2x.png").arg(name);
    // With no application object the plain picture is preferred.
    const bool highResolution = qApp != nullptr && qApp->devicePixelRatio() > 1.0;
    if (highResolution && QFile::exists(doubled))
        return loadAt(doubled, 2.0);
    if (QFile::exists(plain))
        return loadAt(plain, 1.0);
    if (QFile::exists(doubled))
        return loadAt(doubled, 2.0);
    return QPixmap();
}

PictureHolder::PictureHolder(QString name, Lookup lookup)
    : name_(std::move(name)), lookup_(std::move(lookup))
{
}

const QPixmap& PictureHolder::get()
{
    // The first call clears held_ and looks the picture up; later calls return held_ when it holds
    // a picture, and otherwise look again.
    if (!tried_) {
        tried_ = true;
        held_ = QPixmap();
    } else if (!held_.isNull()) {
        return held_;
    }
    held_ = lookup_(name_);
    return held_;
}

}  // namespace qmk

#define QMK_PICTURE(Name)                                                                          \
    const QPixmap& Name()                                                                          \
    {                                                                                              \
        static qmk::PictureHolder holder(QStringLiteral(#Name));                                   \
        return holder.get();                                                                       \
    }

QMK_PICTURE(ActionIcon)
QMK_PICTURE(ActionIconClicked)
QMK_PICTURE(CCIcon)
QMK_PICTURE(poweron)
QMK_PICTURE(poweroff)
QMK_PICTURE(prefs)
QMK_PICTURE(notesicon)
QMK_PICTURE(helpicon)
QMK_PICTURE(refreshicon)
QMK_PICTURE(clienticondarkmode2x)
QMK_PICTURE(clienticon)
QMK_PICTURE(clienticon2x)
QMK_PICTURE(CCIconsmall)
QMK_PICTURE(GreenCheck1)
QMK_PICTURE(cclock)
QMK_PICTURE(lockdisabledlg)
QMK_PICTURE(lockenabledlg)
