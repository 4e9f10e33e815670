#include "audit/auditfile.h"
#include "platform/systemerror.h"
#include "security/textcipher.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nettle/blowfish.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace qmk {
namespace {

// A record made from the layout alone, with the cipher library directly: 8-byte big-endian length,
// then base64 of Blowfish ECB under the audit key with PKCS#7 fill.
QByteArray goldenFrame(const QByteArray& text)
{
    blowfish_ctx ctx{};
    (void)blowfish_set_key(&ctx, 18, reinterpret_cast<const uint8_t*>("7W4HG862RKUMFB3ESV"));
    QByteArray block = text;
    const int fill = 8 - text.size() % 8;
    block.append(QByteArray(fill, char(fill)));
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    blowfish_encrypt(&ctx, size_t(block.size()), p, p);
    const QByteArray base64 = block.toBase64();
    QByteArray frame;
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.append(char((quint64(base64.size()) >> shift) & 0xff));
    return frame + base64;
}

QByteArray lengthOnly(qint64 length)
{
    QByteArray bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.append(char((quint64(length) >> shift) & 0xff));
    return bytes;
}

struct Read {
    QStringList texts;
    AuditFileResult result;
};

Read readBytes(const QByteArray& bytes, qint64 from = 0)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    AuditFileReader reader;
    reader.start(buffer, from);
    Read read;
    AuditFileRecord record;
    while (reader.next(record))
        read.texts << QString::fromUtf8(record.text);
    read.result = reader.result();
    return read;
}

const QByteArray kFirst = "Client A{==}Matter 1{==}2021-03-14 09:05:07 -- Matter Created{==}user1{==}Matter Basic";
const QByteArray kSecond = "Ünïcode{==}--NM--{==}3/14/21 @ 9:05 PM -- Rate changed{==}user2{==}Payment";

TEST(AuditFile, GoldenFileReadsAndIsWrittenByteForByte)
{
    const QByteArray golden = goldenFrame(kFirst) + goldenFrame(kSecond);
    // The first length, spelt out: 8 bytes, most significant first.
    EXPECT_EQ(golden.left(8), QByteArray("\0\0\0\0\0\0\0\x78", 8));

    const Read read = readBytes(golden);
    EXPECT_EQ(read.texts, QStringList({QString::fromUtf8(kFirst), QString::fromUtf8(kSecond)}));
    EXPECT_EQ(read.result.recordsRead, 2);
    EXPECT_EQ(read.result.offset, golden.size());
    EXPECT_EQ(read.result.size, golden.size());
    EXPECT_EQ(read.result.state, AuditFileState::Whole);

    QByteArray written;
    QBuffer buffer(&written);
    buffer.open(QIODevice::WriteOnly);
    AuditFileWriter writer(buffer);
    writer.writeRecord(QString::fromUtf8(kFirst));
    writer.writeRecord(QString::fromUtf8(kSecond));
    EXPECT_EQ(written, golden);
    EXPECT_EQ(writer.bytesWritten(), golden.size());
}

