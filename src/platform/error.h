#pragma once

#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qmk {

// Base of every failure the program raises. It keeps the name of its own type and the call stack of
// the place where it was thrown, so the error report can name both.
class Error : public std::exception {
public:
    explicit Error(const QString& message, const char* typeName = "Error");
    const char* what() const noexcept override { return utf8_.c_str(); }
    const QString& message() const { return message_; }
    const QString& typeName() const { return typeName_; }
    // The call stack as text, one frame a line. The frames are only named when asked for: an error
    // that is caught and handled (a damaged record skipped) costs no symbol look-ups.
    QString stack() const;

private:
    QString message_;
    QString typeName_;
    std::shared_ptr<const std::vector<void*>> frames_;
    std::string utf8_;
};

// Declares a failure type with its own name: QMK_DECLARE_ERROR(CipherError, Error);
#define QMK_DECLARE_ERROR(Name, Base)                                                                  \
    class Name : public Base {                                                                         \
    public:                                                                                            \
        explicit Name(const QString& message, const char* typeName = #Name) : Base(message, typeName) \
        {                                                                                              \
        }                                                                                              \
    }

QMK_DECLARE_ERROR(FileError, Error);
QMK_DECLARE_ERROR(DamagedFileError, FileError);

// The call stack of the caller as text, one frame a line.
QString captureStack(int skipFrames = 1);

// What the last-chance handler learns of an error that nothing else caught.
struct ErrorReport {
    QString module;    // where the guard stood: "winMain.boxUsers_Change", "Task.thrAuditDB"
    QString typeName;  // "CipherError", "std::bad_alloc"
    QString message;
    QString stack;
};

using LastChanceHook = std::function<void(const ErrorReport&)>;

// The one place every unhandled error goes. Until the error dialog takes it over, errors are printed
// to standard error. Setting an empty hook restores that default.
void setLastChanceHook(LastChanceHook hook);
void reportUnhandled(const ErrorReport& report);

// Describes the exception in flight; only valid inside a catch block.
ErrorReport describeCurrentException(const QString& module);

// Runs body and hands any exception it raises to the last-chance hook, so that no exception ever
// unwinds through a Qt frame. Returns false when body raised.
template <typename F>
bool guarded(const QString& module, F&& body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        try {
            reportUnhandled(describeCurrentException(module));
        } catch (...) {
            // The hook itself failed: nothing sensible is left to do with the error.
        }
        return false;
    }
}

// Wraps a slot, timer action or other callback so that an exception it raises goes to the
// last-chance handler under the given module name:
//   connect(timer, &QTimer::timeout, guard("winMain.tmrRefresh_Action", [this] { ... }));
// The constraint lets Qt's connect() find how many of a signal's arguments the body takes.
template <typename F>
auto guard(QString module, F body)
{
    return [module = std::move(module), body = std::move(body)](auto&&... args) mutable -> void
        requires std::invocable<F&, decltype(args)...>
    {
        guarded(module, [&] { body(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace qmk
