/* Text helpers of the bus library: trimming, splitting, key replacement, URL and regular
 * expression matching. All work in caller-owned buffers and keep no state.
 * "Graphic" means printable and not white space: bytes 0x21 to 0x7E in the POSIX locale. */
#ifndef RBUS_STRFNXS_H
#define RBUS_STRFNXS_H

#include <regex.h>

/* Writes a terminator after the last graphic character and returns the first graphic one;
 * an all-blank text gives an empty text. */
char *rbus_trim(char *str);

/* The same over `in_len` bytes, without writing: returns the first graphic character and
 * sets *out_len to the length up to and including the last one (0 when there is none). */
const char *rbus_trim_2(const char *str, int in_len, int *out_len);

/* Every white-space character becomes "."; returns p. */
char *rbus_replace_spaces_with_dots(char *p);

/* Parses the decimal number in `len` characters from `offset` (-1: to the end) into *pval.
 * False for an empty text, a text shorter than offset + len, or characters that are not a
 * decimal number. */
bool rbus_atoi_substr(const char *str, int *pval, int offset, int len);

/* Splits `line` in place at any character of `seps` (a run counts as one; no empty fields),
 * trims each field and stores at most `num_fields` of them. Returns how many. */
int rbus_get_fields(char *line, const char *seps, char **fields, int num_fields);

/* "n1=v1,n2=v2": pieces at "," (empty ones skipped), each split at "=" into a trimmed name
 * and value; pieces without both are skipped. At most `max_names` pairs; returns how many. */
int rbus_get_name_value_tuples(char *input, char **names, char **values, int max_names);

/* `seps` is one separator text. Number of separators plus 1 when text follows the last one.
 * When max_field_len is given it is raised to the longest field's length. */
int rbus_get_num_fields(const char *str, const char *seps, int *max_field_len);

/* Fields are maximal runs of characters not in `seps`: start of field `field_num` (from 0)
 * with its length in *field_len; null for an empty text or fewer fields. */
const char *rbus_get_field(const char *str, const char *seps, int field_num, int *field_len);

/* Template match: "*" stands for one path component (up to "/", "?" or the end); a query
 * after "?" is ignored. */
bool rbus_match_url(const char *url_template, const char *url);

/* First occurrence in `input` of the first key (in key order) that occurs; null if none. */
const char *rbus_any_keys_present(const char *input, const char *const *keys, int num_keys);

/* Copies input to output with every occurrence of `key` replaced by `value` (inserted text is
 * not scanned again). Returns output, or null when the result and its terminator do not fit
 * in output_len. */
char *rbus_str_replace(const char *input, const char *key, const char *value, char *output, int output_len);

/* rbus_str_replace for each key in order, each on the previous result. Null when a
 * replacement does not fit or num_keys is 0. */
char *rbus_str_replace_keys(const char *input, const char *const *keys, const char *const *values, int num_keys,
                            char *output, int output_len);

/* POSIX basic regular expression without sub-match reporting; null when it does not compile. */
regex_t *rbus_compile_regex(const char *regex_str);
bool rbus_regex_match(const char *subject_str, const regex_t *compiled_regex);
void rbus_free_compiled_regex(regex_t *compiled_regex);

#endif
