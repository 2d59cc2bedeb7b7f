#include "xdc_system.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" int System_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

extern "C" void System_abort(const char *text)
{
    fflush(stdout);
    fputs(text, stderr);
    fflush(stderr);
    abort();
}
