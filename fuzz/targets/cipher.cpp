// The cipher's Decrypt on any text, under either program key or a key taken from the input. Text
// that is not what Encrypt makes raises CipherError and nothing else; text that deciphers enciphers
// back to itself; and any bytes enciphered decipher to themselves.
//
// Input: one selector byte (0: settings key, 1: audit key, otherwise its value is the length of a
// key that follows), then the text.

#include "fuzz_support.h"

#include "security/textcipher.h"

using namespace qmk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArrayView in = fuzz::input(data, size);
    if (in.isEmpty())
        return 0;
    const auto selector = static_cast<quint8>(in.front());
    in = in.sliced(1);
    QByteArray key;
    if (selector == 0) {
        key = kSettingsKey;
    } else if (selector == 1) {
        key = kAuditKey;
    } else {
        key = in.first(qMin<qsizetype>(selector, in.size())).toByteArray();
        in = in.sliced(key.size());
    }

    QByteArray plain;
    const bool deciphered = fuzz::raisesOnly<CipherError>("Decrypt", [&] { plain = Decrypt(key, in); });
    // The audit reader's decipher, which never raises, agrees with Decrypt.
    if (const CipherKey* shared = CipherKey::shared(key)) {
        QByteArray out = QByteArrayLiteral("left over from a previous record");
        CipherKey::Fault fault = CipherKey::Fault::None;
        fuzz::raisesNothing("decryptInto", [&] { fault = shared->decryptInto(in, out); });
        FUZZ_CHECK((fault == CipherKey::Fault::None) == deciphered && (!deciphered || out == plain),
                   QStringLiteral("decryptInto and Decrypt disagree (fault %1)").arg(int(fault)));
    }
    if (deciphered) {
        QByteArray again;
        fuzz::raisesNothing("Encrypt", [&] { again = Encrypt(key, plain); });
        FUZZ_CHECK(again == in, QStringLiteral("deciphered text does not encipher back to itself"));
    }

    QByteArray cipher;
    if (!fuzz::raisesOnly<CipherError>("Encrypt", [&] { cipher = Encrypt(key, in); })) {
        // Only a key of the wrong length is refused, and it is refused whatever the text.
        FUZZ_CHECK(!in.isEmpty() && (key.size() < 8 || key.size() > 56), QStringLiteral("a usable key was refused"));
        return 0;
    }
    QByteArray back;
    fuzz::raisesNothing("Decrypt", [&] { back = Decrypt(key, cipher); });
    FUZZ_CHECK(back == in, QStringLiteral("enciphered bytes decipher to something else"));
    return 0;
}
