/*
 * gvdigits.hh - how many decimal digits an unsigned 64-bit number has, for
 * the formatters that write digits from their end. C++ only.
 */
#ifndef GVDIGITS_HH
#define GVDIGITS_HH

#include <cstddef>
#include <cstdint>

/* The decimal digits of v; 0 has one. The bit length times log10(2) gives
 * the count or one less; v | 1 has as many digits as v. */
inline size_t gvDecimalDigits(uint64_t v)
{
    static constexpr uint64_t kPowers[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};
    const uint64_t odd = v | 1;
    const size_t guess = static_cast<size_t>(64 - __builtin_clzll(odd)) * 1233 >> 12;
    return guess + (guess < 20 && odd >= kPowers[guess] ? 1 : 0);
}

#endif /* GVDIGITS_HH */
