#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QByteArrayView>

#include <nettle/blowfish.h>

#include <vector>

namespace qmk {

QMK_DECLARE_ERROR(CipherError, Error);

// The settings key enciphers the settings records and the stored user passwords; the audit key
// every audit record.
inline constexpr char kSettingsKey[] = "RHVMWKZJ740PFY2B";
inline constexpr char kAuditKey[] = "7W4HG862RKUMFB3ESV";

// A Blowfish key schedule. Once built it is only read, so one schedule serves every thread.
class CipherKey {
public:
    explicit CipherKey(QByteArrayView key);

    // The schedules of the two program keys, built on first use.
    static const CipherKey& settings();
    static const CipherKey& audit();
    // The shared schedule for one of the two program keys, else null.
    static const CipherKey* shared(QByteArrayView key);

    // Electronic-codebook blocks, the last one filled PKCS#7 style; the result is base64 text.
    QByteArray encrypt(QByteArrayView data) const;
    // The same, filled and enciphered in data's own storage, which is given up: a record of hundreds
    // of megabytes is not copied once more on its way.
    QByteArray encryptInPlace(QByteArray&& data) const;
    // Takes the base64 text; raises CipherError on text that is not what encrypt() makes.
    QByteArray decrypt(QByteArrayView text) const;

    enum class Fault { None, NotBase64, NotWholeBlocks, BadPadding };
    // decrypt() for many records: never raises, and reuses out's storage, so a loop over records
    // allocates nothing once out has grown. On a fault out holds nothing of use.
    Fault decryptInto(QByteArrayView text, QByteArray& out) const;
    // decryptInto for many short texts at once: their plain bytes one after another in out, and in
    // spans where each stands or why it would not decipher. The cipher makes one pass over them all,
    // so its tables are fetched into the cache once rather than once for each text.
    struct Span {
        qsizetype at = 0;
        qsizetype size = 0;
        Fault fault = Fault::None;
    };
    void decryptEach(const QByteArrayView* texts, size_t count, QByteArray& out, std::vector<Span>& spans) const;

    // One block, in place; for known-answer checks.
    void encryptBlock(uint8_t block[BLOWFISH_BLOCK_SIZE]) const;

private:
    blowfish_ctx ctx_{};
};

// The empty text enciphers to the empty text and back.
QByteArray Encrypt(QByteArrayView key, QByteArrayView data);
QByteArray Decrypt(QByteArrayView key, QByteArrayView text);

namespace detail {
// The base64 step of decryptInto: canonical text only, the empty text refused. The first decodes
// the bulk of a text with AVX2 where the processor has it; the second is the table decoder alone,
// which the first must match to the byte.
bool decodeCanonicalBase64(QByteArrayView text, QByteArray& out);
bool decodeCanonicalBase64Scalar(QByteArrayView text, QByteArray& out);
// "avx2" or "scalar": which the first uses here.
const char* base64Decoder();
}  // namespace detail

}  // namespace qmk
