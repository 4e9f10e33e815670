/*
 * Implements the shared test helpers: platform fakes that record each call and answer from queues
 * the test fills, guards that set a file-size limit or file mode mask for their lifetime, and a
 * recorder for last-chance errors. resetFakes hands fresh fakes to the platform setters and keeps
 * raw pointers, so fakeDialogs() and its siblings reach the installed ones. Errors the hook
 * records collect in one list until takeUnhandledErrors() empties it.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <csignal>

namespace qmk::test {

namespace {
// Raw views of the fakes the platform holds; they are null until resetFakes() first runs, so the
// accessors must not be called before it.
FakeDialogs* dialogsFake = nullptr;
FakeClock* clockFake = nullptr;
FakeInputProbe* probeFake = nullptr;
FakeSenderIdentity* identityFake = nullptr;
FakeSystemText* systemTextFake = nullptr;

// The hook may run on any thread, so the list is guarded.
QMutex errorsMutex;
QList<ErrorReport> errors;
}  // namespace

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // The signal a write past the limit raises would end the program instead of failing the write.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered; the hard limit is kept, so the destructor can raise the soft
    // limit back without privilege.
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
}

ProcessMask::ProcessMask(mode_t mask) : saved_(::umask(mask)) {}

ProcessMask::~ProcessMask()
{
    ::umask(saved_);
}

int permissionsOf(const QString& path)
{
    struct stat st {};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type: a 0644 file gives 0644.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int FakeDialogs::alert(const AlertSpec& spec, QWidget* parent)
{
    alerts.push_back({spec, parent});
    if (alertAnswers.empty())
        return 0;
    // Each alert takes the next queued answer, so answers are queued in the order the alerts come.
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

void FakeDialogs::messageBox(const QString& text, QWidget*)
{
    messages.append(text);
}

QString FakeDialogs::chooseFolder(const QString& prompt, const QString&, QWidget*, const QString& actionCaption)
{
    folderPrompts.append(prompt);
    folderCaptions.append(actionCaption);
    if (folderAnswers.empty())
        return {};
    QString answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

int FakeDialogs::popupMenu(const QList<MenuItem>& items, QPoint at, QWidget*)
{
    menus.push_back({items, at});
    if (menuAnswers.empty())
        return -1;
    const int answer = menuAnswers.front();
    menuAnswers.pop_front();
    return answer;
}

FakeDialogs& fakeDialogs() { return *dialogsFake; }
FakeClock& fakeClock() { return *clockFake; }
FakeInputProbe& fakeInputProbe() { return *probeFake; }
FakeSenderIdentity& fakeSenderIdentity() { return *identityFake; }
FakeSystemText& fakeSystemText() { return *systemTextFake; }

void resetFakes()
{
    // The pointer is taken before the move, because the unique_ptr is empty after it.
    auto d = std::make_unique<FakeDialogs>();
    dialogsFake = d.get();
    setDialogs(std::move(d));
    auto c = std::make_unique<FakeClock>();
    clockFake = c.get();
    setClock(std::move(c));
    auto p = std::make_unique<FakeInputProbe>();
    probeFake = p.get();
    setInputProbe(std::move(p));
    auto i = std::make_unique<FakeSenderIdentity>();
    identityFake = i.get();
    setSenderIdentity(std::move(i));
    auto s = std::make_unique<FakeSystemText>();
    systemTextFake = s.get();
    setSystemText(std::move(s));
}

void recordUnhandledError(const ErrorReport& report)
{
    QMutexLocker lock(&errorsMutex);
    errors.append(report);
}

bool waitFor(const std::function<bool()>& condition, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero limit.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QList<ErrorReport> takeUnhandledErrors()
{
    QMutexLocker lock(&errorsMutex);
    // The list is handed back and left empty in one locked step, so a report arriving meanwhile
    // lands in this batch or the next.
    return std::exchange(errors, {});
}

}  // namespace qmk::test
