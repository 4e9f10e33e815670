#include "security/textcipher.h"

#include <QString>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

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
    // Room for the fill, so that it goes on without another allocation.
    QByteArray bytes;
    bytes.reserve(data.size() + kBlock);
    bytes.append(data);
    return encryptInPlace(std::move(bytes));
}

QByteArray CipherKey::encryptInPlace(QByteArray&& data) const
{
    QByteArray bytes = std::move(data);
    if (bytes.isEmpty())
        return {};
    const qsizetype fill = kBlock - bytes.size() % kBlock;
    bytes.append(fill, static_cast<char>(fill));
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

// Decodes the front of `size` bytes of unpadded groups at `in` into `out`, in vector steps; returns
// how many bytes it took (whole groups), or -1 if one of them is outside the alphabet. Reads only
// within the `size` bytes and writes only within their decoded length.
using BulkDecoder = qsizetype (*)(const uint8_t* in, qsizetype size, uint8_t* out);

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QMK_BASE64_AVX2 1

// Each byte is classed by its two nibbles: the byte is outside the alphabet exactly when the class
// bits of its low nibble and of its high nibble meet. High nibbles 0, 1 and 8 to f hold no letter
// of the alphabet and share bit 0x10 with every low nibble. Rows 2 ('+' and '/'), 3 (digits), 4 and
// 6 (letters from 1), 5 and 7 (letters to a) each have a bit that the low nibbles they lack carry.
alignas(16) constexpr uint8_t kLowClasses[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a};
alignas(16) constexpr uint8_t kHighClasses[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// What each row adds to a character to make its value. '/' shares row 2 with '+' and is moved to
// row 1 before the lookup.
alignas(16) constexpr int8_t kRowShifts[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};
// Of each four bytes the pack keeps a 24-bit number's three low bytes, highest first.
alignas(16) constexpr int8_t kPack[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1};

template <typename T>
__attribute__((target("avx2"))) inline __m256i inBothHalves(const T (&table)[16])
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

struct Avx2Step {
    __m256i lowClasses, highClasses, rowShifts, nibble, slash, pairs, quads, pack;
};

// The values of 32 characters packed to 24 bytes, 12 at the front of each half; `bad` gathers
// the class bits of characters outside the alphabet.
__attribute__((target("avx2"))) inline __m256i avx2Decode(const Avx2Step& k, __m256i chars, __m256i& bad)
{
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), k.nibble);
    const __m256i low = _mm256_and_si256(chars, k.nibble);
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_shuffle_epi8(k.lowClasses, low),
                                                _mm256_shuffle_epi8(k.highClasses, high)));
    const __m256i row = _mm256_add_epi8(high, _mm256_cmpeq_epi8(chars, k.slash));
    const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(k.rowShifts, row));
    // Pairs of 6 bits into 12, pairs of those into 24, then three bytes of each four kept.
    const __m256i twelve = _mm256_maddubs_epi16(values, k.pairs);
    return _mm256_shuffle_epi8(_mm256_madd_epi16(twelve, k.quads), k.pack);
}

__attribute__((target("avx2"))) qsizetype decodeBulkAvx2(const uint8_t* in, qsizetype size, uint8_t* out)
{
    if (size < 16)
        return 0;
    const Avx2Step k{
        inBothHalves(kLowClasses),
        inBothHalves(kHighClasses),
        inBothHalves(kRowShifts),
        _mm256_set1_epi8(0x0f),
        _mm256_set1_epi8('/'),
        _mm256_set1_epi32(0x01400140),  // bytes 0x40, 0x01: a << 6 | b
        _mm256_set1_epi32(0x00011000),  // words 0x1000, 0x0001: ab << 12 | cd
        inBothHalves(kPack),
    };
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const uint8_t* p = in;
    const uint8_t* const end = in + size;
    uint8_t* o = out;
    __m256i bad = _mm256_setzero_si256();
    for (; end - p >= 32; p += 32, o += 24) {
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            avx2Decode(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), bad), together);
        // A whole store writes 8 bytes past the 24; only where the text's own output goes on
        // that far (44 characters make 33 bytes).
        if (end - p >= 44) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
        }
    }
    // What is left, fewer than 32, in steps of 16 in the low half: one from where the loop stopped
    // if more than 16 are left, and one that ends at the end, going over groups already written
    // with the same bytes. The high half's zeros are outside the alphabet, so only the low half's
    // classes count.
    __m256i badLow = _mm256_setzero_si256();
    const auto sixteen = [&](const uint8_t* at) __attribute__((target("avx2"))) {
        const __m128i bytes = _mm256_castsi256_si128(avx2Decode(
            k, _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))), badLow));
        uint8_t* to = out + (at - in) / 4 * 3;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
        const auto last = static_cast<uint32_t>(_mm_extract_epi32(bytes, 2));
        std::memcpy(to + 8, &last, 4);
    };
    if (end - p > 16)
        sixteen(p);
    if (end != p)
        sixteen(end - 16);
    const __m128i lowHalf = _mm256_castsi256_si128(badLow);
    return _mm256_testz_si256(bad, bad) && _mm_testz_si128(lowHalf, lowHalf) ? size : -1;
}

