#include "ini_fields.h"

#include <ctype.h>
#include <string.h>

extern "C" char *ini_trim_ws(char *text)
{
    while (*text && isspace((unsigned char)*text))
        text++;
    char *end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1]))
        end--;
    *end = '\0';
    return text;
}

extern "C" int ini_get_fields(char *line, const char *separators, char **fields, int max)
{
    int n = 0;
    char *p = line;
    while (p && *p && n < max) {
        p += strspn(p, separators);
        if (!*p)
            break;
        char *end = p + strcspn(p, separators);
        char *next = *end ? end + 1 : end;
        *end = '\0';
        char *f = ini_trim_ws(p);
        if (*f)
            fields[n++] = f;
        p = next;
    }
    return n;
}
