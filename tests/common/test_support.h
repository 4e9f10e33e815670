#pragma once

// Fakes of the platform layers and helpers shared by the test programs.

#include "platform/error.h"
#include "platform/services.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <sys/resource.h>
#include <sys/stat.h>
#include <functional>
#include <optional>
#include <vector>

namespace qmk::test {

class FakeDialogs final : public Dialogs {
public:
    struct Alert {
        AlertSpec spec;
        QWidget* parent;
    };
    int alert(const AlertSpec& spec, QWidget* parent) override;
    void messageBox(const QString& text, QWidget* parent) override;
    void beep() override { ++beeps; }
    QString chooseFolder(const QString& prompt, const QString& startFolder, QWidget* parent,
                         const QString& actionCaption) override;
    int popupMenu(const QList<MenuItem>& items, QPoint at, QWidget* parent) override;

    struct Menu {
        QList<MenuItem> items;
        QPoint at;
    };
    std::vector<Alert> alerts;
    std::vector<Menu> menus;
    std::deque<int> menuAnswers;  // item index per menu; no choice (-1) when empty
    QStringList messages;
    int beeps = 0;
    QStringList folderPrompts;
    QStringList folderCaptions;  // the action caption of each folder choice
    std::deque<int> alertAnswers;       // button index per alert; 0 (the default button) when empty
    std::deque<QString> folderAnswers;  // chosen folders; cancelled when empty
};

class FakeClock final : public Clock {
public:
    QDateTime now() const override { return nowValue; }
    qint64 ticks() const override { return static_cast<qint64>(micros * 60 / 1e6); }
    double microseconds() const override { return micros; }
    void advanceMs(double ms)
    {
        micros += ms * 1000.0;
        nowValue = nowValue.addMSecs(static_cast<qint64>(ms));
    }

    QDateTime nowValue = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0));
    double micros = 1e9;
};

class FakeInputProbe final : public InputProbe {
public:
    QPoint pointerPosition() const override { return pointer; }
    bool keyDown(int keyCode) const override { return keysDown.contains(keyCode); }
    Qt::KeyboardModifiers modifiers() const override { return mods; }

    QPoint pointer;
    QSet<int> keysDown;
    Qt::KeyboardModifiers mods;
};

class FakeSenderIdentity final : public SenderIdentity {
public:
    QString fullName() const override { return name; }
    QString email() const override { return mail; }
    QString name = QStringLiteral("Ada Tester");
    QString mail;
};

class FakeSystemText final : public SystemText {
public:
    QString osVersionText() const override { return text; }
    QString text = QStringLiteral("Test OS 1.0");
};

// The fakes the test program installed at start; each test may change their answers. resetFakes()
// installs fresh ones (the test main does so before every test).
FakeDialogs& fakeDialogs();
FakeClock& fakeClock();
FakeInputProbe& fakeInputProbe();
FakeSenderIdentity& fakeSenderIdentity();
FakeSystemText& fakeSystemText();
void resetFakes();

// While it lives, no file this process writes grows past `bytes`: a write fails part-way as on a full
// disk, also for root, whom a read-only folder does not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    void (*savedHandler_)(int) = nullptr;
};

// A full disk that a test switches on and off at points of a run: no file grows past a few bytes,
// less than a record, while it is on.
class DiskFull {
public:
    void set(bool full)
    {
        if (full)
            limit_.emplace(40);
        else
            limit_.reset();
    }

private:
    std::optional<FileSizeLimit> limit_;
};

// The process's file mode mask, set while it lives. It is the whole process's: set only where no
// other thread creates files.
class ProcessMask {
public:
    explicit ProcessMask(mode_t mask);
    ~ProcessMask();
    ProcessMask(const ProcessMask&) = delete;
    ProcessMask& operator=(const ProcessMask&) = delete;

private:
    mode_t saved_;
};

// Whether the sanitizers reserved their shadow memory as address space at the start: there a limit on
// the address space tells nothing about what a read takes, and tests set none.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceReserved = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kAddressSpaceReserved = true;
#else
inline constexpr bool kAddressSpaceReserved = false;
#endif
#else
inline constexpr bool kAddressSpaceReserved = false;
#endif

// The permission bits of what stands at path, not following a link; -1 when nothing does.
int permissionsOf(const QString& path);

// Runs the event loop until the condition holds; false when it still does not after the limit.
bool waitFor(const std::function<bool()>& condition, int limitMs = 20000);

// Errors that reached the last-chance handler during the current test. A test that expects errors
// takes them with takeUnhandledErrors(); any left over at the end of a test fail it.
QList<ErrorReport> takeUnhandledErrors();

}  // namespace qmk::test
