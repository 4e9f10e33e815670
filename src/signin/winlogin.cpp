/*
 * Runs the sign-in window as a stack of two pages: page 0 sets a first administrator password, and
 * page 1 checks a typed one against Libraries::sysAccess. setupWindow picks the page from the
 * loaded settings at opening and again after the path bar has changed the data folder, and
 * showSettingsNotice reports what reading that folder could not take in. A correct password closes
 * the window, then emits signedIn and calls the hand-over hook with whether the folder changed. A
 * wrong one shakes the field, and the fifth wrong one locks it for five seconds. Quitting,
 * unlocking, folder changes and hand-over go through process-wide hooks set by static setters.
 */
#include "signin/winlogin.h"

#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/labeltext.h"
#include "platform/listbox.h"
#include "platform/services.h"
#include "platform/sharedread.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "resources/pictures.h"
#include "resources/sound.h"
#include "security/userrecord.h"
#include "signin/folderchoice.h"
#include "signin/passwordlimit.h"
#include "signin/pathbar.h"
#include "platform/picturecanvas.h"
#include "store/libraries.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

namespace {

// Each hook is a function-local static, built on first use and kept past every window; each call
// site looks it up afresh and, while it is empty, either skips it or uses a default.
winLogin::HandOver& handOverHook()
{
    static winLogin::HandOver hook;
    return hook;
}

std::function<bool(QWidget*)>& folderChangeGuardHook()
{
    static std::function<bool(QWidget*)> hook;
    return hook;
}

std::function<void()>& quitHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& unlockHook()
{
    static std::function<void()> hook;
    return hook;
}

// kIncorrect is the text lblIncorrect returns to after a lock-out; kCheckFolder is where the
// status line starts each time showSettingsNotice rebuilds it.
const QString kIncorrect = QStringLiteral("Incorrect Password");
const QString kCheckFolder = QStringLiteral("Be sure the correct data folder is chosen");

// A pixelSize of 0 keeps the inherited size. Bold is always set, so false clears an inherited
// bold, and vertical centring is always added to the given alignment.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QColor colour,
                  Qt::Alignment align, int pixelSize = 0, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align | Qt::AlignVCenter);
    qmk::setTextColour(label, colour);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// The field's base and text colours are set outright instead of following the window's dark
// palette.
QLineEdit* makePasswordField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    field->setPalette(pal);
    return field;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Return goes to the page's own button whatever has the focus (see keyPressEvent).
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Building a window runs Event_Open from its constructor, so the returned window already shows the
// right page for the current data folder.
winLogin* winLogin::instance()
{
    if (!instance_)
        instance_ = new winLogin;
    return instance_;
}

winLogin* winLogin::existing()
{
    return instance_;
}

// Replaces the hook for every window, open now or built later, since each use reads it anew.
void winLogin::setHandOver(HandOver handOver)
{
    handOverHook() = std::move(handOver);
}

void winLogin::setFolderChangeGuard(std::function<bool(QWidget*)> guard)
{
    folderChangeGuardHook() = std::move(guard);
}

void winLogin::setQuitHandler(std::function<void()> quit)
{
    quitHook() = std::move(quit);
}

void winLogin::setUnlockPlayer(std::function<void()> play)
{
    unlockHook() = std::move(play);
}

bool winLogin::mouseInPath() const
{
    return cnvPath->mouseInPath();
}

