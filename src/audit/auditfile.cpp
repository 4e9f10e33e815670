#include "audit/auditfile.h"

#include "platform/systemerror.h"
#include "platform/text.h"
#include "security/textcipher.h"

#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qmk {

namespace {

// Reads are large (a small file at once) but bounded, so memory stays flat on a large file.
constexpr qint64 kReadBlock = qint64(1) << 20;

// Most records are ASCII throughout, which a word at a time shows faster than a full UTF-8 check.
bool isAscii(QByteArrayView bytes)
{
    const char* p = bytes.data();
    qsizetype n = bytes.size();
    quint64 high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; ++p, --n)
        high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ull) == 0;
}

// The product's text is taken as it is: bytes that are not UTF-8 are shown as replacement characters,
// and the record stays a record (its stored bytes are what a copy keeps).
bool isUtf8(QByteArrayView text)
{
    return isAscii(text) || text.isValidUtf8();
}

}  // namespace

bool decipherAuditRecord(const CipherKey& key, QByteArrayView cipherText, QByteArray& out)
{
    if (key.decryptInto(cipherText, out) != CipherKey::Fault::None)
        return false;
    if (!isUtf8(out))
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
AuditFileReader::~AuditFileReader()
{
    close();
}

bool AuditFileReader::open(const QString& path, qint64 from)
{
    close();
    result_ = {};
    errorString_.clear();
    // Not blocking: a pipe named like an audit file must not hold the reader up; it is refused below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        errorString_ = systemErrorText(errno);
        return false;
    }
    if (!open(fd, from)) {
        ::close(fd);
        return false;
    }
    ownsFd_ = true;
    return true;
}

bool AuditFileReader::open(int descriptor, qint64 from, qint64 end)
{
    close();
    result_ = {};
    errorString_.clear();
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        errorString_ = systemErrorText(errno);
        return false;
    }
    // Only a regular file is read: a directory or a device named like an audit file is not one.
    if (!S_ISREG(info.st_mode)) {
        errorString_ = S_ISDIR(info.st_mode) ? systemErrorText(EISDIR) : QStringLiteral("Not a regular file");
        return false;
    }
    fd_ = descriptor;
    ownsFd_ = false;
    begin(end >= 0 ? end : info.st_size, from);
    return true;
}

void AuditFileReader::start(QIODevice& device, qint64 from)
{
    close();
    device_ = &device;
    begin(device.size(), from);
    if (!ended_ && !device.seek(from)) {
        markDamaged(QStringLiteral("The file cannot be read from byte %1.").arg(from));
        ended_ = true;
    }
}

void AuditFileReader::begin(qint64 size, qint64 from)
{
    result_ = {};
    result_.size = size;
    result_.offset = from;
    position_ = from;
    at_ = filled_ = 0;
    batchTexts_.clear();
    batchNext_ = 0;
    ended_ = false;
    if (from < 0 || from > result_.size) {
        markDamaged(QStringLiteral("The file is shorter than the place to read from."));
        ended_ = true;
    }
}

void AuditFileReader::close()
{
    if (fd_ >= 0 && ownsFd_)
        ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    device_ = nullptr;
    ended_ = true;
    at_ = filled_ = 0;
    batchTexts_.clear();
    batchNext_ = 0;
    // The room a long record took goes with its file: a reader that a thread keeps for file after file
    // would otherwise hold tens of megabytes for a record it read once.
    const auto release = [](QByteArray& bytes) {
        if (bytes.capacity() > 2 * kReadBlock)
            bytes = QByteArray();
    };
    release(buffer_);
    release(batchPlain_);
    release(plain_);
}

void AuditFileReader::markDamaged(const QString& what)
{
    if (result_.state != AuditFileState::Damaged)
        result_.error = what;
    result_.state = AuditFileState::Damaged;
}

bool AuditFileReader::have(qint64 n)
{
    if (filled_ - at_ >= n)
        return true;
    const qint64 kept = filled_ - at_;
    const qint64 want = std::max(n, std::min(kReadBlock, result_.size - position_));
    if (buffer_.size() < want)
        buffer_.resize(want);
    if (kept > 0 && at_ > 0)
        std::memmove(buffer_.data(), buffer_.constData() + at_, size_t(kept));
    at_ = 0;
    filled_ = kept;
    while (filled_ < want) {
        const qint64 offset = position_ + filled_;
        qint64 got = 0;
        if (fd_ >= 0) {
            got = ::pread(fd_, buffer_.data() + filled_, size_t(want - filled_), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                markDamaged(QStringLiteral("The file could not be read at byte %1: %2.")
                                .arg(offset)
                                .arg(systemErrorText(errno)));
                return false;
            }
        } else {
            got = device_->read(buffer_.data() + filled_, want - filled_);
            if (got < 0) {
                markDamaged(QStringLiteral("The file could not be read at byte %1: %2.")
                                .arg(offset)
                                .arg(device_->errorString()));
                return false;
            }
        }
        if (got == 0) {
            // Shorter than when the read began: truncated under us; what was read stands.
            if (filled_ < n) {
                markDamaged(QStringLiteral("The file ended early at byte %1.").arg(offset));
                return false;
            }
            break;
        }
        filled_ += got;
    }
    return true;
}

