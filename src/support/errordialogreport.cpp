/*
 * Builds the text of an unhandled-error report, and trims a recorded stack so that no empty line
 * follows its last frame.
 */
#include "support/errordialogreport.h"

#include <QStringList>

namespace qmk::support {

QString errorReportText(const QString& module, const QString& typeName, const QString& stackText,
                        const QString& message)
{
    QString text = QStringLiteral("Error in Module: ") + module + u'\r' + QStringLiteral("Type: ") + typeName + u'\r';
    if (!message.isEmpty())
        text += QStringLiteral("Message: ") + message + u'\r';
    return text + u'\r' + stackText;
}

QString callStackText(const QString& recordedStack)
{
    QStringList frames = recordedStack.split(u'\n');
    // Trailing empty entries are dropped, so "a\nb\n" splits into a, b and an empty entry, and
    // joins back as "a\nb".
    while (!frames.isEmpty() && frames.last().isEmpty())
        frames.removeLast();
    return frames.join(u'\n');
}

}  // namespace qmk::support