// CustomizeWindowHint with only WindowTitleHint gives a title bar without close, minimise or
// maximise buttons.
winLogin::winLogin()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("winLogin"));
    setWindowTitle(QStringLiteral("Quillmark Vuvazod Azoved"));
    // Application modality blocks input to every other window while this one is shown.
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(650, 436);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x3D, 0x3C, 0x3D));
    setPalette(pal);
    setAutoFillBackground(true);

    const QColor white(0xFF, 0xFE, 0xFE);
    const QColor paleText(0xF8, 0xFF, 0xFE);
    const int smallFont = 10;

    // The bar spans the top 34 pixels, and its label starts 3 pixels in from the left and 7 down.
    cnvPath = new qmk::PathBar(this, QRect(0, 0, 650, 34), QRect(3, 7, 647, 20));
    fldPath = cnvPath->fldPath();
    PagePanel1 = new QStackedWidget(this);
    PagePanel1->setObjectName(QStringLiteral("PagePanel1"));
    auto* page0 = new QWidget(PagePanel1);
    auto* page1 = new QWidget(PagePanel1);
    // Page 0 sets the first password and page 1 signs in; setupWindow, reject, keyPressEvent and
    // the currentChanged handler all rely on these two indices.
    PagePanel1->addWidget(page0);
    PagePanel1->addWidget(page1);

    StaticText1 = makeLabel(page0, "StaticText1", QStringLiteral("Quillmark Vuvazod Azoved"), white, Qt::AlignHCenter, 22, true);
    StaticText2 = makeLabel(page0, "StaticText2", QStringLiteral("Please Set Your Password:"), white, Qt::AlignRight);
    fldPassword1 = makePasswordField(page0, "fldPassword1");
    fldPassword2 = makePasswordField(page0, "fldPassword2");
    StaticText3 = makeLabel(page0, "StaticText3", QStringLiteral("Confirm:"), white, Qt::AlignRight);
    lblPassword = makeLabel(page0, "lblPassword", QStringLiteral("Please set your password."), QColor(0xE8, 0xEE, 0xEE),
                            Qt::AlignHCenter, smallFont, true);
    StaticText5 = makeLabel(page0, "StaticText5",
                            QStringLiteral("Quillmark Vuvazod Azoved allows you to:\n\n"
                                           "\u2022 Require all users to login before using the system, and configure "
                                           "security settings for each user.\n\n"
                                           "\u2022 Enable auditing to track all changes made in the system, when they "
                                           "were made, and who they were made by."),
                            paleText, Qt::AlignLeft);
    StaticText5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText5->setWordWrap(true);
    btnContinue = makeButton(page0, "btnContinue", QStringLiteral("Continue"));
    // Enabled only by applyPasswordRule, once both fields hold the same non-empty text.
    btnContinue->setEnabled(false);
    PushButton2 = makeButton(page0, "PushButton2", QStringLiteral("Quit"));
    cnvCheck = new qmk::PictureCanvas(page0, &GreenCheck1);
    cnvCheck->setObjectName(QStringLiteral("cnvCheck"));
    cnvCheck->hide();

    StaticText7 = makeLabel(page1, "StaticText7", QStringLiteral("Please Log In"), white, Qt::AlignHCenter, 30, true);
    fldLogin = makePasswordField(page1, "fldLogin");
    {
        QFont font = fldLogin->font();
        font.setPixelSize(24);
        fldLogin->setFont(font);
        fldLogin->setAlignment(Qt::AlignCenter);
        QPalette fieldPal = fldLogin->palette();
        fieldPal.setColor(QPalette::Text, QColor(0x28, 0xAC, 0xE2));
        fldLogin->setPalette(fieldPal);
    }
    btnLogin = makeButton(page1, "btnLogin", QStringLiteral("Log In"));
    // Enabled by fldLogin_TextChange while the field holds any text.
    btnLogin->setEnabled(false);
    PushButton1 = makeButton(page1, "PushButton1", QStringLiteral("Quit"));
    StaticText6 = makeLabel(page1, "StaticText6",
                            QStringLiteral("Lost your password? Please contact Harbright Software support."),
                            paleText, Qt::AlignHCenter, smallFont);
    lblIncorrect = makeLabel(page1, "lblIncorrect", kIncorrect, QColor(0xF0, 0x00, 0x06), Qt::AlignHCenter, 15, true);
    lblIncorrect->hide();
    lblProblem = makeLabel(page1, "lblProblem", QString(), QColor(0xFF, 0xB8, 0x4D), Qt::AlignLeft, 11);
    lblProblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblProblem->setWordWrap(true);
    lblProblem->hide();

    Canvas1 = new qmk::PictureCanvas(this, &CCIcon);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    StaticText9 = makeLabel(this, "StaticText9", kCheckFolder, paleText, Qt::AlignHCenter);

    // Timer1 drives the shake at one step every 40 ms; tmrTooManyAttempts ends a lock-out after
    // 5000 ms and fires once.
    Timer1 = new qmk::Timer(this, QStringLiteral("Timer1"), 40, qmk::Timer::Mode::Off);
    tmrTooManyAttempts = new qmk::Timer(this, QStringLiteral("tmrTooManyAttempts"), 5000, qmk::Timer::Mode::Off);

    using enum qmk::Anchor;
    const qmk::Anchors tl = Left | Top;
    layout_ = new qmk::AnchoredLayout(this, QSize(650, 436));
    layout_->add({
        {cnvPath, nullptr, -1, {0, 0, 650, 34}, tl},
        {PagePanel1, nullptr, -1, {257, 51, 393, 385}, tl},
        {StaticText1, PagePanel1, 0, {251, 83, 391, 32}, tl},
        {StaticText2, PagePanel1, 0, {257, 154, 174, 20}, tl},
        {fldPassword1, PagePanel1, 0, {439, 153, 181, 22}, tl},
        {fldPassword2, PagePanel1, 0, {439, 187, 181, 22}, tl},
        {StaticText3, PagePanel1, 0, {257, 188, 174, 20}, tl},
        {lblPassword, PagePanel1, 0, {439, 216, 179, 15}, tl},
        {StaticText5, PagePanel1, 0, {269, 297, 370, 143}, tl},
        {btnContinue, PagePanel1, 0, {498, 243, 122, 20}, tl},
        {PushButton2, PagePanel1, 0, {406, 243, 80, 20}, tl},
        {cnvCheck, PagePanel1, 0, {600, 190, 18, 16}, tl},
        {StaticText7, PagePanel1, 1, {271, 115, 359, 47}, tl},
        {fldLogin, PagePanel1, 1, {271, 171, 359, 36}, tl},
        {btnLogin, PagePanel1, 1, {508, 226, 122, 20}, tl},
        {PushButton1, PagePanel1, 1, {416, 226, 80, 20}, tl},
        {StaticText6, PagePanel1, 1, {255, 304, 388, 25}, tl},
        {lblIncorrect, PagePanel1, 1, {271, 180, 359, 18}, tl},
        {lblProblem, PagePanel1, 1, {265, 336, 372, 94}, tl},
        {Canvas1, nullptr, -1, {0, 79, 259, 263}, tl},
        {StaticText9, nullptr, -1, {0, 37, 650, 14}, tl},
    });
    layout_->relayout();
    // Taken after the first layout, because the shake ends by putting the field and the label back
    // at these x positions.
    fldLoginHome_ = fldLogin->pos();
    lblIncorrectHome_ = lblIncorrect->pos();
    setTabOrder(fldPassword1, fldPassword2);

    connect(cnvPath, &qmk::PathBar::pressed, this, qmk::guard(QStringLiteral("winLogin.cnvPath_MouseDown"), [this] { cnvPath_MouseDown(); }));
    connect(fldPassword1, &QLineEdit::textChanged, this, qmk::guard(QStringLiteral("winLogin.fldPassword1_TextChange"), [this] { fldPassword1_TextChange(); }));
    connect(fldPassword2, &QLineEdit::textChanged, this, qmk::guard(QStringLiteral("winLogin.fldPassword2_TextChange"), [this] { fldPassword2_TextChange(); }));
    connect(btnContinue, &QPushButton::clicked, this, qmk::guard(QStringLiteral("winLogin.btnContinue_Action"), [this] { btnContinue_Action(); }));
    connect(PushButton2, &QPushButton::clicked, this, qmk::guard(QStringLiteral("winLogin.PushButton2_Action"), [this] { PushButton2_Action(); }));
    connect(fldLogin, &QLineEdit::textChanged, this, qmk::guard(QStringLiteral("winLogin.fldLogin_TextChange"), [this] { fldLogin_TextChange(); }));
    connect(btnLogin, &QPushButton::clicked, this, qmk::guard(QStringLiteral("winLogin.btnLogin_Action"), [this] { btnLogin_Action(); }));
    connect(PushButton1, &QPushButton::clicked, this, qmk::guard(QStringLiteral("winLogin.PushButton1_Action"), [this] { PushButton1_Action(); }));
    connect(Timer1, &qmk::Timer::action, this, qmk::guard(QStringLiteral("winLogin.Timer1_Action"), [this] { Timer1_Action(); }));
    connect(tmrTooManyAttempts, &qmk::Timer::action, this, qmk::guard(QStringLiteral("winLogin.tmrTooManyAttempts_Action"), [this] { tmrTooManyAttempts_Action(); }));
    connect(PagePanel1, &QStackedWidget::currentChanged, this, [this](int page) {
        // Only the visible page's button is drawn as the default one.
        (page == 1 ? btnLogin : btnContinue)->setDefault(true);
    });
    // When setupWindow keeps page 0, setCurrentIndex(0) changes nothing and emits no
    // currentChanged, so page 0's default button is set here directly.
    btnContinue->setDefault(true);

    // Centres the window on the primary screen's available area; with no screen it stays where it
    // was placed.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // Runs last because setupWindow reaches into pages, fields and labels that must all exist by
    // then.
    qmk::guarded(QStringLiteral("winLogin.Event_Open"), [this] { Event_Open(); });
}

