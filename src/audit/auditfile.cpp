#include "audit/auditfile.h"

#include "platform/text.h"
#include "security/textcipher.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace qmk {

bool decipherAuditRecord(const CipherKey& key, QByteArrayView cipherText, QByteArray& out)
{
    if (key.decryptInto(cipherText, out) != CipherKey::Fault::None)
        return false;
    // The product's text is taken as it is: bytes that are not UTF-8 are shown as replacement
    // characters, and the record stays a record (its stored bytes are what a copy keeps).
    if (!QByteArrayView(out).isValidUtf8())
        out = textFromUtf8(out).toUtf8();
    return true;
}

QByteArray auditRecordFrame(QByteArrayView cipherText)
{
    QByteArray frame(kAuditLengthBytes + cipherText.size(), Qt::Uninitialized);
    qToBigEndian<qint64>(cipherText.size(), frame.data());
    std::copy(cipherText.begin(), cipherText.end(), frame.begin() + kAuditLengthBytes);
    return frame;
}

QByteArray encodeAuditRecord(const CipherKey& key, QStringView text)
{
    return auditRecordFrame(key.encrypt(text.toUtf8()));
}

QByteArray encodeAuditRecord(QStringView text)
{
    return encodeAuditRecord(CipherKey::audit(), text);
}

AuditFileReader::AuditFileReader(const CipherKey& key) : key_(key) {}
AuditFileReader::AuditFileReader() : key_(CipherKey::audit()) {}
AuditFileReader::~AuditFileReader() = default;

bool AuditFileReader::open(const QString& path, qint64 from)
{
    close();
    result_ = {};
    errorString_.clear();
    // Only a regular file is read: a directory or a device named like an audit file is not one.
    const QFileInfo info(path);
    if (!info.isFile()) {
        errorString_ = info.exists() ? QStringLiteral("\"%1\" is not a regular file.").arg(path)
                                     : QStringLiteral("\"%1\" does not exist.").arg(path);
        return false;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        errorString_ = file->errorString();
        return false;
    }
    file_ = std::move(file);
    start(*file_, from);
    return true;
}

void AuditFileReader::start(QIODevice& device, qint64 from)
{
    if (&device != file_.get())
        close();
    device_ = &device;
    result_ = {};
    result_.size = device.size();
    result_.offset = from;
    position_ = from;
    ended_ = false;
    if (from < 0 || from > result_.size) {
        markDamaged(QStringLiteral("The file is shorter than the place to read from."));
        result_.offset = from;
        ended_ = true;
        return;
    }
    if (!device.seek(from)) {
        markDamaged(QStringLiteral("The file cannot be read from byte %1.").arg(from));
        ended_ = true;
    }
}

void AuditFileReader::close()
{
    file_.reset();
    device_ = nullptr;
    ended_ = true;
}

void AuditFileReader::markDamaged(const QString& what)
{
    if (result_.state != AuditFileState::Damaged)
        result_.error = what;
    result_.state = AuditFileState::Damaged;
}

bool AuditFileReader::next(AuditFileRecord& record)
{
    while (!ended_) {
        const qint64 remaining = result_.size - position_;
        if (remaining == 0) {
            ended_ = true;
            break;
        }
        if (remaining < kAuditLengthBytes) {
            if (result_.state == AuditFileState::Whole)
                result_.state = AuditFileState::IncompleteTail;
            ended_ = true;
            break;
        }
        char lengthBytes[kAuditLengthBytes];
        if (device_->read(lengthBytes, kAuditLengthBytes) != kAuditLengthBytes) {
            // Shorter than when the read began: truncated under us; what was read stands.
            markDamaged(QStringLiteral("The file ended early at byte %1.").arg(position_));
            ended_ = true;
            break;
        }
        const qint64 length = qFromBigEndian<qint64>(lengthBytes);
        if (length < 0 || length > kAuditMaxRecordBytes) {
            // Checked before anything is allocated; nothing after it can be trusted.
            markDamaged(QStringLiteral("The record at byte %1 has an impossible length (%2).")
                            .arg(position_)
                            .arg(length));
            ended_ = true;
            break;
        }
        if (length > remaining - kAuditLengthBytes) {
            if (result_.state == AuditFileState::Whole)
                result_.state = AuditFileState::IncompleteTail;
            ended_ = true;
            break;
        }
        cipher_.resize(length);
        if (length > 0 && device_->read(cipher_.data(), length) != length) {
            markDamaged(QStringLiteral("The file ended early at byte %1.").arg(position_));
            ended_ = true;
            break;
        }
        const qint64 start = position_;
        position_ += kAuditLengthBytes + length;
        result_.offset = position_;
        if (!decipherAuditRecord(key_, cipher_, plain_)) {
            ++result_.skipped;
            markDamaged(QStringLiteral("The record at byte %1 does not decipher.").arg(start));
            continue;
        }
        ++result_.recordsRead;
        record.offset = start;
        record.end = position_;
        record.cipherText = cipher_;
        record.text = plain_;
        return true;
    }
    return false;
}

AuditFileReadOutcome readAuditFile(const QString& path, qint64 from,
                                   const std::function<void(const AuditFileRecord&)>& onRecord)
{
    AuditFileReadOutcome outcome;
    AuditFileReader reader;
    if (!reader.open(path, from)) {
        outcome.result.state = AuditFileState::Damaged;
        outcome.result.offset = from;
        outcome.result.error = reader.errorString();
        return outcome;
    }
    outcome.opened = true;
    AuditFileRecord record;
    while (reader.next(record))
        if (onRecord)
            onRecord(record);
    outcome.result = reader.result();
    return outcome;
}

AuditFileWriter::AuditFileWriter(QIODevice& device) : AuditFileWriter(device, CipherKey::audit()) {}
AuditFileWriter::AuditFileWriter(QIODevice& device, const CipherKey& key) : device_(device), key_(key) {}

void AuditFileWriter::writeRaw(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (device_.write(bytes.data(), bytes.size()) != bytes.size())
        throw FileError(QStringLiteral("An audit record could not be written: %1").arg(device_.errorString()));
    written_ += bytes.size();
}

void AuditFileWriter::writeCipherText(QByteArrayView cipherText)
{
    writeRaw(auditRecordFrame(cipherText));
}

void AuditFileWriter::writeRecord(QStringView text)
{
    writeRaw(encodeAuditRecord(key_, text));
}

}  // namespace qmk
