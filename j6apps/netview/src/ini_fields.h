/* Field splitting of the INI tools: the bus library's splitter with a trim of white space only
 * (the bus library's rbus_trim also drops other non-printing bytes, UTF-8 ones among them, which
 * an INI value may carry). */
#ifndef NETVIEW_INI_FIELDS_H
#define NETVIEW_INI_FIELDS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Trims white space on both sides in place; the first kept character (an empty text when all
 * blank). */
char *ini_trim_ws(char *text);
/* Splits the text in place at any separator (runs count as one, empty fields skipped), trims each
 * field with ini_trim_ws and stores at most max field pointers; their number. */
int ini_get_fields(char *line, const char *separators, char **fields, int max);

#ifdef __cplusplus
}
#endif

#endif