void winLogin::Event_Open()
{
    setupWindow();
}

void winLogin::setupWindow()
{
    // Settings that exist but could not be read hold a password nobody here knows; offering to set a
    // new one would let anyone in to that folder.
    if (!Libraries::sysAccess.isEmpty() || Libraries::settingsNotRead) {
        PagePanel1->setCurrentIndex(1);
        fldLogin->setFocus();
    } else {
        PagePanel1->setCurrentIndex(0);
    }
    // The path text is set here because setupWindow also runs after a folder change.
    fldPath->setText(qmk::dataFolderPathText());
    showSettingsNotice();
}

// What the read of the data folder could not take in is told here, where the administrator looks
// before signing in: otherwise a folder whose settings cannot be read is only a password that never
// matches.
void winLogin::showSettingsNotice()
{
    // Each later finding overwrites status, so a missing folder wins over unreadable settings,
    // then a backup read, a location problem, and last left-out names or clients; details keeps
    // every finding in that same order.
    QString status = kCheckFolder;
    QStringList details;
    // The product's file may list thousands of such names, or one of megabytes: a few are enough to find
    // them, and a label of them all would take the window long to lay out.
    auto quoted = [](const QStringList& names) {
        // E.g. 23 names give the first 20, each quoted and, when longer than 200 characters, cut
        // there with an ellipsis, followed by " and 3 more".
        constexpr qsizetype kNamesTold = 20;
        constexpr qsizetype kNameLength = 200;
        QStringList texts;
        for (qsizetype i = 0; i < names.size() && i < kNamesTold; ++i) {
            const QString& name = names[i];
            texts.append(u'"' + (name.size() > kNameLength ? name.left(kNameLength) + u'\u2026' : name) + u'"');
        }
        QString text = texts.join(QStringLiteral(", "));
        if (names.size() > kNamesTold)
            text += QStringLiteral(" and %1 more").arg(names.size() - kNamesTold);
        return text;
    };
    // A name too long for the settings file is mended otherwise than one holding a separator: each is
    // told with its own reason. Each text takes the names as its last argument.
    auto tellNames = [&](const QStringList& names, const QString& holdingSeparator, const QString& tooLong) {
        QStringList holding, longer;
        for (const QString& name : names)
            (qmk::nameTooLong(name) ? longer : holding).append(name);
        if (!holding.isEmpty())
            details.append(holdingSeparator.arg(quoted(holding)));
        if (!longer.isEmpty())
            details.append(tooLong.arg(quoted(longer)));
    };
    // Each too-long text gets the limit as %1 below, leaving %2 as its lowest placeholder for the
    // names that tellNames fills in.
    const QString most = qmk::countText(qmk::kSettingsMaxNameLength);
    if (!Libraries::leftOutUsers.isEmpty()) {
        status = QStringLiteral("Left out of the users list: ") + quoted(Libraries::leftOutUsers);
        tellNames(Libraries::leftOutUsers,
                  QStringLiteral("These user names would not read back whole from the settings file (they hold or "
                                 "complete a separator of it), so they get no settings and are left out of the users "
                                 "list: %1."),
                  QStringLiteral("These user names are longer than the %1 characters the settings file holds for a "
                                 "name, so they get no settings and are left out of the users list: %2.")
                      .arg(most));
    }
    if (!Libraries::unrestrictableClients.isEmpty()) {
        // The client status is used only when no left-out users were told: those always add a
        // detail, and their status line is then kept.
        if (details.isEmpty())
            status = QStringLiteral("Clients whose access cannot be restricted: ") +
                     quoted(Libraries::unrestrictableClients);
        tellNames(Libraries::unrestrictableClients,
                  QStringLiteral("These client names would not read back whole from the settings file (they hold or "
                                 "complete a separator of it, or are empty), so they cannot be stored in a user's "
                                 "settings and no user's access to them can be restricted: %1."),
                  QStringLiteral("These client names are longer than the %1 characters the settings file holds for a "
                                 "name, so they cannot be stored in a user's settings and no user's access to them "
                                 "can be restricted: %2.")
                      .arg(most));
    }
    if (!Libraries::locationProblem.isEmpty()) {
        status = QStringLiteral("The data folder's location could not be read");
        details.append(Libraries::locationProblem);
    }
    if (Libraries::settingsFromBackup) {
        status = QStringLiteral("The settings file was missing: its backup \".system-stack.dat.bak\" was read");
        details.append(QStringLiteral("The settings file \".system-stack.dat\" was missing, so its backup was read. "
                                      "The next change stores the settings file again."));
    }
    if (!Libraries::settingsProblem.isEmpty()) {
        status = QStringLiteral("The settings of this data folder could not be read");
        details.append(Libraries::settingsProblem);
    }
    // Told before a password is set, which could not be saved there.
    if (const QString missing = Libraries::dataFolderProblem(Libraries::dataFolder()); !missing.isEmpty()) {
        status = QStringLiteral("The data folder does not exist: choose it with the path bar above");
        details.append(missing);
    }
    StaticText9->setText(status);
    // One line, centred where it fits: a longer one (a long name) begins at the left, so that what it
    // says it is stays in sight; the whole of it is below and in its help tag.
    StaticText9->setAlignment(StaticText9->fontMetrics().horizontalAdvance(status) > StaticText9->width() ? Qt::AlignLeft
                                                                                                           : Qt::AlignHCenter);
    StaticText9->setToolTip(qmk::plainToolTip(details.join(QStringLiteral("\n\n"))));
    // The same details appear in full on the sign-in page, and the label stays hidden when there
    // is nothing to tell.
    lblProblem->setText(details.join(QStringLiteral("\n\n")));
    lblProblem->setVisible(!details.isEmpty());
}

