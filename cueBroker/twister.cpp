#include "twister.h"

#include <stdlib.h>

#include "hash_set.h"
#include "telvo_time.h"

namespace {

const uint32_t N = 624;
const uint32_t M = 397;
const uint32_t MATRIX_A = 0x9908b0dfu;
const uint32_t UPPER_MASK = 0x80000000u;
const uint32_t LOWER_MASK = 0x7fffffffu;
const uint32_t NEVER_SEEDED = N + 1;

struct TwisterState {
    uint32_t words[N];
    uint32_t index;
};

TwisterState bank[MERSENNE_TWISTER_STATES];
bool bankMarked;  /* static storage starts at 0: mark the states before the first use */
uint32_t firstCallFlag = 0x811c9dc5u;

void markAll()
{
    for (auto &s : bank)
        s.index = NEVER_SEEDED;
    bankMarked = true;
}

void regenerate(TwisterState &s)
{
    static const uint32_t mag01[2] = {0, MATRIX_A};
    uint32_t k = 0, y;
    for (; k < N - M; k++) {
        y = (s.words[k] & UPPER_MASK) | (s.words[k + 1] & LOWER_MASK);
        s.words[k] = s.words[k + M] ^ (y >> 1) ^ mag01[y & 1];
    }
    for (; k < N - 1; k++) {
        y = (s.words[k] & UPPER_MASK) | (s.words[k + 1] & LOWER_MASK);
        s.words[k] = s.words[k + M - N] ^ (y >> 1) ^ mag01[y & 1];
    }
    y = (s.words[N - 1] & UPPER_MASK) | (s.words[0] & LOWER_MASK);
    s.words[N - 1] = s.words[M - 1] ^ (y >> 1) ^ mag01[y & 1];
    s.index = 0;
}

} // namespace

void initializeMersenneTwister(void) { markAll(); }

void seedMersenneTwister(uint32_t index, uint32_t seed)
{
    if (!bankMarked)
        markAll();
    TwisterState &s = bank[index % MERSENNE_TWISTER_STATES];
    s.words[0] = seed;
    for (uint32_t i = 1; i < N; i++)
        s.words[i] = 69069u * s.words[i - 1];
    s.index = N;
}

uint32_t generateNextMersenneTwisterNumber(uint32_t index)
{
    if (!bankMarked)
        markAll();
    index %= MERSENNE_TWISTER_STATES;
    TwisterState &s = bank[index];
    if (s.index == NEVER_SEEDED)
        seedMersenneTwister(index, index == 0 ? 4357u : generateNextMersenneTwisterNumber(0));
    if (s.index >= N)
        regenerate(s);
    uint32_t y = s.words[s.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

uint32_t generateNextRandomNumber(uint32_t index)
{
    if (firstCallFlag == 0x811c9dc5u) {
        firstCallFlag = 0;
        initializeMersenneTwister();
        TelvoTime now = readTelvoRealTimeClock();
        srand(fnvHash32(&now, sizeof now));
        seedMersenneTwister(0, (uint32_t)rand());
        srand(generateNextMersenneTwisterNumber(0));
        seedMersenneTwister(0, (uint32_t)rand());
    }
    return generateNextMersenneTwisterNumber(index);
}

uint32_t telvoRandom(void) { return generateNextRandomNumber(0); }

uint32_t telvoRandomByIndex(uint32_t index)
{
    index %= MERSENNE_TWISTER_STATES;
    return generateNextRandomNumber(index == 0 ? 1 : index);
}
