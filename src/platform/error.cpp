/*
 * Implements the error type's stack capture and the last-chance reporting path. An Error records
 * raw return addresses when constructed and names them only when stack() is asked, through
 * backtrace_symbols and the C++ ABI demangler. describeCurrentException rethrows the exception in
 * flight to sort it into an Error, a std::exception or anything else, and reportUnhandled passes
 * the report to the hook from setLastChanceHook, or prints it to standard error when none is set.
 */
#include "platform/error.h"

#include <QMutex>
#include <QMutexLocker>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

namespace qmk {

namespace {

QMutex hookMutex;
// Function-local static, constructed on first use.
LastChanceHook& hookSlot()
{
    static LastChanceHook hook;
    return hook;
}

// Falls back to the raw name when demangling fails, as for C symbols.
QString demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                std::free);
    return QString::fromUtf8(status == 0 && text ? text.get() : name);
}

void printReport(const ErrorReport& r)
{
    const QByteArray text = QStringLiteral("Unhandled error in %1: %2: %3\n%4\n")
                                .arg(r.module, r.typeName, r.message, r.stack)
                                .toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

namespace {

constexpr int kMaxFrames = 64;

// Kept out of line so its own frame is there to drop: the result starts skipFrames frames above
// rawStack, so from Error's constructor, 1 starts at the code that constructed the error. Deeper
// stacks are cut at 64 frames.
[[gnu::noinline]] std::vector<void*> rawStack(int skipFrames)
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    return std::vector<void*>(frames + std::min(skipFrames + 1, count), frames + count);
}

QString namedStack(const std::vector<void*>& frames)
{
    const int count = static_cast<int>(frames.size());
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames.data(), count), std::free);
    QString text;
    for (int i = 0; i < count; ++i) {
        QString line = symbols ? QString::fromUtf8(symbols.get()[i]) : QStringLiteral("?");
        // "binary(mangled+0x12) [0x...]": show the demangled function name where there is one.
        const qsizetype open = line.indexOf(u'(');
        const qsizetype plus = line.indexOf(u'+', open);
        // A line with an empty name part, as "(+0x12)", has the plus right after the parenthesis
        // and is left as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toUtf8();
            line = line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
        }
        text += line + u'\n';
    }
    return text;
}

}  // namespace

// Copies of the exception made while it is thrown and caught share one frame vector; utf8_ keeps
// the text what() points into alive.
Error::Error(const QString& message, const char* typeName)
    : message_(message), typeName_(QString::fromUtf8(typeName)),
      frames_(std::make_shared<const std::vector<void*>>(rawStack(1))), utf8_(message.toStdString())
{
}

QString Error::stack() const
{
    return namedStack(*frames_);
}

QString captureStack(int skipFrames)
{
    return namedStack(rawStack(skipFrames));
}

void setLastChanceHook(LastChanceHook hook)
{
    QMutexLocker lock(&hookMutex);
    hookSlot() = std::move(hook);
}

// The hook is copied under the lock and run outside it, so a hook that calls setLastChanceHook
// does not deadlock on the non-recursive mutex.
void reportUnhandled(const ErrorReport& report)
{
    LastChanceHook hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = hookSlot();
    }
    if (hook)
        hook(report);
    else
        printReport(report);
}

ErrorReport describeCurrentException(const QString& module)
{
    ErrorReport report;
    report.module = module;
    try {
        throw;
    } catch (const Error& e) {
        report.typeName = e.typeName();
        report.message = e.message();
        report.stack = e.stack();
    } catch (const std::exception& e) {
        report.typeName = demangle(typeid(e).name());
        report.message = QString::fromUtf8(e.what());
        // For exceptions not derived from Error the stack starts at the caller of this function,
        // where it was caught, not where it was thrown.
        report.stack = captureStack(2);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        report.typeName = type ? demangle(type->name()) : QStringLiteral("unknown");
        report.stack = captureStack(2);
    }
    return report;
}

}  // namespace qmk
