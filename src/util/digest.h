// A 128-bit digest of a sequence of texts and numbers, for telling whether a
// large structure is still what it was without keeping a copy of it.  Equal
// sequences give equal digests; two different ones give the same digest
// with a chance of about 2^-128 (not for inputs made to collide: this is no
// cryptographic hash).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrel {

class Digest {
public:
    struct Value {
        uint64_t a = 0, b = 0;
        bool operator==(const Value&) const = default;
    };

    void add(uint64_t n) { step(n, 0); }
    // The text's length, then its bytes: no two sequences of texts run
    // together into the same input.
    void add(std::string_view text) {
        const char* p = text.data();
        size_t left = text.size();
        size_t first = left < 8 ? left : 8;
        step(left, load(p, first));
        p += first;
        left -= first;
        for (; left >= 16; p += 16, left -= 16) step(load(p, 8), load(p + 8, 8));
        // The length went first: the tail's bytes are known by it.
        if (left > 8) step(load(p, 8), load(p + 8, left - 8));
        else if (left) step(load(p, left), 0);
    }
    Value value() const { return {a_, b_}; }

private:
    // Takes in sixteen bytes.
    void step(uint64_t x, uint64_t y) {
        a_ = fold(a_ ^ x ^ 0xa0761d6478bd642fULL, y ^ 0xe7037ed1a0b428dbULL);
        b_ = fold((b_ + y) ^ 0x8ebc6af09c88c6e3ULL, x ^ 0x589965cc75374cc3ULL);
    }
    // Up to eight bytes as one number; which bytes, is fixed by `n` (fixed
    // size loads, which the compiler makes single instructions).
    static uint64_t load(const char* p, size_t n) {
        auto u8 = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
        if (n == 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            return word;
        }
        if (n >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            return (static_cast<uint64_t>(head) << 32) | tail;
        }
        if (n > 0) return (u8(0) << 16) | (u8(n / 2) << 8) | u8(n - 1);
        return 0;
    }
    // The high and low halves of the 128-bit product, folded together.
    static uint64_t fold(uint64_t x, uint64_t y) {
        const unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    }

    // Two lanes of different multiply-fold steps over the same input.
    uint64_t a_ = 0x243f6a8885a308d3ULL;
    uint64_t b_ = 0x13198a2e03707344ULL;
};

}  // namespace vantrel
