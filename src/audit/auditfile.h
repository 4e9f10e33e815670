#pragma once

#include "platform/error.h"
#include "security/textcipher.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

class QFile;
class QIODevice;

namespace qmk {

// An audit file is a run of records up to its end, no header, no count. Each record: an 8-byte signed
// big-endian length, then that many bytes of base64 text of the record's UTF-8 text enciphered with
// the audit key.
inline constexpr qint64 kAuditLengthBytes = 8;
// A record is as long as its writer made it: mostly one line of a change log, a few hundred bytes, but a
// change text of hundreds of thousands of characters makes one of megabytes, and the layout sets no
// bound. Past this one a length is damage, never an allocation; below it a record is allocated only
// where the file holds all of it, so memory stays at the longest record whatever length a file claims.
inline constexpr qint64 kAuditMaxRecordBytes = qint64(64) << 20;

// Whether a writer can have made a record of this length. A record is the base64 of at least one
// cipher block (the fill always adds one), so it is never empty: a length of 0 is what a region of zero
// bytes reads as (a file extended and never written, or zeroed by a crash), and taken as a record it
// would make every 8 bytes of such a region a record. A length that cannot be right ends a read as
// damage: nothing after it can be trusted.
constexpr bool isPossibleAuditLength(qint64 length)
{
    return length > 0 && length <= kAuditMaxRecordBytes;
}

enum class AuditFileState {
    Whole,           // every byte read belongs to a complete record
    IncompleteTail,  // the file ends inside a record: one still being appended, not damage
    Damaged,         // a record was skipped, or a length cannot be right; see AuditFileResult::error
};

struct AuditFileResult {
    qint64 recordsRead = 0;  // records that deciphered, from the start offset
    qint64 skipped = 0;      // records whose bytes did not decipher; left out
    // Where a later read goes on: the end of the last complete record (skipped ones included). For an
    // incomplete tail or a bad length, the start of that record's length.
    qint64 offset = 0;
    qint64 size = 0;  // the file's size when the read began
    AuditFileState state = AuditFileState::Whole;
    QString error;  // what made the file damaged (the first damage met)
};

// One record as the reader hands it out. The views stay valid until the next call of next().
struct AuditFileRecord {
    qint64 offset = 0;  // of its length
    qint64 end = 0;     // just past its data
    QByteArrayView cipherText;  // the stored bytes, verbatim (for copying a checked record as it is)
    QByteArrayView text;        // deciphered; bytes that are not UTF-8 replaced by U+FFFD
};

// Streams the records of one file or device. Memory stays at a block of the file, a megabyte or so, or
// at the longest record read, whatever the file's size or the lengths it claims. Damage never raises:
// a record that does not decipher is skipped and counted, a length that cannot be right ends the read,
// and either marks the file damaged.
class AuditFileReader {
public:
    explicit AuditFileReader(const CipherKey& key);
    AuditFileReader();  // the audit key
    ~AuditFileReader();
    AuditFileReader(const AuditFileReader&) = delete;
    AuditFileReader& operator=(const AuditFileReader&) = delete;

    // Opens a file for reading from `from` (a previous result's offset). Returns false when it cannot
    // be opened or is not a regular file (errorString() says why, in the system's words); nothing is
    // read then.
    bool open(const QString& path, qint64 from = 0);
    // Reads a regular file through a descriptor the caller holds open (and closes): its size is taken
    // now, and it is read at offsets, so the descriptor's own position is left alone. With an end, the
    // read takes the file to end there (a piece of a read cut by cutAuditRecords).
    bool open(int descriptor, qint64 from = 0, qint64 end = -1);
    // Reads a device that is open for reading (a QBuffer, say) from `from`; the device must outlive
    // the reading. Its size is taken now: bytes added later belong to the next read.
    void start(QIODevice& device, qint64 from = 0);

    // The next record; false once no complete record is left (see result()).
    bool next(AuditFileRecord& record);
    // So far; final once next() returned false.
    const AuditFileResult& result() const { return result_; }
    // Where the device stands: after the last record handed out or skipped.
    qint64 position() const { return position_; }
    // Why the last open failed: the system's reason ("Permission denied").
    QString errorString() const { return errorString_; }