TEST(AuditFile, DamageTable)
{
    const QByteArray good = goldenFrame(kFirst);
    const qint64 g = good.size();
    QByteArray badPadding(8, 'x');
    badPadding[7] = 0;  // a fill byte of 0
    {
        blowfish_ctx ctx{};
        (void)blowfish_set_key(&ctx, 18, reinterpret_cast<const uint8_t*>("7W4HG862RKUMFB3ESV"));
        blowfish_encrypt(&ctx, 8, reinterpret_cast<uint8_t*>(badPadding.data()), reinterpret_cast<uint8_t*>(badPadding.data()));
    }
    auto frame = [](const QByteArray& cipherText) { return lengthOnly(cipherText.size()) + cipherText; };
    // What a Mac leaves beside a file on a share ("._x.adb"): its first 8 bytes make no sane length.
    const QByteArray longRecord = goldenFrame("A{==}M{==}2021-03-14 09:05:07 -- " + QByteArray(1'500'000, 'x') + "{==}u{==}Payment");
    const QByteArray appleDouble = QByteArray("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24) + QByteArray(60, '\0');

    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 records;
        qint64 skipped;
        AuditFileState state;
        qint64 offset;
    };
    const Case cases[] = {
        {"empty file", {}, 0, 0, AuditFileState::Whole, 0},
        {"1 stray byte", good + QByteArray(1, '\0'), 1, 0, AuditFileState::IncompleteTail, g},
        {"7 stray bytes", good + QByteArray(7, '\0'), 1, 0, AuditFileState::IncompleteTail, g},
        {"half a record", good + good.left(g / 2), 1, 0, AuditFileState::IncompleteTail, g},
        {"length past the end", good + lengthOnly(1000) + "abc", 1, 0, AuditFileState::IncompleteTail, g},
        {"negative length", good + lengthOnly(-5) + good, 1, 0, AuditFileState::Damaged, g},
        {"2^62 length", good + lengthOnly(qint64(1) << 62) + good, 1, 0, AuditFileState::Damaged, g},
        {"AppleDouble file", appleDouble, 0, 0, AuditFileState::Damaged, 0},
        {"bad base64", frame("!!!not base64!!!") + good, 1, 1, AuditFileState::Damaged, 24 + g},
        {"base64 with stray bits", frame("YR==") + good, 1, 1, AuditFileState::Damaged, 12 + g},
        {"not whole blocks", frame("AAAAAAAA") + good, 1, 1, AuditFileState::Damaged, 16 + g},
        {"bad padding", frame(badPadding.toBase64()) + good, 1, 1, AuditFileState::Damaged, 20 + g},
        // No writer makes an empty record: a length of 0 is what zero bytes read as, never a record.
        {"zero length", lengthOnly(0) + good, 0, 0, AuditFileState::Damaged, 0},
        {"zeroed region after records", good + good + QByteArray(4096, '\0'), 2, 0, AuditFileState::Damaged, 2 * g},
        {"zeroed record after records", good + lengthOnly(g - 8) + QByteArray(g - 8, '\0') + QByteArray(64, '\0') + good,
         1, 1, AuditFileState::Damaged, 2 * g},
        {"length over the limit", good + lengthOnly(kAuditMaxRecordBytes + 1) + good, 1, 0, AuditFileState::Damaged, g},
        {"length over the limit, past the end", good + lengthOnly(kAuditMaxRecordBytes + 1), 1, 0, AuditFileState::Damaged, g},
        // A record is as long as its writer made it: one of megabytes is read with those after it.
        {"a record of 2 MB", good + longRecord + good, 3, 0, AuditFileState::Whole, 2 * g + longRecord.size()},
        {"the longest length, past the end", good + lengthOnly(kAuditMaxRecordBytes) + good, 1, 0,
         AuditFileState::IncompleteTail, g},
        // Damage counts over an incomplete tail.
        {"skip then tail", frame("!!!not base64!!!") + good + "xyz", 1, 1, AuditFileState::Damaged, 24 + g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readBytes(c.bytes);
        EXPECT_EQ(read.result.recordsRead, c.records);
        EXPECT_EQ(read.texts.size(), c.records);
        EXPECT_EQ(read.result.skipped, c.skipped);
        EXPECT_EQ(read.result.state, c.state);
        EXPECT_EQ(read.result.offset, c.offset);
        EXPECT_EQ(read.result.error.isEmpty(), c.state != AuditFileState::Damaged);
        if (c.records > 0) {
            EXPECT_EQ(read.texts.back(), QString::fromUtf8(kFirst));
        }
    }
}

// The product's text is not judged: a record that is not UTF-8 is a record like any other, shown with
// replacement characters, and its stored bytes stay as they are for a copy.
TEST(AuditFile, TextThatIsNotUtf8IsReadWithReplacementCharacters)
{
    const QByteArray odd = Encrypt(kAuditKey, "A{==}\xff\xfe{==}t\xe2\x82{==}u{==}Payment");
    const QByteArray bytes = lengthOnly(odd.size()) + odd + goldenFrame(kFirst);
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    AuditFileReader reader;
    reader.start(buffer);
    AuditFileRecord record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_TRUE(record.text.isValidUtf8());
    EXPECT_EQ(QString::fromUtf8(record.text), QStringLiteral("A{==}\uFFFD\uFFFD{==}t\uFFFD\uFFFD{==}u{==}Payment"));
    EXPECT_EQ(record.cipherText.toByteArray(), odd);
    ASSERT_TRUE(reader.next(record));
    EXPECT_FALSE(reader.next(record));
    EXPECT_EQ(reader.result().recordsRead, 2);
    EXPECT_EQ(reader.result().skipped, 0);
    EXPECT_EQ(reader.result().state, AuditFileState::Whole);
    EXPECT_EQ(reader.result().offset, bytes.size());
}

// A file still being appended to: read to where it is whole, then on from there as it grows.
TEST(AuditFile, ReadsOnFromWhereTheLastReadEnded)
{
    const QTemporaryDir dir;
    const QString path = dir.filePath("a.adb");
    const QByteArray first = goldenFrame(kFirst);
    const QByteArray second = goldenFrame(kSecond);
    auto append = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    append(first + second.left(5));

    QStringList texts;
    auto collect = [&texts](const AuditFileRecord& r) { texts << QString::fromUtf8(r.text); };
    AuditFileReadOutcome outcome = readAuditFile(path, 0, collect);
    ASSERT_TRUE(outcome.opened);
    EXPECT_EQ(outcome.result.state, AuditFileState::IncompleteTail);
    EXPECT_EQ(outcome.result.offset, first.size());

    append(second.mid(5));
    outcome = readAuditFile(path, outcome.result.offset, collect);
    EXPECT_EQ(outcome.result.state, AuditFileState::Whole);
    EXPECT_EQ(outcome.result.recordsRead, 1);
    EXPECT_EQ(outcome.result.offset, first.size() + second.size());
    EXPECT_EQ(texts, QStringList({QString::fromUtf8(kFirst), QString::fromUtf8(kSecond)}));

    // A file shorter than the offset was replaced or cut: reported, nothing read.
    outcome = readAuditFile(path, first.size() * 10, collect);
    EXPECT_EQ(outcome.result.state, AuditFileState::Damaged);
    EXPECT_EQ(texts.size(), 2);
}

// A read cut at the boundaries the length chain gives, its pieces read apart and joined in order,
// finds what one read of the whole finds: records, counts, offset, state and the first damage.
TEST(AuditFile, PiecesBetweenCutsJoinToTheWholeRead)
{
    QByteArray good;
    for (int i = 0; i < 40; ++i)
        good += goldenFrame(kFirst + QByteArray::number(i));
    const QByteArray undecipherable = lengthOnly(16) + "!!!not base64!!!";
    const qint64 half = good.size() / 2;
    struct Case {
        const char* what;
        QByteArray bytes;
        qint64 from;
    };
    const std::vector<Case> cases = {
        {"whole", good, 0},
        {"undecipherable records in the middle", good.left(half) + undecipherable + good.mid(half) + undecipherable + good, 0},
        {"a bad length in the middle", good + lengthOnly(-5) + good, 0},
        {"zero bytes in the middle", good + QByteArray(3000, '\0') + good, 0},
        {"a length past the end in the middle", good + lengthOnly(1 << 20) + good, 0},
        {"an incomplete tail", good + goldenFrame(kSecond).left(30), 0},
        {"read on from a record", good + good, good.size()},
    };
    const QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromUtf8(c.what) + ".adb");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        auto readRange = [&](int fd, qint64 from, qint64 end, QStringList& records) {
            AuditFileReader reader;
            EXPECT_TRUE(reader.open(fd, from, end));
            AuditFileRecord record;
            while (reader.next(record))
                records << QStringLiteral("%1-%2 %3").arg(record.offset).arg(record.end).arg(QString::fromUtf8(record.text));
            return reader.result();
        };
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        QStringList wholeRecords;
        const AuditFileResult whole = readRange(fd, c.from, -1, wholeRecords);

        std::vector<qint64> cuts;
        const qint64 size = c.bytes.size();
        const qint64 walked = cutAuditRecords(fd, c.from, size, 700, [&](qint64 at) {
            cuts.push_back(at);
            return true;
        });
        EXPECT_GE(cuts.size(), 3u);
        EXPECT_LE(walked, whole.offset);
        QStringList pieceRecords;
        AuditFileResult joined;
        joined.size = size;
        joined.offset = c.from;
        qint64 last = c.from;
        cuts.push_back(size);
        for (const qint64 end : cuts) {
            EXPECT_TRUE(joinAuditPiece(joined, readRange(fd, last, end, pieceRecords), end) || end == size);
            last = end;
        }
        ::close(fd);
        EXPECT_EQ(pieceRecords, wholeRecords);
        EXPECT_EQ(joined.recordsRead, whole.recordsRead);
        EXPECT_EQ(joined.skipped, whole.skipped);
        EXPECT_EQ(joined.offset, whole.offset);
        EXPECT_EQ(joined.size, whole.size);
        EXPECT_EQ(joined.state, whole.state);
        EXPECT_EQ(joined.error, whole.error);
    }
}

