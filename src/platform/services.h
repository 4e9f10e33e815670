#pragma once

#include <QDateTime>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace qmk {

// The small layers between the console and the system it runs on. Production code reaches them only
// through the accessors below; start-up installs the production versions and tests install fakes.

struct AlertSpec {
    enum class Icon { Note, Caution, Stop };
    QString message;
    QString explanation;
    // What went wrong in particular (which file, why), shown below the explanation; empty for none.
    QString detail;
    QStringList buttons;    // captions, "&" marks the mnemonic; the first is the default button
    int cancelButton = -1;  // index of the button that Escape presses, -1 for none
    Icon icon = Icon::Caution;
};

// One item of a pop-up menu.
struct MenuItem {
    QString caption;  // "&" marks the access key; "&&" shows one ampersand
    bool enabled = true;
    bool checked = false;
    bool separator = false;

    static MenuItem line() { return {QString(), false, false, true}; }
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the alert and returns the index of the button pressed (cancelButton when dismissed).
    virtual int alert(const AlertSpec& spec, QWidget* parent) = 0;
    // A plain message box with an OK button; the text is a title line, a blank line and an explanation.
    virtual void messageBox(const QString& text, QWidget* parent) = 0;
    virtual void beep() = 0;
    // The chosen folder's absolute path, or an empty text when the choice was cancelled. The button
    // that takes the folder shows actionCaption (the system's own word when empty).
    virtual QString chooseFolder(const QString& prompt, const QString& startFolder, QWidget* parent,
                                 const QString& actionCaption) = 0;
    // Pops the menu up with its top-left corner at `at` (screen coordinates), or at the mouse pointer
    // when `at` is null, and waits until it closes. The chosen item's index, or -1 for no choice.
    virtual int popupMenu(const QList<MenuItem>& items, QPoint at, QWidget* parent) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Sixtieths of a second since the computer started.
    virtual qint64 ticks() const = 0;
    // Monotonic microseconds since the computer started.
    virtual double microseconds() const = 0;
};

class InputProbe {
public:
    virtual ~InputProbe() = default;
    virtual QPoint pointerPosition() const = 0;
    // Whether the key with this X key code is held down now.
    virtual bool keyDown(int keyCode) const = 0;
    virtual Qt::KeyboardModifiers modifiers() const = 0;
};

class SenderIdentity {
public:
    virtual ~SenderIdentity() = default;
    // The current user's own name and e-mail address; empty where the system knows none.
    virtual QString fullName() const = 0;
    virtual QString email() const = 0;
};

class SystemText {
public:
    virtual ~SystemText() = default;
    // The operating system's readable name and version, such as "Debian GNU/Linux 12 (bookworm)".
    virtual QString osVersionText() const = 0;
};

Dialogs& dialogs();
Clock& clock();
InputProbe& inputProbe();
SenderIdentity& senderIdentity();
SystemText& systemText();

// Each setter takes over the new layer and returns the one it replaces.
std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> layer);
std::unique_ptr<Clock> setClock(std::unique_ptr<Clock> layer);
std::unique_ptr<InputProbe> setInputProbe(std::unique_ptr<InputProbe> layer);
std::unique_ptr<SenderIdentity> setSenderIdentity(std::unique_ptr<SenderIdentity> layer);
std::unique_ptr<SystemText> setSystemText(std::unique_ptr<SystemText> layer);

// The system clock, usable without a user interface.
std::unique_ptr<Clock> makeSystemClock();

// Installs every production layer; the program's start-up calls it once, before any window exists.
void installProductionServices();

// Full-size content and a transparent title bar exist only on macOS; elsewhere windows stay as they are.
void applyNativeAppearance(QWidget* window);

}  // namespace qmk
