#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "qmk_config.h"

namespace qmk::support {

// Where the support form lives on the maker's site. The doubled slash is part of the address the
// form has always been posted to.
inline constexpr char kFeedbackFormPath[] = "//cgi-bin/newsletter/supportform.pl";
// The support desk's address is fixed when the program is built.
inline constexpr const char* kFeedbackRecipient = qmk::config::kSupportEmail;
inline constexpr char kFeedbackSubject[] = "Quillmark Vuvazod Azoved Feedback (In-App)";
// The support desk files reports by this version, not by the application's own.
inline constexpr char kFeedbackVersion[] = "1.9";

struct FormField {
    QString name;
    QString value;
    bool operator==(const FormField&) const = default;
};
using FormFields = QList<FormField>;

// The "message" field: the subject, version and system lines, the user's text and the report, the
// fixed lines separated by CR.
QString feedbackMessage(const QString& regarding, const QString& systemText, const QString& userText,
                        const QString& errorReport);

// The five fields of the support form, in the order the form expects them.
FormFields feedbackFields(const QString& name, const QString& email, const QString& message);

// application/x-www-form-urlencoded body. Every byte outside the unreserved set is percent-encoded,
// so no value, whatever it holds, can end its field early or add one.
QByteArray encodeForm(const FormFields& fields);

// The form's address on the site whose base address is given ("https://host" or "https://host/").
QUrl feedbackFormUrl(const QString& siteUrl);

}  // namespace qmk::support
