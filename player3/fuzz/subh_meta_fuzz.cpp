/* Arbitrary subtitle meta files through their reader. Besides the sanitizers' findings, no more
 * entries may come out than the count allows or than the file has lines after the first. */
#include "spotd_subh.h"
#include "tvo_fuzz_log.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tvo_fuzz_discard_logs(SUBH_LOG_CATEGORY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> copy(data, data + size);
    FILE *f = fmemopen(copy.data(), size, "r");
    if (!f)
        return 0;
    std::vector<subh_entry_t> entries;
    bool ok = subh_read_meta(f, &entries);
    fclose(f);
    if (!ok)
        __builtin_trap();
    size_t lines = 0;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    long long count = strtoll(std::string(copy.begin(), copy.end()).c_str(), nullptr, 10);
    if (entries.size() > lines || (long long)entries.size() > (count > 0 ? count : 0))
        __builtin_trap();
    return 0;
}
