/*
 * Assembles a support-form submission. feedbackMessage builds the message text, and feedbackFields
 * puts it between the fixed recipient and subject. encodeForm turns those fields into a
 * URL-encoded body, and feedbackFormUrl gives the address to post it to.
 */
#include "support/feedbackform.h"

namespace qmk::support {

namespace {
constexpr QChar CR = u'\r';
}

QString feedbackMessage(const QString& regarding, const QString& systemText, const QString& userText,
                        const QString& errorReport)
{
    QString m;
    m += CR;
    m += QStringLiteral("Regarding: ") + regarding + CR;
    m += QStringLiteral("Version: v") + QLatin1String(kFeedbackVersion) + CR;
    m += QStringLiteral("System: ") + systemText + CR;
    m += QString(40, u'-') + CR;
    m += CR;
    m += userText + CR;
    m += CR;
    m += QStringLiteral("--------SYSTEM REPORT--------") + CR;
    m += errorReport;
    return m;
}

FormFields feedbackFields(const QString& name, const QString& email, const QString& message)
{
    return {
        {QStringLiteral("recipient"), QString::fromLatin1(kFeedbackRecipient)},
        {QStringLiteral("Name"), name},
        {QStringLiteral("email"), email},
        {QStringLiteral("subject"), QString::fromLatin1(kFeedbackSubject)},
        {QStringLiteral("message"), message},
    };
}

QByteArray encodeForm(const FormFields& fields)
{
    QByteArray body;
    for (const FormField& f : fields) {
        // An '&' goes only between fields, so an empty list gives an empty body.
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(f.name);
        body += '=';
        body += QUrl::toPercentEncoding(f.value);
    }
    return body;
}

QUrl feedbackFormUrl(const QString& siteUrl)
{
    QString base = siteUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    // In strict mode a malformed address leaves the QUrl invalid instead of corrected.
    return QUrl(base + QLatin1String(kFeedbackFormPath), QUrl::StrictMode);
}

}  // namespace qmk::support