    void close();

private:
    void begin(qint64 size, qint64 from);
    void markDamaged(const QString& what);
    // Makes the n bytes at position_ stand at buffer_[at_]; false at a read error or a file that
    // came out shorter (the file is then marked damaged).
    bool have(qint64 n);
    // Deciphers the record at position_, `length` bytes after its length and whole in the buffer,
    // together with the whole records that follow it there.
    void gather(qint64 length);
    // The next record deciphered together; false (and counted) when it did not decipher.
    bool handOut(AuditFileRecord& record);

    const CipherKey& key_;
    int fd_ = -1;
    bool ownsFd_ = false;
    QIODevice* device_ = nullptr;
    qint64 position_ = 0;
    bool ended_ = true;
    AuditFileResult result_;
    QString errorString_;
    // The file's bytes from position_: buffer_[at_, filled_) holds the bytes at position_ onwards.
    QByteArray buffer_;
    qsizetype at_ = 0;
    qsizetype filled_ = 0;
    QByteArray plain_;  // a record's text mended to UTF-8
    // Records deciphered together, handed out from batchNext_ on: their stored bytes (in buffer_, from
    // at_), and their texts in batchPlain_.
    std::vector<QByteArrayView> batchTexts_;
    std::vector<CipherKey::Span> batchSpans_;
    QByteArray batchPlain_;
    size_t batchNext_ = 0;
};

// Walks the length chain of the records in [from, size) of a file held open, from length to length,
// deciphering nothing, and calls onCut at record boundaries at least `step` bytes apart (never at
// `from` or at `size`). The walk ends at `size`, at a length that cannot be right or runs past `size`,
// at a read error, or when onCut returns false: whatever follows the last cut belongs to the last
// piece, whose reader marks it as a read of the whole would. Reading [from, size) in pieces between
// the cuts and joining their results in order (joinAuditPiece) gives the whole read's records and
// result. Returns the end of the last whole record walked.
qint64 cutAuditRecords(int descriptor, qint64 from, qint64 size, qint64 step,
                     const std::function<bool(qint64 cut)>& onCut);
// Adds the result of the next piece of a read (read from the previous piece's end up to pieceEnd) to
// the result of the pieces before it, which starts as a result with the read's size and start offset.
// False when the piece stopped short of its end (the file was cut short under the read): nothing
// after it belongs to the read.
bool joinAuditPiece(AuditFileResult& whole, const AuditFileResult& piece, qint64 pieceEnd);

// Reads a whole file (or what is new from `from`) and hands every record to onRecord. A file that
// cannot be opened gives a damaged result with recordsRead 0 and opened false.
struct AuditFileReadOutcome {
    bool opened = false;
    AuditFileResult result;
};
AuditFileReadOutcome readAuditFile(const QString& path, qint64 from,
                                   const std::function<void(const AuditFileRecord&)>& onRecord);

// Deciphers one record's stored bytes into out, as valid UTF-8: bytes that are not UTF-8 become
// U+FFFD. False when they do not decipher; out is then unspecified. Never raises.
bool decipherAuditRecord(const CipherKey& key, QByteArrayView cipherText, QByteArray& out);

// The stored form of one record: length and enciphered bytes.
QByteArray auditRecordFrame(QByteArrayView cipherText);
QByteArray encodeAuditRecord(const CipherKey& key, QStringView text);
QByteArray encodeAuditRecord(QStringView text);  // the audit key

// Appends records to a device open for writing. Raises FileError when a write falls short.
class AuditFileWriter {
public:
    explicit AuditFileWriter(QIODevice& device);
    AuditFileWriter(QIODevice& device, const CipherKey& key);

    void writeRecord(QStringView text);
    // A record read before, copied verbatim (AuditFileRecord::cipherText).
    void writeCipherText(QByteArrayView cipherText);
    // Bytes as they stand, for damaged files in tests.
    void writeRaw(QByteArrayView bytes);
    qint64 bytesWritten() const { return written_; }

private:
    QIODevice& device_;
    const CipherKey& key_;
    qint64 written_ = 0;
};

}  // namespace qmk