#endif

// Decodes canonical base64 only: whole groups of four, '=' only as the padding of the last group,
// and no stray bits under the padding. That is exactly the text encrypt() writes. Tables rather than
// the library's decoder, whose branch per character costs more than the cipher on varied text; a
// vector decoder, where there is one, takes the bulk and the tables the rest.
// Writes within the text's n / 4 * 3 bytes at `to`, and returns how many it decoded to, or -1.
inline qsizetype decodeTo(BulkDecoder bulk, QByteArrayView text, uint8_t* to)
{
    const qsizetype n = text.size();
    if (n == 0 || n % 4 != 0)
        return -1;
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const int pads = in[n - 1] != '=' ? 0 : in[n - 2] != '=' ? 1 : 2;
    auto* o = to;
    const qsizetype whole = n / 4 - (pads ? 1 : 0);
    uint32_t bad = 0;
    qsizetype g = 0;
    if (bulk) {
        const qsizetype taken = bulk(in, whole * 4, o);
        if (taken < 0)
            return -1;
        g = taken / 4;
        in += taken;
        o += g * 3;
    }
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
            return -1;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        o[0] = uint8_t(v >> 16);
        if (pads == 1)
            o[1] = uint8_t(v >> 8);
        if ((pads == 1 && (c & 0x03) != 0) || (pads == 2 && (b & 0x0f) != 0))
            return -1;
    }
    if (bad & 0xff000000u)
        return -1;
    return n / 4 * 3 - pads;
}

inline bool decodeWith(BulkDecoder bulk, QByteArrayView text, QByteArray& out)
{
    out.resize(text.size() / 4 * 3);
    const qsizetype size = decodeTo(bulk, text, reinterpret_cast<uint8_t*>(out.data()));
    if (size < 0)
        return false;
    out.resize(size);
    return true;
}

BulkDecoder bulkDecoder()
{
#ifdef QMK_BASE64_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return decodeBulkAvx2;
#endif
    return nullptr;
}

// Chosen once, at start-up. Until then (a text deciphered by another file's static set-up) it is
// null, and the tables decode the whole text: slower, never wrong.
const BulkDecoder kBulkDecoder = bulkDecoder();

}  // namespace

namespace detail {

bool decodeCanonicalBase64(QByteArrayView text, QByteArray& out)
{
    return decodeWith(kBulkDecoder, text, out);
}

bool decodeCanonicalBase64Scalar(QByteArrayView text, QByteArray& out)
{
    return decodeWith(nullptr, text, out);
}

const char* base64Decoder()
{
    return kBulkDecoder ? "avx2" : "scalar";
}

}  // namespace detail

namespace {

// The size of deciphered blocks without their fill, or -1 where the fill is not what encrypt() adds.
qsizetype unfilledSize(const char* plain, qsizetype size)
{
    const auto fill = static_cast<uint8_t>(plain[size - 1]);
    if (fill < 1 || fill > kBlock)
        return -1;
    for (qsizetype i = size - fill; i < size; ++i)
        if (static_cast<uint8_t>(plain[i]) != fill)
            return -1;
    return size - fill;
}

}  // namespace

CipherKey::Fault CipherKey::decryptInto(QByteArrayView text, QByteArray& out) const
{
    if (text.isEmpty()) {
        out.resize(0);
        return Fault::None;
    }
    if (!decodeWith(kBulkDecoder, text, out))
        return Fault::NotBase64;
    if (out.size() % kBlock != 0)
        return Fault::NotWholeBlocks;
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    blowfish_decrypt(&ctx_, static_cast<size_t>(out.size()), p, p);
    const qsizetype size = unfilledSize(out.constData(), out.size());
    if (size < 0)
        return Fault::BadPadding;
    out.truncate(size);
    return Fault::None;
}

void CipherKey::decryptEach(const QByteArrayView* texts, size_t count, QByteArray& out, std::vector<Span>& spans) const
{
    qsizetype room = 0;
    for (size_t i = 0; i < count; ++i)
        room += texts[i].size() / 4 * 3;
    out.resize(room);
    spans.assign(count, Span{});
    // Each text's blocks follow the last good one's, so that one pass deciphers them all.
    qsizetype at = 0;
    for (size_t i = 0; i < count; ++i) {
        Span& span = spans[i];
        span.at = at;
        if (texts[i].isEmpty())
            continue;
        const qsizetype size = decodeTo(kBulkDecoder, texts[i], reinterpret_cast<uint8_t*>(out.data() + at));
        if (size < 0)
            span.fault = Fault::NotBase64;
        else if (size % kBlock != 0)
            span.fault = Fault::NotWholeBlocks;
        else
            at += span.size = size;
    }
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    blowfish_decrypt(&ctx_, static_cast<size_t>(at), p, p);
    for (Span& span : spans) {
        if (span.fault != Fault::None || span.size == 0)
            continue;
        const qsizetype size = unfilledSize(out.constData() + span.at, span.size);
        if (size < 0)
            span.fault = Fault::BadPadding;
        span.size = std::max<qsizetype>(size, 0);
    }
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
