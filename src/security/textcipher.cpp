#include "security/textcipher.h"

#include <QString>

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

// The value of each base64 character; 0x80 for every other byte, '=' included.
constexpr std::array<uint8_t, 256> kBase64Values = [] {
    std::array<uint8_t, 256> values{};
    values.fill(0x80);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(alphabet[i])] = i;
    return values;
}();

// Decodes canonical base64 only: whole groups of four, '=' only as the padding of the last group,
// and no stray bits under the padding. That is exactly the text encrypt() writes. A table rather than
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
    uint8_t bad = 0;
    for (qsizetype g = 0; g < whole; ++g, in += 4, o += 3) {
        const uint8_t a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
                      d = kBase64Values[in[3]];
        bad |= a | b | c | d;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    if (pads) {
        const uint8_t a = kBase64Values[in[0]], b = kBase64Values[in[1]];
        const uint8_t c = pads == 1 ? kBase64Values[in[2]] : 0;
        bad |= a | b | c;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        o[0] = uint8_t(v >> 16);
        if (pads == 1)
            o[1] = uint8_t(v >> 8);
        if ((pads == 1 && (c & 0x03) != 0) || (pads == 2 && (b & 0x0f) != 0))
            return false;
    }
    if (bad & 0x80)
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
