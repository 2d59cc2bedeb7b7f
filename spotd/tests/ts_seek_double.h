/* Test double of the TS file seek: answers from a table (by file path, else a default answer),
 * records every call, and can hold a seek until the test lets it go (to hold the policy
 * manager's thread at a known point). */
#ifndef TS_SEEK_DOUBLE_H
#define TS_SEEK_DOUBLE_H

#include "spotd_ts_seek.h"

#include <cstdint>
#include <string>
#include <vector>

namespace seekdouble {

struct Answer {
    int rc = 0;
    uint64_t byte_offset = 0;
    int32_t start_time_code_ms = 0;
};

/* Forgets the calls and the table, lets held seeks go; the default answer becomes `def`. */
void Reset(const Answer &def = Answer());
/* The answer for seeks of `path`. */
void SetAnswer(const std::string &path, const Answer &a);
/* The requests seen so far, in order. */
std::vector<spotd_ts_seek_params_t> Calls();
/* Waits up to 5 s until `n` seeks have been asked for. */
bool WaitForCalls(size_t n);
/* While held, a seek records its call and then waits until Release(). */
void Hold();
void Release();

} // namespace seekdouble

#endif
