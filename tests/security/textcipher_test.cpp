#include "security/textcipher.h"

#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace qmk;

namespace {

QByteArray blockUnder(const QByteArray& key, QByteArray block)
{
    CipherKey k(key);
    k.encryptBlock(reinterpret_cast<uint8_t*>(block.data()));
    return block.toHex().toUpper();
}

// The text copied to an allocation of exactly its size, and the output given room for exactly the
// text's groups, so that a read or a write past either end shows under AddressSanitizer; the bytes,
// or nothing where the decoder refuses the text.
std::optional<QByteArray> decodeAlone(bool (*decode)(QByteArrayView, QByteArray&), const QByteArray& text)
{
    const auto exact = std::make_unique<char[]>(size_t(text.size()));
    std::memcpy(exact.get(), text.constData(), size_t(text.size()));
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    if (!decode(QByteArrayView(exact.get(), text.size()), out))
        return std::nullopt;
    return out;
}

// The decoder deciphering uses (on a processor with vector units, the vector decoder for the bulk)
// against the table decoder alone; sets `differ` where they part.
std::optional<QByteArray> decodeBoth(const QByteArray& text, bool& differ)
{
    const auto chosen = decodeAlone(detail::decodeCanonicalBase64, text);
    const auto table = decodeAlone(detail::decodeCanonicalBase64Scalar, text);
    differ = chosen != table;
    return chosen;
}

bool inAlphabet(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

TEST(TextCipher, KnownAnswers)
{
    EXPECT_EQ(blockUnder(kSettingsKey, "abcdefgh"), "0736539D65EB9D24");
    EXPECT_EQ(blockUnder(kAuditKey, "abcdefgh"), "9E3162A0FF4EA5FF");
    EXPECT_EQ(blockUnder(QByteArray(8, '\0'), QByteArray(8, '\0')), "4EF997456198DD78");
    EXPECT_EQ(Encrypt(kSettingsKey, "secret"), "2Jqss34XEVQ=");
    // A whole block gains a whole block of filling.
    EXPECT_EQ(Encrypt(kSettingsKey, "abcdefgh"), "BzZTnWXrnSSBP/uB6tRi4w==");
}

TEST(TextCipher, RoundTrips)
{
    const QByteArray texts[] = {
        "",
        "a",
        "secret",
        "abcdefgh",
        "Client 0042{==}Matter 7{==}2026-12-01 09:30:00 Slip changed{==}jdoe{==}3",
        QString::fromUtf8("Müller & Søn — 法律事务所 ✓").toUtf8(),
        QByteArray(1000, 'x'),
    };
    for (const char* key : {kSettingsKey, kAuditKey, "another key"}) {
        for (const QByteArray& text : texts) {
            const QByteArray cipher = Encrypt(key, text);
            EXPECT_EQ(Decrypt(key, cipher), text) << key << " / " << text.constData();
            EXPECT_FALSE(cipher.contains("{==}"));
            EXPECT_FALSE(cipher.contains('\n'));
        }
    }
    EXPECT_EQ(Encrypt(kSettingsKey, ""), "");
    EXPECT_EQ(Decrypt(kSettingsKey, ""), "");
}

TEST(TextCipher, MalformedInputRaisesCipherError)
{
    const QByteArray wholeBlockOfZeros = QByteArray(8, '\0').toBase64();  // deciphers to bad filling
    // A block whose filling byte is 9: one byte more than a block.
    QByteArray nine(8, '\x09');
    CipherKey::settings().encryptBlock(reinterpret_cast<uint8_t*>(nine.data()));
    // Filling that claims 3 bytes but whose bytes differ.
    QByteArray uneven("abcde\x01\x02\x03", 8);
    CipherKey::settings().encryptBlock(reinterpret_cast<uint8_t*>(uneven.data()));

    const QByteArray cases[] = {
        "not base64!!",
        "2Jqss34XEVQ",      // padding missing
        "2Jqss34XEV==",     // not canonical
        "AAAA",             // three bytes: not a whole block
        "2Jqss34XEVQ=AAAA", // data after padding
        QByteArray(9, 'A').toBase64(),
        wholeBlockOfZeros,
        nine.toBase64(),
        uneven.toBase64(),
    };
    for (const QByteArray& text : cases) {
        EXPECT_THROW(Decrypt(kSettingsKey, text), CipherError) << text.constData();
    }
    try {
        Decrypt(kSettingsKey, "AAAA");
        FAIL();
    } catch (const CipherError& e) {
        EXPECT_EQ(e.typeName(), "CipherError");
    }
}

// The decoder takes vector blocks, then groups two at a time and the rest one by one: every length
// of text, and a byte outside the alphabet at every place of it, whichever path reads that place.
TEST(TextCipher, EveryPlaceOfTheTextIsChecked)
{
    const CipherKey& key = CipherKey::audit();
    QByteArray out;
    for (int length = 1; length <= 60; ++length) {
        QByteArray plain(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            plain[i] = char('a' + (i * 7 + length) % 26);
        const QByteArray text = key.encrypt(plain);
        ASSERT_EQ(key.decryptInto(text, out), CipherKey::Fault::None) << length;
        EXPECT_EQ(out, plain) << length;
        for (qsizetype at = 0; at < text.size(); ++at) {
            for (const char stray : {'!', '\0', '\x80', '-', '_', '.'}) {
                QByteArray bad = text;
                bad[at] = stray;
                EXPECT_EQ(key.decryptInto(bad, out), CipherKey::Fault::NotBase64) << length << " at " << at;
            }
            // Padding where the text has data: never read as the text.
            if (text[at] == '=')
                continue;
            QByteArray padded = text;
            padded[at] = '=';
            EXPECT_NE(key.decryptInto(padded, out), CipherKey::Fault::None) << length << " at " << at;
        }
    }
}

// Texts of every length up to 700 characters, so that every length of tail after the vector blocks
// and every padding occurs.
TEST(Base64Decoders, AgreeOnValidTextOfEveryLength)
{
    SCOPED_TRACE(detail::base64Decoder());
    QRandomGenerator random(7);
    for (int length = 0; length <= 525; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random.bounded(256));
        const QByteArray text = bytes.toBase64();
        bool differ = false;
        const auto decoded = decodeBoth(text, differ);
        ASSERT_FALSE(differ) << text.constData();
        // The empty text is refused here; decryptInto answers it before decoding.
        EXPECT_EQ(decoded, length ? std::optional(bytes) : std::nullopt) << text.constData();
    }
}

// Every byte value at every place of texts long enough for two vector blocks and a tail: a byte
// outside the alphabet is refused wherever it stands, and both decoders answer alike for every byte,
// '=' included.
TEST(Base64Decoders, AgreeOnEveryByteAtEveryPlace)
{
    SCOPED_TRACE(detail::base64Decoder());
    for (int length = 1; length <= 66; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            bytes[i] = char(i * 37 + length);
        const QByteArray text = bytes.toBase64();
        for (qsizetype at = 0; at < text.size(); ++at) {
            for (int value = 0; value < 256; ++value) {
                QByteArray changed = text;
                changed[at] = char(value);
                bool differ = false;
                const auto decoded = decodeBoth(changed, differ);
                ASSERT_FALSE(differ) << changed.toPercentEncoding().constData();
                if (!inAlphabet(uint8_t(value)) && value != '=') {
                    ASSERT_EQ(decoded, std::nullopt) << changed.toPercentEncoding().constData();
                }
            }
        }
    }
}

TEST(Base64Decoders, AcceptOnlyCanonicalPadding)
{
    SCOPED_TRACE(detail::base64Decoder());
    const struct {
        const char* text;
        const char* hex;  // the bytes; null where the text is refused
    } cases[] = {
        {"AQ==", "01"},
        {"AAE=", "0001"},
        {"+/8=", "fbff"},
        {"AB==", nullptr},   // stray bits under the padding
        {"AR==", nullptr},
        {"AAB=", nullptr},
        {"AAD=", nullptr},
        {"A===", nullptr},
        {"====", nullptr},
        {"AA=A", nullptr},   // '=' before the end
        {"A=AA", nullptr},
        {"=AAA", nullptr},
        {"AQ==AAAA", nullptr},  // data after padding
        {"AAAA=AAAAAAA", nullptr},
        {"AQ=", nullptr},    // not whole groups
        {"AQ", nullptr},
        {"A", nullptr},
        {"AAAAA", nullptr},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", nullptr},
    };
    // The same endings after nothing, after part of a vector block, after whole ones and after a
    // block and a tail.
    for (const int before : {0, 12, 16, 32, 64, 92}) {
        const QByteArray prefix(before, 'B');
        const QByteArray prefixBytes = QByteArray::fromBase64(prefix);
        for (const auto& c : cases) {
            const QByteArray text = prefix + c.text;
            bool differ = false;
            const auto decoded = decodeBoth(text, differ);
            EXPECT_FALSE(differ) << text.constData();
            const auto expected = c.hex ? std::optional(prefixBytes + QByteArray::fromHex(c.hex)) : std::nullopt;
            EXPECT_EQ(decoded, expected) << text.constData();
        }
    }
}

TEST(TextCipher, SharedScheduleGivesRightResultsFromManyThreads)
{
    const QByteArray plain = "Client{==}Matter{==}2026-12-01 Slip changed{==}user{==}2";
    const QByteArray expected = Encrypt(kAuditKey, plain);
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const QByteArray mine = plain + QByteArray::number(t * 10000 + i);
                if (Decrypt(kAuditKey, Encrypt(kAuditKey, mine)) != mine)
                    ++wrong;
                if (Encrypt(kAuditKey, plain) != expected)
                    ++wrong;
            }
        }));
    }
    for (auto& th : threads)
        th->start();
    for (auto& th : threads)
        th->wait();
    EXPECT_EQ(wrong.load(), 0);
}
