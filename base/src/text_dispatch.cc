/*
 * text_dispatch.cc - the choice of the vector forms of the hot text
 * routines: one table per level, and the level this process uses, taken
 * once from the processor's features.
 */
#include "text_impl.h"

namespace gvtext {

namespace {

constexpr Forms genericForms = {
    strLenGeneric,    strTLenGeneric,    memCpyGeneric,     memSetGeneric,
    memTSetGeneric,   memChrGeneric,     memNotChrGeneric,  memTChrGeneric,
    memTNotChrGeneric, upperGeneric,     lowerGeneric,      findGeneric,
};

/* Copies and byte fills go to the C library's block routines, which pick
 * their own vector width. */
constexpr Forms sse2Forms = {
    strLenSse2,    strTLenSse2,    memCpyBlock,     memSetBlock,
    memTSetSse2,   memChrSse2,     memNotChrSse2,   memTChrSse2,
    memTNotChrSse2, upperSse2,     lowerSse2,       findSse2,
};

constexpr Forms avx2Forms = {
    strLenAvx2,    strTLenAvx2,    memCpyBlock,     memSetBlock,
    memTSetAvx2,   memChrAvx2,     memNotChrAvx2,   memTChrAvx2,
    memTNotChrAvx2, upperAvx2,     lowerAvx2,       findAvx2,
};

Level chooseLevel()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Level::Avx2 : Level::Sse2;
}

} // namespace

const Forms &formsFor(Level level)
{
    switch (level) {
    case Level::Avx2:
        return avx2Forms;
    case Level::Sse2:
        return sse2Forms;
    case Level::Generic:
        break;
    }
    return genericForms;
}

bool levelSupported(Level level)
{
    if (level != Level::Avx2)
        return true;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

Level processLevel()
{
    static const Level level = chooseLevel();
    return level;
}

const Forms &forms()
{
    static const Forms &chosen = formsFor(processLevel());
    return chosen;
}

} // namespace gvtext
