#pragma once

#include "platform/error.h"

#include <QString>

namespace qmk::support {

// Beeps and asks whether to report the error, with its message as the alert's detail; on "&Send Error
// Report" opens a new feedback window carrying the report, without waiting for it. Failures while
// doing so are left to the caller.
void handleTheError(const QString& module, const QString& typeName, const QString& stackText,
                    const QString& message = QString());

// The last-chance handling of an error nothing else caught: the error goes to standard error, then
// the dialog above under the module "App.UnhandledException". True once the error is handled; false when the handling itself failed
// (that failure is then reported on standard error).
bool unhandledException(const ErrorReport& report);

// From now on every error that reaches the last-chance hook shows the error dialog on the
// user-interface thread. One dialog at a time: errors arising while one is up are folded into it.
void installErrorDialogHook();

}  // namespace qmk::support