// The stored bytes come out verbatim, and written again they make the same file.
TEST(AuditFile, RecordsCopyVerbatim)
{
    const QByteArray source = goldenFrame(kFirst) + goldenFrame(kSecond);
    QByteArray copy;
    {
        QByteArray input = source;
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        QBuffer out(&copy);
        out.open(QIODevice::WriteOnly);
        AuditFileWriter writer(out);
        AuditFileReader reader;
        reader.start(in);
        AuditFileRecord record;
        while (reader.next(record)) {
            EXPECT_EQ(source.mid(record.offset + 8, record.end - record.offset - 8), record.cipherText.toByteArray());
            writer.writeCipherText(record.cipherText);
        }
    }
    EXPECT_EQ(copy, source);
}

// Only regular files are opened, and every failure names the system's reason.
TEST(AuditFile, OnlyRegularFilesAreOpenedAndFailuresNameTheSystemsReason)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("dir.adb"));
    ASSERT_TRUE(QFile::link(dir.filePath("gone.adb"), dir.filePath("dangling.adb")));
    // "Is a directory", "No such file or directory" in English.
    const struct {
        const char* name;
        int error;
    } cases[] = {{"dir.adb", EISDIR}, {"dangling.adb", ENOENT}, {"missing.adb", ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuditFileReader reader;
        EXPECT_FALSE(reader.open(dir.filePath(c.name)));
        EXPECT_EQ(reader.errorString(), systemErrorText(c.error));
        const AuditFileReadOutcome outcome = readAuditFile(dir.filePath(c.name), 0, {});
        EXPECT_FALSE(outcome.opened);
        EXPECT_EQ(outcome.result.recordsRead, 0);
        EXPECT_EQ(outcome.result.error, systemErrorText(c.error));
    }

    // A read that fails part-way says why: here a descriptor that was opened for writing only.
    const QString path = dir.filePath("a.adb");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(goldenFrame(kFirst));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    AuditFileReader reader;
    ASSERT_TRUE(reader.open(fd));
    AuditFileRecord record;
    EXPECT_FALSE(reader.next(record));
    EXPECT_EQ(reader.result().state, AuditFileState::Damaged);
    EXPECT_EQ(reader.result().error,
              QStringLiteral("The file could not be read at byte 0: %1.").arg(systemErrorText(EBADF)));
    reader.close();
    ::close(fd);
}

