#pragma once

#include <QString>

namespace qmk::support {

// The module every report of an unhandled error names.
inline constexpr char kUnhandledModule[] = "App.UnhandledException";

// The report a feedback window carries after an unhandled error: module and type lines ended by CR,
// the error's own message on a line of its own when it has one, a blank line, then the call stack
// with its frames on lines of their own.
QString errorReportText(const QString& module, const QString& typeName, const QString& stackText,
                        const QString& message = QString());

// The recorded stack (one frame a line, each line ended) as the report wants it: frames joined by a
// line end, none after the last.
QString callStackText(const QString& recordedStack);

}  // namespace qmk::support
