// An audit file on any bytes, read by the streaming reader, and the records it gives split into
// fields and turned into time texts. Reading never raises; the result accounts for every byte (whole
// only when the last record ends the file, an incomplete tail only when a record runs past the end);
// each record is the frame it was read from, its text valid UTF-8; a read resumed after any record
// gives the same records as the whole read; the records written again read back the same; and the
// UTF-8 forms of the field split and of the time texts agree with the text forms.

#include "fuzz_support.h"

#include "audit/auditfile.h"
#include "audit/auditrecord.h"
#include "audit/audittime.h"
#include "platform/text.h"

#include <QBuffer>
#include <QtEndian>

#include <vector>

using namespace qmk;

namespace {

struct Read {
    std::vector<AuditFileRecord> records;  // views into the copies below
    std::vector<QByteArray> texts, ciphers;
    AuditFileResult result;
};

Read readAll(const QByteArray& bytes, qint64 from = 0)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    AuditFileReader reader;
    Read read;
    fuzz::raisesNothing("AuditFileReader", [&] {
        reader.start(buffer, from);
        AuditFileRecord record;
        while (reader.next(record)) {
            read.texts.push_back(record.text.toByteArray());
            read.ciphers.push_back(record.cipherText.toByteArray());
            read.records.push_back(record);
        }
    });
    read.result = reader.result();
    return read;
}

void checkResult(const QByteArray& bytes, const Read& read)
{
    const AuditFileResult& r = read.result;
    FUZZ_CHECK(r.size == bytes.size() && r.offset >= 0 && r.offset <= r.size,
               QStringLiteral("offset %1 of %2 bytes").arg(r.offset).arg(r.size));
    FUZZ_CHECK(r.recordsRead == qint64(read.records.size()), QStringLiteral("records read miscounted"));
    if (r.state == AuditFileState::Damaged)
        FUZZ_CHECK(!r.error.isEmpty(), QStringLiteral("damaged without a reason"));
    else
        FUZZ_CHECK(r.error.isEmpty() && r.skipped == 0, QStringLiteral("a skipped record or an error, yet not damaged"));
    if (r.state == AuditFileState::Whole)
        FUZZ_CHECK(r.offset == r.size, QStringLiteral("whole, but read to %1 of %2").arg(r.offset).arg(r.size));
    if (r.state == AuditFileState::IncompleteTail) {
        const qint64 left = r.size - r.offset;
        const bool runsPast = left < kAuditLengthBytes
                              || qFromBigEndian<qint64>(bytes.constData() + r.offset) > left - kAuditLengthBytes;
        FUZZ_CHECK(left > 0 && runsPast, QStringLiteral("an incomplete tail at %1 that is complete").arg(r.offset));
    }

    qint64 previousEnd = 0;
    for (size_t i = 0; i < read.records.size(); ++i) {
        const AuditFileRecord& rec = read.records[i];
        const QByteArray& cipher = read.ciphers[i];
        FUZZ_CHECK(rec.offset >= previousEnd && rec.end == rec.offset + kAuditLengthBytes + cipher.size()
                       && rec.end <= r.offset,
                   QStringLiteral("record %1 at %2..%3 out of place").arg(i).arg(rec.offset).arg(rec.end));
        FUZZ_CHECK(qFromBigEndian<qint64>(bytes.constData() + rec.offset) == cipher.size()
                       && QByteArrayView(bytes).sliced(rec.offset + kAuditLengthBytes, cipher.size()) == cipher,
                   QStringLiteral("record %1 is not the frame at its offset").arg(i));
        FUZZ_CHECK(QByteArrayView(read.texts[i]).isValidUtf8(), QStringLiteral("record %1 is not UTF-8").arg(i));
        previousEnd = rec.end;
    }
}

