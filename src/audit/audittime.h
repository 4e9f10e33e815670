#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>

namespace qmk {

// The two texts made from an audit record's time: the display text (the record with an SQL time
// rewritten to the locale's short date " @ " short time) and the sort key (the record's time as an SQL
// date-time, so that text order is time order). Both take the record exactly as deciphered and never
// fail. One maker serves many records with one locale; it is not shared between threads.
class AuditTimeTexts {
public:
    explicit AuditTimeTexts(const QLocale& locale = QLocale(), QDate today = QDate::currentDate());

    QString displayText(QStringView record) const;
    QString sortKey(QStringView record) const;

    const QLocale& locale() const { return locale_; }

private:
    QString displayTime(QDate date, QTime time) const;
    bool readDate(QStringView text, QDate& date) const;
    int windowedYear(int twoDigits) const;

    QLocale locale_;
    QDate today_;
    QString shortDateFormat_;
    QString shortTimeFormat_;
    // Where day, month and year stand among the three numbers of a short date; -1 when the locale's
    // short date is not three numbers (it is then read by the locale).
    int dayAt_ = -1, monthAt_ = -1, yearAt_ = -1;
};

// The record's time text: field 2 up to its first " -- " (all of it when there is none).
QStringView auditTimeText(QStringView record);

// With the default locale (QLocale()) and today's date.
QString fixDateText(QStringView record);
QString getSortString(QStringView record);

}  // namespace qmk
