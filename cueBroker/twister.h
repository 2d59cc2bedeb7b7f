/* The random numbers of the program: a bank of 64 MT19937 generators. Single thread. */
#ifndef CUEBROKER_TWISTER_H
#define CUEBROKER_TWISTER_H

#include <stdint.h>

#define TELVO_RANDOM_MAX 0xffffffffu
#define MERSENNE_TWISTER_STATES 64u

void initializeMersenneTwister(void);
void seedMersenneTwister(uint32_t index, uint32_t seed);
uint32_t generateNextMersenneTwisterNumber(uint32_t index);
/* The first call of the program seeds the bank from the clock. */
uint32_t generateNextRandomNumber(uint32_t index);
uint32_t telvoRandom(void);
/* State (index mod 64), state 0 replaced by state 1. */
uint32_t telvoRandomByIndex(uint32_t index);

#endif
