/*
 * Shows the about window as a single application-modal dialog. instance() makes one only when none
 * is held. The constructor places every control at fixed pixel positions, fits the label fonts to
 * their text and starts the glide. Closing clears the held pointer, so the next call builds a
 * fresh window. The site label works as a link through this window's event filter, which recolours
 * it on hover and opens the site on a press, and Escape closes the window.
 */
#include "support/about.h"

#include "app/menus.h"
#include "platform/error.h"
#include "platform/labeltext.h"
#include "platform/services.h"
#include "qmk_config.h"
#include "resources/pictures.h"
#include "support/animationmove.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QUrl>

// A QPointer, so it turns null by itself once the closed window deletes itself under
// WA_DeleteOnClose.
QPointer<winAbout> winAbout::current_;

namespace {

// Label2 is drawn first in kNearWhite and, once the pointer has been over it, returns to kWhite
// instead.
const QColor kBlue(0x2F, 0xAC, 0xE2);
const QColor kNearWhite(0xFF, 0xFE, 0xFE);
const QColor kWhite(0xFF, 0xFF, 0xFF);

QLabel* makeLabel(QWidget* parent, const char* name, int pixelSize, bool bold, const QColor& colour)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    qmk::setTextColour(label, colour);
    // Labels are opaque: they paint the window's black behind their text.
    label->setAutoFillBackground(true);
    return label;
}


QUrl siteUrl() { return QUrl(QString::fromUtf8(qmk::config::kSiteUrl)); }


}  // namespace

winAbout* winAbout::instance()
{
    if (!current_)
        current_ = new winAbout;
    return current_;
}

winAbout* winAbout::existing() { return current_; }

// Doubles each ampersand before adding the suffix: "A&B" gives "A&&B Edition".
QString winAbout::firmLine(const QString& firmName)
{
    // A build without a firm name has no edition to name: " Edition" alone reads as a fault.
    if (firmName.isEmpty())
        return {};
    QString line = firmName;
    line.replace(u'&', QStringLiteral("&&"));
    return line + QStringLiteral(" Edition");
}

// CustomizeWindowHint with only the title and close hints leaves the window without minimise or
// maximise buttons.
winAbout::winAbout()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      cnvLogo(new QLabel(this)),
      fldTitle(makeLabel(this, "fldTitle", 36, true, kBlue)),
      fldCompany(makeLabel(this, "fldCompany", 16, false, kBlue)),
      fldCredits(new QLineEdit(this)),
      Label1(makeLabel(this, "Label1", 16, false, kNearWhite)),
      Label2(makeLabel(this, "Label2", 16, false, kNearWhite))
{
    setObjectName(QStringLiteral("winAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    qmk::app::bindMenuHandler(this, QStringLiteral("FileCloseWindow"), [this] { return _FileCloseWindow_Action(); });
    qmk::app::bindEnableMenuItems(this, [this] { Event_EnableMenuItems(qmk::app::FileCloseWindow()); });
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("About Quillmark"));
    // Every geometry below assumes this 616 by 259 pixel window.
    setFixedSize(616, 259);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x00, 0x00, 0x00));
    setPalette(palette);
    setAutoFillBackground(true);

    // The window never resizes and its controls are anchored nowhere, so they are placed directly: a
    // layout that re-placed them on the window's first resize or move would undo the opening glide.
    cnvLogo->setObjectName(QStringLiteral("cnvLogo"));
    cnvLogo->setFocusPolicy(Qt::NoFocus);
    cnvLogo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cnvLogo->setPixmap(CCIconsmall());
    // Centred across the window: 244 + 128 / 2 = 308, half of 616.
    cnvLogo->setGeometry(244, 80, 128, 128);

    fldTitle->setWordWrap(true);
    fldTitle->setText(QStringLiteral("Quillmark Vuvazod Azoved 2.2"));
    fldTitle->setGeometry(0, 10, 616, 65);

    fldCompany->setGeometry(1, 218, 616, 28);

    fldCredits->setObjectName(QStringLiteral("fldCredits"));
    fldCredits->setFrame(true);
    fldCredits->setReadOnly(true);
    fldCredits->setText(QStringLiteral("Drawn, written and tested by the Quillmark team."));
    fldCredits->setGeometry(163, 391, 291, 60);
    fldCredits->hide();

    Label1->setText(QStringLiteral("\u00A9 Harbright Software"));
    Label1->setGeometry(1, 95, 246, 28);

    const QUrl site = siteUrl();
    // Only the host is shown when the URL has one, and the whole URL text otherwise.
    Label2->setText(site.host().isEmpty() ? site.toString() : site.host());
    // Mirrors Label1 about the centre: Label1 spans 1 to 247, this label 369 to 615.
    Label2->setGeometry(369, 95, 246, 28);
    // Hover and press on this label reach eventFilter.
    Label2->installEventFilter(this);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The firm text is set first, since fitFontToWidth is given each label's text as it stands at
    // that moment.
    fldCompany_Open();
    for (QLabel* label : {fldTitle, fldCompany, Label1, Label2})
        qmk::fitFontToWidth(label, {label->text()});
    // Runs after every control is placed, so the tops it saves are the final positions.
    Window_Open();
    show();
}