void winLogin::cnvPath_MouseDown()
{
    // The guard hook is passed this window and can refuse the change; with no hook set, the change
    // goes ahead.
    if (const auto& refused = folderChangeGuardHook(); refused && refused(this))
        return;
    // A folder that cannot be read raises before anything changes: this window stays on the old one.
    const qmk::FolderChoice choice = qmk::chooseDataFolder(this);
    if (choice != qmk::FolderChoice::Accepted)
        return;
    // The flag is handed to signedIn and to the hand-over as the rebuild argument at the next
    // correct sign-in, then reset.
    Libraries::changedDB = true;
    // The new folder decides the page and the path, as at opening: its own password (or its lack of
    // one) must be what the next sign-in checks, and a password typed for the old folder must not
    // replace the new folder's.
    fldPassword1->clear();
    fldPassword2->clear();
    setupWindow();
    // Cleared after setupWindow, whichever page it chose; clearing also disables btnLogin through
    // fldLogin_TextChange.
    fldLogin->clear();
    if (PagePanel1->currentIndex() == 1)
        fldLogin->setFocus();
}

// Continue is switched off first and back on only in the last branch, so only two equal, non-empty
// texts enable it; text in the confirm field alone falls into the first branch.
void winLogin::applyPasswordRule()
{
    btnContinue->setEnabled(false);
    if (fldPassword1->text().isEmpty()) {
        lblPassword->setText(QStringLiteral("Please set your password."));
        cnvCheck->hide();
    } else if (!qmk::textEquals(fldPassword1->text(), fldPassword2->text())) {
        lblPassword->setText(QStringLiteral("Passwords do not match."));
        cnvCheck->hide();
    } else {
        lblPassword->setText(QStringLiteral("Do not forget your password!"));
        cnvCheck->show();
        btnContinue->setEnabled(true);
    }
}

