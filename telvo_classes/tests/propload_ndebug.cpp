/* The reader compiled with assertions off. */
#ifndef NDEBUG
#define NDEBUG 1
#endif
#include "../tvo_propload.cpp"