// The UTF-8 forms serve the reader, the text forms everyone else: they must agree.
void checkFields(const QByteArray& utf8, const AuditTimeTexts& times)
{
    const QString text = textFromUtf8(utf8);
    const std::optional<AuditFields> fields = splitAuditRecord(text);
    const std::optional<AuditFieldViews> views = splitAuditRecordUtf8(utf8);
    FUZZ_CHECK(fields.has_value() == views.has_value(), QStringLiteral("the two splits disagree on %1").arg(fuzz::shown(text)));
    if (fields) {
        const QString got[] = {fields->client, fields->matter, fields->changeText, fields->changedBy, fields->kind};
        for (int i = 0; i < 5; ++i)
            FUZZ_CHECK(got[i].toUtf8() == (*views)[size_t(i)],
                       QStringLiteral("field %1 of %2 differs").arg(i + 1).arg(fuzz::shown(text)));
        FUZZ_CHECK(auditKindOf(fields->kind) == auditKindOfUtf8((*views)[4]),
                   QStringLiteral("the kind %1 is filed differently").arg(fuzz::shown(fields->kind)));
    }

    QByteArray display, key, displayBoth, keyBoth;
    fuzz::raisesNothing("time texts", [&] {
        times.displayTextUtf8(utf8, display);
        times.sortKeyUtf8(utf8, key);
        times.textsUtf8(utf8, displayBoth, keyBoth);
    });
    FUZZ_CHECK(display == displayBoth && key == keyBoth, QStringLiteral("the time texts of %1 differ when made together").arg(fuzz::shown(text)));
    FUZZ_CHECK(display == times.displayText(text).toUtf8(),
               QStringLiteral("display text of %1: %2 against %3")
                   .arg(fuzz::shown(text), fuzz::shown(textFromUtf8(display)), fuzz::shown(times.displayText(text))));
    FUZZ_CHECK(key == times.sortKey(text).toUtf8(),
               QStringLiteral("sort key of %1: %2 against %3")
                   .arg(fuzz::shown(text), fuzz::shown(textFromUtf8(key)), fuzz::shown(times.sortKey(text))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::input(data, size).toByteArray();
    const Read read = readAll(bytes);
    checkResult(bytes, read);

    // Resumed after any record, the read gives the records that follow, and the same end; only damage
    // before that record is not seen again.
    if (!read.records.empty()) {
        const size_t from = read.records.size() / 2;
        const Read rest = readAll(bytes, read.records[from].end);
        FUZZ_CHECK(rest.texts == std::vector<QByteArray>(read.texts.begin() + qsizetype(from) + 1, read.texts.end())
                       && rest.result.offset == read.result.offset
                       && (rest.result.state == read.result.state || read.result.state == AuditFileState::Damaged),
                   QStringLiteral("resumed after record %1, the read differs").arg(from));
    }

    // Written again, enciphered afresh and copied verbatim, the records read back the same.
    QBuffer fresh, copied;
    fresh.open(QIODevice::WriteOnly);
    copied.open(QIODevice::WriteOnly);
    fuzz::raisesNothing("AuditFileWriter", [&] {
        AuditFileWriter freshWriter(fresh), copyWriter(copied);
        for (size_t i = 0; i < read.records.size(); ++i) {
            freshWriter.writeRecord(textFromUtf8(read.texts[i]));
            copyWriter.writeCipherText(read.ciphers[i]);
        }
    });
    for (QBuffer* written : {&fresh, &copied}) {
        const Read again = readAll(written->data());
        FUZZ_CHECK(again.texts == read.texts && again.result.state == AuditFileState::Whole,
                   QStringLiteral("the records written again read back differently"));
    }

    // A fixed locale and day, so that a failure replays the same anywhere.
    static const AuditTimeTexts times(QLocale(QLocale::English, QLocale::UnitedStates), QDate(2024, 6, 15));
    for (const QByteArray& text : read.texts)
        checkFields(text, times);
    // The input itself as a record's text, which enciphered records hardly let the fuzzer reach.
    if (QByteArrayView(bytes).isValidUtf8())
        checkFields(bytes, times);
    return 0;
}