void winLogin::fldPassword1_TextChange()
{
    applyPasswordRule();
}

void winLogin::fldPassword2_TextChange()
{
    applyPasswordRule();
}

void winLogin::btnContinue_Action()
{
    const QString password = fldPassword1->text();
    // An empty password would make setupWindow read the folder as having none and offer page 0
    // again.
    if (password.isEmpty())
        return;
    // The too-long message comes with a beep, the first field is selected for retyping, and the
    // page does not change.
    if (!qmk::passwordFitsSettings(password)) {
        qmk::dialogs().beep();
        qmk::dialogs().messageBox(qmk::passwordTooLongMessage(), this);
        fldPassword1->setFocus();
        fldPassword1->selectAll();
        return;
    }
    // Held in memory only; the sign-in page then checks against it, so the new password is typed
    // once more to sign in.
    Libraries::sysAccess = password;
    PagePanel1->setCurrentIndex(1);
    fldLogin->setFocus();
}

void winLogin::PushButton2_Action()
{
    quit();
}

void winLogin::fldLogin_TextChange()
{
    btnLogin->setEnabled(!fldLogin->text().isEmpty());
}

void winLogin::btnLogin_Action()
{
    if (qmk::textEquals(fldLogin->text(), Libraries::sysAccess)) {
        // An unlock hook takes the place of the sound; without one, the unlock sound plays when
        // unlock() returns one.
        if (const auto& play = unlockHook())
            play();
        else if (qmk::Sound* sound = unlock())
            sound->play();
        // Closed before anyone is told, so instance_ is already cleared and a call to instance()
        // from the signal or the hand-over builds a new window.
        closeForGood(QDialog::Accepted);
        // Read and reset before the signal, so one folder change asks for one rebuild.
        const bool rebuild = Libraries::changedDB;
        Libraries::changedDB = false;
        emit signedIn(rebuild);
        if (const HandOver& handOver = handOverHook())
            handOver(rebuild);
        return;
    }
    qmk::dialogs().beep();
    lblIncorrect->show();
    // Tries 1 to 4 shake the field; the fifth starts the lock-out instead, with the field disabled
    // and no shake, until tmrTooManyAttempts fires.
    ++attempts;
    // Kept so giveBackLogin can put the wrong text back; the clear that follows disables btnLogin
    // through fldLogin_TextChange.
    currentLogin = fldLogin->text();
    fldLogin->setEnabled(false);
    fldLogin->clear();
    if (attempts < 5) {
        Timer1->setMode(qmk::Timer::Mode::Multiple);
    } else {
        tmrTooManyAttempts->setMode(qmk::Timer::Mode::Single);
        lblIncorrect->setText(QStringLiteral("Too many attempts. Please wait\u2026"));
    }
}