// Records are deciphered through a decoder of the cipher's own; it must accept exactly the text the
// library's decoder accepts and encodes back to itself, the only form the cipher writes.
TEST(AuditFile, DecipherAcceptsExactlyCanonicalBase64)
{
    std::mt19937 rng(7);
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n";
    const QByteArray valid = Encrypt(kAuditKey, "A{==}B{==}2021-03-14 09:05:07 -- x{==}u{==}Payment");
    QByteArray out;
    std::vector<QByteArray> texts, plains;
    std::vector<CipherKey::Fault> faults;
    for (int i = 0; i < 20000; ++i) {
        QByteArray text = valid;
        const int kind = i % 4;
        if (kind == 0)
            text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
        else if (kind == 1)
            text.chop(rng() % 5);
        else if (kind == 2)
            text = QByteArray(1 + rng() % 12, 'A').toBase64() + (rng() % 2 ? "=" : "");
        else
            for (int j = 0; j < 3; ++j)
                text[text.size() - 1 - rng() % 4] = alphabet[rng() % alphabet.size()];
        const auto library = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        const bool canonical = library && library.decoded.toBase64() == text;
        const CipherKey::Fault fault = CipherKey::audit().decryptInto(text, out);
        SCOPED_TRACE(text.toStdString());
        ASSERT_EQ(fault != CipherKey::Fault::NotBase64, canonical);
        const bool readable = fault == CipherKey::Fault::None;
        QByteArray again;
        EXPECT_EQ(decipherAuditRecord(CipherKey::audit(), text, again), readable);
        texts.push_back(text);
        faults.push_back(fault);
        plains.push_back(readable ? again : QByteArray());
        // Good records between the bad ones, as a damaged file has them.
        if (i % 3 == 0) {
            texts.push_back(valid);
            faults.push_back(CipherKey::Fault::None);
            plains.push_back(CipherKey::audit().decrypt(valid));
        }
    }

    // Deciphered many at once, in batches of every size, each text comes out as it does alone.
    std::vector<QByteArrayView> views(texts.begin(), texts.end());
    std::vector<CipherKey::Span> spans;
    for (size_t from = 0, size = 1; from < views.size(); from += size, size = size % 70 + 1) {
        const size_t count = std::min(size, views.size() - from);
        CipherKey::audit().decryptEach(views.data() + from, count, out, spans);
        ASSERT_EQ(spans.size(), count);
        for (size_t k = 0; k < count; ++k) {
            SCOPED_TRACE(texts[from + k].toStdString());
            ASSERT_EQ(spans[k].fault, faults[from + k]);
            if (spans[k].fault == CipherKey::Fault::None) {
                EXPECT_EQ(QByteArrayView(out).sliced(spans[k].at, spans[k].size), CipherKey::audit().decrypt(texts[from + k]));
            }
        }
    }

    // A file of them all: the reader hands out the readable ones in order, skips the rest, and ends
    // where the file does.
    QByteArray file;
    for (const QByteArray& text : texts)
        file += lengthOnly(text.size()) + text;
    const Read read = readBytes(file);
    QStringList expected;
    for (size_t k = 0; k < texts.size(); ++k)
        if (faults[k] == CipherKey::Fault::None)
            expected << QString::fromUtf8(plains[k]);
    EXPECT_EQ(read.result.skipped, qint64(texts.size() - expected.size()));
    EXPECT_EQ(read.result.offset, file.size());
    EXPECT_EQ(read.texts, expected);
}

}  // namespace
}  // namespace qmk
