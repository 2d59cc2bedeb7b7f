#include "utils/rbus_assert.h"

#include <cstdio>
#include <cstdlib>

void rbus_assert_fail(const char *text, const char *file, int line, const char *function)
{
    fflush(stdout);
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, text);
    fflush(stderr);
    abort();
}