void winLogin::PushButton1_Action()
{
    quit();
}

void winLogin::Timer1_Action()
{
    // Steps alternate between +3 and -3 pixels, one per tick. After 21 ticks, about 840 ms at 40
    // ms each, the odd count leaves both widgets 3 pixels right of where they began, so they are
    // put back at the recorded x positions rather than stepped back.
    const int step = shakerCount % 2 == 0 ? 3 : -3;
    fldLogin->move(fldLogin->x() + step, fldLogin->y());
    lblIncorrect->move(lblIncorrect->x() + step, lblIncorrect->y());
    ++shakerCount;
    if (shakerCount < 21)
        return;
    Timer1->setMode(qmk::Timer::Mode::Off);
    shakerCount = 0;
    fldLogin->move(fldLoginHome_.x(), fldLogin->y());
    lblIncorrect->move(lblIncorrectHome_.x(), lblIncorrect->y());
    giveBackLogin();
    // While a lock-out is pending the label keeps its text; tmrTooManyAttempts_Action hides it
    // when the lock-out ends.
    if (tmrTooManyAttempts->mode() == qmk::Timer::Mode::Off)
        lblIncorrect->hide();
}

void winLogin::tmrTooManyAttempts_Action()
{
    lblIncorrect->hide();
    lblIncorrect->setText(kIncorrect);
    giveBackLogin();
    // Zeroed only here, so the count of wrong tries runs across shakes until a lock-out has ended.
    attempts = 0;
}