bool AuditFileReader::next(AuditFileRecord& record)
{
    while (!ended_) {
        if (batchNext_ < batchTexts_.size()) {
            if (handOut(record))
                return true;
            continue;
        }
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
        if (!have(kAuditLengthBytes)) {
            ended_ = true;
            break;
        }
        const qint64 length = qFromBigEndian<qint64>(buffer_.constData() + at_);
        if (!isPossibleAuditLength(length)) {
            // Checked before anything is allocated; nothing after it can be trusted.
            markDamaged(length == 0 ? QStringLiteral("The file holds no record at byte %1: its length there is 0, "
                                                     "as where a file holds zero bytes.")
                                          .arg(position_)
                                    : QStringLiteral("The record at byte %1 has an impossible length (%2).")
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
        if (!have(kAuditLengthBytes + length)) {
            ended_ = true;
            break;
        }
        gather(length);
    }
    return false;
}

void AuditFileReader::gather(qint64 length)
{
    // The record at position_ is whole in the buffer; so are the ones after it that are taken with it,
    // up to 32 KB: the cipher's tables stay in the first-level cache over a hundred records or so, and
    // the tables the records are then parsed through over as many, where both took turns record by
    // record; the texts stay in the second-level cache until they are handed out. Batches of 8 KB
    // gained less; larger ones gained nothing more.
    constexpr qint64 kBatchBytes = qint64(32) << 10;
    constexpr size_t kBatchRecords = 256;
    batchTexts_.clear();
    batchNext_ = 0;
    batchTexts_.emplace_back(buffer_.constData() + at_ + kAuditLengthBytes, length);
    qint64 bytes = length;
    qsizetype at = at_ + kAuditLengthBytes + length;
    qint64 position = position_ + kAuditLengthBytes + length;
    // A length that cannot be right, a record that runs past the end or one not yet in the buffer
    // ends the batch; next() meets it on its own.
    while (batchTexts_.size() < kBatchRecords && bytes < kBatchBytes && filled_ - at >= kAuditLengthBytes) {
        const qint64 next = qFromBigEndian<qint64>(buffer_.constData() + at);
        if (!isPossibleAuditLength(next) || next > result_.size - position - kAuditLengthBytes ||
            next > filled_ - at - kAuditLengthBytes)
            break;
        batchTexts_.emplace_back(buffer_.constData() + at + kAuditLengthBytes, next);
        bytes += next;
        at += kAuditLengthBytes + next;
        position += kAuditLengthBytes + next;
    }
    key_.decryptEach(batchTexts_.data(), batchTexts_.size(), batchPlain_, batchSpans_);
}

bool AuditFileReader::handOut(AuditFileRecord& record)
{
    const size_t i = batchNext_++;
    const QByteArrayView cipher = batchTexts_[i];
    const qint64 start = position_;
    position_ += kAuditLengthBytes + cipher.size();
    at_ += kAuditLengthBytes + cipher.size();
    result_.offset = position_;
    const CipherKey::Span& span = batchSpans_[i];
    if (span.fault != CipherKey::Fault::None) {
        ++result_.skipped;
        markDamaged(QStringLiteral("The record at byte %1 does not decipher.").arg(start));
        return false;
    }
    QByteArrayView text = QByteArrayView(batchPlain_).sliced(span.at, span.size);
    if (!isUtf8(text)) {
        plain_ = textFromUtf8(text).toUtf8();
        text = plain_;
    }
    ++result_.recordsRead;
    record.offset = start;
    record.end = position_;
    record.cipherText = cipher;
    record.text = text;
    return true;
}

qint64 cutAuditRecords(int descriptor, qint64 from, qint64 size, qint64 step,
                     const std::function<bool(qint64 cut)>& onCut)
{
    // Only the lengths are looked at: the blocks are small enough to stay in the cache, and a long
    // record is hopped over without reading it.
    constexpr qint64 kBlock = qint64(256) << 10;
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 blockAt = from;  // block holds the file's bytes [blockAt, blockAt + filled)
    qint64 filled = 0;
    qint64 lastCut = from;
    qint64 at = from;
    while (size - at >= kAuditLengthBytes) {
        if (at + kAuditLengthBytes > blockAt + filled) {
            blockAt = at;
            filled = 0;
            const qint64 want = std::min(kBlock, size - at);
            while (filled < want) {
                const ssize_t got = ::pread(descriptor, block.data() + filled, size_t(want - filled), off_t(at + filled));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                filled += got;
            }
            if (filled < kAuditLengthBytes)
                return at;
        }
        const qint64 length = qFromBigEndian<qint64>(block.constData() + (at - blockAt));
        if (!isPossibleAuditLength(length) || length > size - at - kAuditLengthBytes)
            return at;
        at += kAuditLengthBytes + length;
        if (at - lastCut >= step && at < size) {
            lastCut = at;
            if (onCut && !onCut(at))
                return at;
        }
    }
    return at;
}

bool joinAuditPiece(AuditFileResult& whole, const AuditFileResult& piece, qint64 pieceEnd)
{
    whole.recordsRead += piece.recordsRead;
    whole.skipped += piece.skipped;
    whole.offset = piece.offset;
    if (piece.state == AuditFileState::Damaged && whole.state != AuditFileState::Damaged) {
        whole.state = AuditFileState::Damaged;
        whole.error = piece.error;
    } else if (piece.state == AuditFileState::IncompleteTail && whole.state == AuditFileState::Whole) {
        whole.state = AuditFileState::IncompleteTail;
    }
    return piece.offset == pieceEnd;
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
