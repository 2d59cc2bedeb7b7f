/* The reader compiled with assertions on. */
#undef NDEBUG
#include "../tvo_propload.cpp"
