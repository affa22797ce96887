#include "platform/base64.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PSTR_HAVE_VBMI_BASE64 1
#endif

#include "platform/processor_features.h"

namespace pst {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two base64 characters of every 12-bit value: a group of three bytes
// is two lookups.
struct Base64Pairs {
    char pair[4096][2];
    constexpr Base64Pairs() : pair() {
        for (std::size_t i = 0; i < 4096; ++i) {
            pair[i][0] = kBase64Alphabet[i >> 6];
            pair[i][1] = kBase64Alphabet[i & 63];
        }
    }
};
constexpr Base64Pairs kBase64Pairs;

// A group of three bytes as four characters at to.
inline void EncodeGroup(const unsigned char* from, char* to) {
    const std::uint32_t n = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
    std::memcpy(to, kBase64Pairs.pair[n >> 12], 2);
    std::memcpy(to + 2, kBase64Pairs.pair[n & 4095], 2);
}

// The last one or two bytes as four characters with their padding.
void EncodeTail(const unsigned char* from, std::size_t left, char* to) {
    const unsigned char group[3] = {from[0], left > 1 ? from[1] : std::uint8_t{0}, 0};
    EncodeGroup(group, to);
    to[3] = '=';
    if (left == 1) to[2] = '=';
}

// Off in tests that compare the plain path.
VectorPathSwitch vector_base64(ProcessorHasAvx512Vbmi);

#ifdef PSTR_HAVE_VBMI_BASE64


// 48 bytes of data as 64 base64 characters at to. Each group of three bytes
// is spread over four bytes of a lane (the middle byte twice), the four
// 6-bit values are shifted out of each 64-bit lane at once, and their
// characters are looked up in the 64-character alphabet. Reads only the 48
// bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void EncodeBase64Block48(const unsigned char* from,
                                                                                 char* to) {
    const __m512i spread = _mm512_setr_epi32(
        0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10, 0x13141213, 0x16171516,
        0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122, 0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    const __m512i alphabet = _mm512_loadu_si512(kBase64Alphabet);
    const __m512i bytes = _mm512_maskz_loadu_epi8((__mmask64{1} << 48) - 1, from);
    // (The zero-masked forms: the unmasked ones start from an undefined
    // register, which GCC 12 warns about.)
    constexpr __mmask64 kAll = ~__mmask64{0};
    const __m512i groups = _mm512_maskz_permutexvar_epi8(kAll, spread, bytes);
    const __m512i values = _mm512_maskz_multishift_epi64_epi8(kAll, _mm512_set1_epi64(0x3036242a1016040a), groups);
    _mm512_storeu_si512(to, _mm512_maskz_permutexvar_epi8(kAll, values, alphabet));
}
#endif

}  // namespace

std::string Base64(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    char* to = out.data();
    std::size_t left = bytes.size();
#ifdef PSTR_HAVE_VBMI_BASE64
    if (left >= 48 && vector_base64.Usable()) {
        for (; left >= 48; left -= 48, from += 48, to += 64) EncodeBase64Block48(from, to);
    }
#endif
    for (; left >= 3; left -= 3, from += 3, to += 4) EncodeGroup(from, to);
    if (left > 0) EncodeTail(from, left, to);
    return out;
}

std::size_t Base64LinesSize(std::size_t data_size) {
    const std::size_t chars = (data_size + 2) / 3 * 4;
    return chars + 2 * (chars / kBase64LineLength);
}

void EncodeBase64Lines(const unsigned char* from, std::size_t size, char* to) {
    char* const end = to + Base64LinesSize(size);
    std::size_t left = size;
#ifdef PSTR_HAVE_VBMI_BASE64
    static_assert(kBase64LineInput >= 48 && kBase64LineInput % 3 == 0);
    if (left >= kBase64LineInput && vector_base64.Usable()) {
        for (; left >= kBase64LineInput; left -= kBase64LineInput) {
            EncodeBase64Block48(from, to);
            from += 48;
            to += 64;
            for (std::size_t i = 48; i < kBase64LineInput; i += 3, from += 3, to += 4) EncodeGroup(from, to);
            *to++ = '\r';
            *to++ = '\n';
        }
    }
#endif
    for (; left >= kBase64LineInput; left -= kBase64LineInput) {
        for (std::size_t i = 0; i < kBase64LineInput; i += 3, from += 3, to += 4) EncodeGroup(from, to);
        *to++ = '\r';
        *to++ = '\n';
    }
    for (; left >= 3; left -= 3, from += 3, to += 4) EncodeGroup(from, to);
    if (left > 0) {
        EncodeTail(from, left, to);
        to += 4;
    }
    // A last group that fills its line ends it too.
    if (to != end) {
        to[0] = '\r';
        to[1] = '\n';
    }
}

bool AllowVectorBase64(bool allow) { return vector_base64.Allow(allow); }

}  // namespace pst
