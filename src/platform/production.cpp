#include "platform/services.h"
#include "platform/xcbinputprobe.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <limits>

#include <pwd.h>
#include <unistd.h>

namespace qmk {

namespace {

// A message box grows with its text: hundreds of lines made one taller than the screen, its buttons out
// of reach. What would not fit in about half the screen's height is cut at a line or a word and ended
// with a note; the whole text is under the box's details, which scroll. The text is measured narrower
// than the box lays it out, so that the cut is made early rather than late.
void fitToScreen(QMessageBox& box, QWidget* parent)
{
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QString text = box.informativeText();
    if (!screen || text.isEmpty())
        return;
    const int room = std::max(120, screen->availableGeometry().height() / 2 - 80);
    const QFontMetrics metrics(box.font());
    const auto height = [&](const QString& t) {
        return metrics.boundingRect(QRect(0, 0, 300, std::numeric_limits<int>::max() / 2), Qt::TextWrapAnywhere, t).height();
    };
    if (height(text) <= room)
        return;
    const QString note = QStringLiteral("\n\u2026\n\n(The whole text is under Show Details.)");
    // The longest start that fits with the note, cut where a line or a word ends. No line holds more
    // characters than the width has pixels, which bounds the search.
    qsizetype fits = 0, over = std::min<qsizetype>(text.size(), qsizetype(room / std::max(1, metrics.lineSpacing()) + 1) * 300);
    if (height(text.left(over) + note) <= room)
        fits = over;
    while (over - fits > 1) {
        const qsizetype mid = (fits + over) / 2;
        (height(text.left(mid) + note) <= room ? fits : over) = mid;
    }
    qsizetype cut = text.lastIndexOf(u'\n', fits);
    if (cut <= 0)
        cut = text.lastIndexOf(u' ', fits);
    if (cut <= 0)
        cut = fits;
    box.setInformativeText(text.left(cut) + note);
    box.setDetailedText(text);
}

class WidgetDialogs final : public Dialogs {
public:
    int alert(const AlertSpec& spec, QWidget* parent) override
    {
        QMessageBox box(parent);
        box.setIcon(spec.icon == AlertSpec::Icon::Stop    ? QMessageBox::Critical
                    : spec.icon == AlertSpec::Icon::Note ? QMessageBox::Information
                                                          : QMessageBox::Warning);
        box.setTextFormat(Qt::PlainText);
        box.setText(spec.message);
        box.setInformativeText(spec.detail.isEmpty() ? spec.explanation : spec.explanation + QStringLiteral("\n\n") + spec.detail);
        fitToScreen(box, parent);
        QList<QAbstractButton*> buttons;
        for (int i = 0; i < spec.buttons.size(); ++i) {
            const auto role = i == 0 ? QMessageBox::AcceptRole
                              : i == spec.cancelButton ? QMessageBox::RejectRole
                                                       : QMessageBox::DestructiveRole;
            QPushButton* b = box.addButton(spec.buttons.at(i), role);
            buttons.append(b);
            if (i == 0)
                box.setDefaultButton(b);
            if (i == spec.cancelButton)
                box.setEscapeButton(b);
        }
        box.exec();
        const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
        return index >= 0 ? index : spec.cancelButton;
    }

    void messageBox(const QString& text, QWidget* parent) override
    {
        QMessageBox box(parent);
        box.setTextFormat(Qt::PlainText);
        // The first line is the title, the rest explains.
        const qsizetype cut = text.indexOf(u'\n');
        box.setText(cut < 0 ? text : text.left(cut));
        if (cut >= 0)
            box.setInformativeText(text.mid(cut + 1).trimmed());
        fitToScreen(box, parent);
        box.exec();
    }

    void beep() override { QApplication::beep(); }

    QString chooseFolder(const QString& prompt, const QString& startFolder, QWidget* parent,
                         const QString& actionCaption) override
    {
        QFileDialog dialog(parent, prompt, startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (!actionCaption.isEmpty())
            dialog.setLabelText(QFileDialog::Accept, actionCaption);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles().value(0);
    }

    int popupMenu(const QList<MenuItem>& items, QPoint at, QWidget* parent) override
    {
        QMenu menu(parent);
        QList<QAction*> actions;
        for (const MenuItem& item : items) {
            QAction* action = item.separator ? menu.addSeparator() : menu.addAction(item.caption);
            if (!item.separator) {
                action->setEnabled(item.enabled);
                action->setCheckable(item.checked);
                action->setChecked(item.checked);
            }
            actions.append(action);
        }
        const QAction* chosen = menu.exec(at.isNull() ? QCursor::pos() : at);
        return chosen ? static_cast<int>(actions.indexOf(chosen)) : -1;
    }
};

// Without a display server to ask, the keys held down are learnt from the program's own key events.
class EventInputProbe final : public QObject, public InputProbe {
public:
    EventInputProbe()
    {
        if (qApp)
            qApp->installEventFilter(this);
    }
    QPoint pointerPosition() const override { return QCursor::pos(); }
    bool keyDown(int keyCode) const override { return down_.contains(keyCode); }
    Qt::KeyboardModifiers modifiers() const override { return QGuiApplication::queryKeyboardModifiers(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const int code = static_cast<int>(key->nativeScanCode());
            if (code != 0 && !key->isAutoRepeat()) {
                if (event->type() == QEvent::KeyPress)
                    down_.insert(code);
                else
                    down_.remove(code);
            }
        } else if (event->type() == QEvent::ApplicationDeactivate) {
            down_.clear();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QSet<int> down_;
};

class PasswdIdentity final : public SenderIdentity {
public:
    QString fullName() const override
    {
        const passwd* entry = getpwuid(getuid());
        if (!entry || !entry->pw_gecos)
            return {};
        // The comment field is "Full Name,Room,Phone,...".
        return QString::fromLocal8Bit(entry->pw_gecos).section(u',', 0, 0).trimmed();
    }
    QString email() const override { return {}; }
};

class QtSystemText final : public SystemText {
public:
    QString osVersionText() const override { return QSysInfo::prettyProductName(); }
};

}  // namespace

void installProductionServices()
{
    setDialogs(std::make_unique<WidgetDialogs>());
    setClock(makeSystemClock());
    std::unique_ptr<InputProbe> probe = makeXcbInputProbe();
    if (!probe)
        probe = std::make_unique<EventInputProbe>();
    setInputProbe(std::move(probe));
    setSenderIdentity(std::make_unique<PasswdIdentity>());
    setSystemText(std::make_unique<QtSystemText>());
}

void applyNativeAppearance(QWidget*) {}

}  // namespace qmk
