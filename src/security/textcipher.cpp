#include "security/textcipher.h"

#include <QString>
#include <QtEndian>

#include <array>

namespace qmk {

namespace {
constexpr qsizetype kBlock = BLOWFISH_BLOCK_SIZE;
}

CipherKey::CipherKey(QByteArrayView key)
{
    if (key.size() < BLOWFISH_MIN_KEY_SIZE || key.size() > BLOWFISH_MAX_KEY_SIZE)
        throw CipherError(QStringLiteral("A cipher key must hold %1 to %2 bytes, not %3.")
                              .arg(BLOWFISH_MIN_KEY_SIZE)
                              .arg(BLOWFISH_MAX_KEY_SIZE)
                              .arg(key.size()));
    // nettle answers 0 for a weak key but still sets the schedule up; the keys are fixed by the
    // files already written with them, so a weak one is used all the same.
    (void)blowfish_set_key(&ctx_, static_cast<size_t>(key.size()),
                           reinterpret_cast<const uint8_t*>(key.data()));
}

const CipherKey& CipherKey::settings()
{
    static const CipherKey key{QByteArrayView(kSettingsKey)};
    return key;
}

const CipherKey& CipherKey::audit()
{
    static const CipherKey key{QByteArrayView(kAuditKey)};
    return key;
}

const CipherKey* CipherKey::shared(QByteArrayView key)
{
    if (key == QByteArrayView(kSettingsKey))
        return &settings();
    if (key == QByteArrayView(kAuditKey))
        return &audit();
    return nullptr;
}

QByteArray CipherKey::encrypt(QByteArrayView data) const
{
    if (data.isEmpty())
        return {};
    const qsizetype fill = kBlock - data.size() % kBlock;
    QByteArray bytes(data.size() + fill, static_cast<char>(fill));
    std::copy(data.begin(), data.end(), bytes.begin());
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    blowfish_encrypt(&ctx_, static_cast<size_t>(bytes.size()), p, p);
    return bytes.toBase64();
}

QByteArray CipherKey::decrypt(QByteArrayView text) const
{
    QByteArray bytes;
    switch (decryptInto(text, bytes)) {
    case Fault::None:
        return bytes;
    case Fault::NotBase64:
        throw CipherError(QStringLiteral("The enciphered text is not valid base64."));
    case Fault::NotWholeBlocks:
        throw CipherError(QStringLiteral("The enciphered text is not a whole number of blocks."));
    case Fault::BadPadding:
        break;
    }
    throw CipherError(QStringLiteral("The enciphered text is badly padded."));
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each base64 character; 0x80 for every other byte, '=' included.
constexpr std::array<uint8_t, 256> kBase64Values = [] {
    std::array<uint8_t, 256> values{};
    values.fill(0x80);
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(kBase64Alphabet[i])] = i;
    return values;
}();

// The same values already shifted to their place in a group's 24 bits, one table for each of the
// four places; a byte outside the alphabet sets bits above them. A group is then four loads and
// three ors.
constexpr std::array<std::array<uint32_t, 256>, 4> kBase64Placed = [] {
    std::array<std::array<uint32_t, 256>, 4> placed{};
    for (auto& table : placed)
        table.fill(0xff000000u);
    for (uint32_t i = 0; i < 64; ++i) {
        const auto c = static_cast<uint8_t>(kBase64Alphabet[i]);
        placed[0][c] = i << 18;
        placed[1][c] = i << 12;
        placed[2][c] = i << 6;
        placed[3][c] = i;
    }
    return placed;
}();

inline uint32_t base64Group(const uint8_t* in)
{
    return kBase64Placed[0][in[0]] | kBase64Placed[1][in[1]] | kBase64Placed[2][in[2]] | kBase64Placed[3][in[3]];
}

// Decodes canonical base64 only: whole groups of four, '=' only as the padding of the last group,
// and no stray bits under the padding. That is exactly the text encrypt() writes. Tables rather than
// the library's decoder, whose branch per character costs more than the cipher on varied text.
bool decodeCanonicalBase64(QByteArrayView text, QByteArray& out)
{
    const qsizetype n = text.size();
    if (n == 0 || n % 4 != 0)
        return false;
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const int pads = in[n - 1] != '=' ? 0 : in[n - 2] != '=' ? 1 : 2;
    out.resize(n / 4 * 3);
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    const qsizetype whole = n / 4 - (pads ? 1 : 0);
    uint32_t bad = 0;
    qsizetype g = 0;
    // Two groups at a time, their six bytes stored as one word: the two bytes past them fall on the
    // group after, which is always there and written after them.
    for (; g + 2 < n / 4 && g + 2 <= whole; g += 2, in += 8, o += 6) {
        const uint32_t first = base64Group(in), second = base64Group(in + 4);
        bad |= first | second;
        const quint64 word = quint64(first) << 40 | quint64(second) << 16;
        qToBigEndian(word, o);
    }
    for (; g < whole; ++g, in += 4, o += 3) {
        const uint32_t v = base64Group(in);
        bad |= v;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    if (pads) {
        const uint8_t a = kBase64Values[in[0]], b = kBase64Values[in[1]];
        const uint8_t c = pads == 1 ? kBase64Values[in[2]] : 0;
        if ((a | b | c) & 0x80)
            return false;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        o[0] = uint8_t(v >> 16);
        if (pads == 1)
            o[1] = uint8_t(v >> 8);
        if ((pads == 1 && (c & 0x03) != 0) || (pads == 2 && (b & 0x0f) != 0))
            return false;
    }
    if (bad & 0xff000000u)
        return false;
    out.resize(n / 4 * 3 - pads);
    return true;
}

}  // namespace

CipherKey::Fault CipherKey::decryptInto(QByteArrayView text, QByteArray& out) const
{
    if (text.isEmpty()) {
        out.resize(0);
        return Fault::None;
    }
    if (!decodeCanonicalBase64(text, out))
        return Fault::NotBase64;
    if (out.size() % kBlock != 0)
        return Fault::NotWholeBlocks;
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    blowfish_decrypt(&ctx_, static_cast<size_t>(out.size()), p, p);
    const auto fill = static_cast<uint8_t>(out.back());
    if (fill < 1 || fill > kBlock)
        return Fault::BadPadding;
    for (qsizetype i = out.size() - fill; i < out.size(); ++i)
        if (static_cast<uint8_t>(out[i]) != fill)
            return Fault::BadPadding;
    out.chop(fill);
    return Fault::None;
}

void CipherKey::encryptBlock(uint8_t block[BLOWFISH_BLOCK_SIZE]) const
{
    blowfish_encrypt(&ctx_, BLOWFISH_BLOCK_SIZE, block, block);
}

QByteArray Encrypt(QByteArrayView key, QByteArrayView data)
{
    if (data.isEmpty())
        return {};
    if (const CipherKey* k = CipherKey::shared(key))
        return k->encrypt(data);
    return CipherKey(key).encrypt(data);
}

QByteArray Decrypt(QByteArrayView key, QByteArrayView text)
{
    if (text.isEmpty())
        return {};
    if (const CipherKey* k = CipherKey::shared(key))
        return k->decrypt(text);
    return CipherKey(key).decrypt(text);
}

}  // namespace qmk
