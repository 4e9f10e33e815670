#include "security/textcipher.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace qmk;

namespace {

QByteArray blockUnder(const QByteArray& key, QByteArray block)
{
    CipherKey k(key);
    k.encryptBlock(reinterpret_cast<uint8_t*>(block.data()));
    return block.toHex().toUpper();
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

// The decoder takes groups two at a time and the rest one by one: every length of text, and a byte
// outside the alphabet at every place of it, whichever path reads that place.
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
