#include "security/textcipher.h"

#include <QString>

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
    if (text.isEmpty())
        return {};
    auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Only the canonical form is accepted: it is the only one encrypt() writes.
    if (!decoded || decoded.decoded.toBase64() != text)
        throw CipherError(QStringLiteral("The enciphered text is not valid base64."));
    QByteArray bytes = std::move(decoded.decoded);
    if (bytes.isEmpty() || bytes.size() % kBlock != 0)
        throw CipherError(QStringLiteral("The enciphered text is not a whole number of blocks."));
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    blowfish_decrypt(&ctx_, static_cast<size_t>(bytes.size()), p, p);
    const auto fill = static_cast<uint8_t>(bytes.back());
    if (fill < 1 || fill > kBlock)
        throw CipherError(QStringLiteral("The enciphered text is badly padded."));
    for (qsizetype i = bytes.size() - fill; i < bytes.size(); ++i)
        if (static_cast<uint8_t>(bytes[i]) != fill)
            throw CipherError(QStringLiteral("The enciphered text is badly padded."));
    bytes.chop(fill);
    return bytes;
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