void winAbout::fldCompany_Open()
{
    fldCompany->setText(firmLine(QString::fromUtf8(qmk::config::kFirmName)));
}

void winAbout::Window_Open()
{
    qmk::applyNativeAppearance(this);

    QWidget* const gliders[] = {cnvLogo, fldCompany, fldTitle};
    // Saved before the moves below, these are where each control glides back to.
    const int savedTops[] = {cnvLogo->y(), fldCompany->y(), fldTitle->y()};

    // Out of sight: the logo and the firm line below the window, the title above it.
    cnvLogo->move(cnvLogo->x(), height() + cnvLogo->height() + 10);
    fldCompany->move(fldCompany->x(), height() + fldCompany->height() + 10);
    fldTitle->move(fldTitle->x(), -fldTitle->height());

    for (int i = 0; i < 3; ++i) {
        // All three tasks are started in the same pass, so the controls glide together.
        auto task = std::make_shared<AnimationKit::MoveTask>(gliders[i]);
        task->Curve = AnimationKit::Curve::CreateFromPreset(AnimationKit::Curve::Presets::EaseOutBack);
        task->DurationInSeconds = 0.55;
        task->setTop(savedTops[i]);
        task->Run();
    }
}

bool winAbout::_FileCloseWindow_Action()
{
    close();
    return false;
}

void winAbout::Event_EnableMenuItems(QAction* fileCloseWindow)
{
    if (fileCloseWindow)
        fileCloseWindow->setEnabled(true);
}

void winAbout::keyPressEvent(QKeyEvent* event)
{
    bool handled = false;
    // handled is set only once close() has returned inside the guarded call.
    qmk::guarded(QStringLiteral("winAbout.Event_KeyDown"), [&] {
        if (event->key() == Qt::Key_Escape) {
            close();
            handled = true;
        }
    });
    // Every other key, Return and Space included, does nothing here.
    event->setAccepted(handled);
}

void winAbout::closeEvent(QCloseEvent* event)
{
    // The base handler decides acceptance first. The pointer is cleared only for an accepted close
    // of the window it still names, so a different window it holds is left in place.
    QDialog::closeEvent(event);
    if (event->isAccepted() && current_ == this)
        current_ = nullptr;
}

bool winAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label2) {
        switch (event->type()) {
        case QEvent::Enter:
            qmk::guarded(QStringLiteral("winAbout.Label2_MouseEnter"), [this] { Label2_MouseEnter(); });
            break;
        case QEvent::Leave:
            qmk::guarded(QStringLiteral("winAbout.Label2_MouseExit"), [this] { Label2_MouseExit(); });
            break;
        case QEvent::MouseButtonPress:
            qmk::guarded(QStringLiteral("winAbout.Label2_MouseDown"), [this] { Label2_MouseDown(); });
            break;
        default:
            break;
        }
    }
    // Always passed on, so the label still receives every event it is watched for.
    return QDialog::eventFilter(watched, event);
}

void winAbout::Label2_MouseEnter()
{
    qmk::setTextColour(Label2, kBlue);
    Label2->setCursor(Qt::PointingHandCursor);
}

void winAbout::Label2_MouseExit()
{
    qmk::setTextColour(Label2, kWhite);
    Label2->setCursor(Qt::ArrowCursor);
}

void winAbout::Label2_MouseDown()
{
    // Restores the pointer-out look before opening the full site URL, not only the host the label
    // shows.
    qmk::setTextColour(Label2, kWhite);
    Label2->setCursor(Qt::ArrowCursor);
    QDesktopServices::openUrl(siteUrl());
}
