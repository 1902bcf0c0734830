// Scanning the bytes of JSON text sixteen at a time, shared by the reader
// and the writers: the runs of plain characters inside a string (the UTF-8
// sequences in it are checked by utf8_sequence, util/text.h).  Internal to
// the JSON module.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel::json {

// Sixteen bytes at a time, through the vector extension of GCC and Clang
// (SSE2 on x86-64, NEON on ARM): a comparison gives 0xFF in each byte that
// holds, and the first such byte is the first in memory.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using SignedBytes16 = signed char __attribute__((vector_size(16)));
inline Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// The index of the first marked byte, or 16 when none is.
template <class Mask>
inline int first_marked(Mask mask) {
    static_assert(sizeof(Mask) == 16);
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    auto first_in = [](uint64_t half) {
        return std::endian::native == std::endian::little ? std::countr_zero(half) / 8 : std::countl_zero(half) / 8;
    };
    if (halves[0]) return first_in(halves[0]);
    if (halves[1]) return 8 + first_in(halves[1]);
    return 16;
}

// Bytes that end a plain run inside a string: the quotation mark, the
// reverse solidus, control characters and, when reading the string's
// content (which must be UTF-8), any byte above 0x7F.
template <bool kStopAtNonAscii>
inline bool ends_run(char c) {
    auto b = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || b < 0x20 || (kStopAtNonAscii && b >= 0x80);
}

// The first byte of [p, end) that ends a plain run, or end.
template <bool kStopAtNonAscii>
inline const char* plain_run_end(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        const Bytes16 v = load16(p);
        auto found = (v == '"') | (v == '\\');
        if constexpr (kStopAtNonAscii) {
            found |= std::bit_cast<SignedBytes16>(v) < 0x20;  // as signed bytes, those above 0x7F are below 0x20 too
        } else {
            found |= (v & 0xE0) == 0;
        }
        if (int at = first_marked(found); at < 16) return p + at;
    }
    while (p != end && !ends_run<kStopAtNonAscii>(*p)) ++p;
    return p;
}

}  // namespace vantrel::json