void winLogin::giveBackLogin()
{
    // The wrong password comes back selected, so that typing replaces it.
    fldLogin->setEnabled(true);
    fldLogin->setText(currentLogin);
    fldLogin->setFocus();
    fldLogin->selectAll();
}

void winLogin::quit()
{
    // Without a quit hook, the application's event loop is told to exit with code 0.
    if (const auto& hook = quitHook())
        hook();
    else
        QCoreApplication::exit(0);
}

void winLogin::closeForGood(int result)
{
    // From here on the accessor makes a new window, even before this one is deleted.
    if (instance_ == this)
        instance_ = nullptr;
    done(result);
    // Inside exec() the attribute is off and exec() deletes the window when it returns.
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

void winLogin::reject()
{
    // Escape acts as the visible page's Quit button, and only while that button can be pressed;
    // otherwise nothing happens, and QDialog's own reject, which would close the window, is never
    // called.
    QPushButton* quitButton = PagePanel1->currentIndex() == 1 ? PushButton1 : PushButton2;
    if (quitButton->isVisible() && quitButton->isEnabled())
        quitButton->click();
}

void winLogin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The visible page's button, and only while it is enabled.
        QPushButton* button = PagePanel1->currentIndex() == 1 ? btnLogin : btnContinue;
        if (button->isEnabled())
            button->click();
        // Accepted even when the button is off, so the key never reaches QDialog's own Return
        // handling.
        event->accept();
        return;
    }
    // Escape with no modifier goes through reject; any other key, and Escape with a modifier, is
    // left to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void winLogin::closeEvent(QCloseEvent* event)
{
    // The window manager has no way to close the sign-in window; only a sign-in or quitting does.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    // Closed by the program (quitting closes every window): no "Quit" press, which would quit again.
    if (instance_ == this)
        instance_ = nullptr;
    // The result reads as rejected, as it does for a window that no one signed in to.
    setResult(QDialog::Rejected);
    event->accept();
}
