#include "utils/rbus_strfnxs.h"

#include "utils/rbus_assert.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* Printable and not white space, whatever the process's locale. */
inline bool is_graphic(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7e;
}

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

char *rbus_trim(char *str)
{
    if (!str)
        return nullptr;
    while (*str && !is_graphic(*str))
        str++;
    char *end = str + strlen(str);
    while (end > str && !is_graphic(end[-1]))
        end--;
    *end = '\0';
    return str;
}

const char *rbus_trim_2(const char *str, int in_len, int *out_len)
{
    int first = 0;
    while (first < in_len && !is_graphic(str[first]))
        first++;
    int last = in_len;
    while (last > first && !is_graphic(str[last - 1]))
        last--;
    if (out_len)
        *out_len = last - first;
    return str + first;
}

char *rbus_replace_spaces_with_dots(char *p)
{
    if (!p)
        return nullptr;
    for (char *c = p; *c; c++)
        if (is_space(*c))
            *c = '.';
    return p;
}

bool rbus_atoi_substr(const char *str, int *pval, int offset, int len)
{
    if (!str || !pval || offset < 0 || len < -1)
        return false;
    size_t total = strlen(str);
    if (total == 0 || total < static_cast<size_t>(offset))
        return false;
    size_t n = len == -1 ? total - offset : static_cast<size_t>(len);
    if (static_cast<size_t>(offset) + n > total || n == 0)
        return false;
    std::string part(str + offset, n);
    const char *p = part.c_str();
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *pval = static_cast<int>(v);
    return true;
}

int rbus_get_fields(char *line, const char *seps, char **fields, int num_fields)
{
    if (!line || !seps || !fields || num_fields <= 0)
        return 0;
    int count = 0;
    char *save = nullptr;
    for (char *tok = strtok_r(line, seps, &save); tok && count < num_fields; tok = strtok_r(nullptr, seps, &save))
        fields[count++] = rbus_trim(tok);
    return count;
}

int rbus_get_name_value_tuples(char *input, char **names, char **values, int max_names)
{
    if (!input || !names || !values || max_names <= 0)
        return 0;
    int count = 0;
    char *save = nullptr;
    for (char *piece = strtok_r(input, ",", &save); piece && count < max_names;
         piece = strtok_r(nullptr, ",", &save)) {
        char *save2 = nullptr;
        char *name = strtok_r(piece, "=", &save2);
        char *value = name ? strtok_r(nullptr, "=", &save2) : nullptr;
        if (!name || !value)
            continue;
        names[count] = rbus_trim(name);
        values[count] = rbus_trim(value);
        count++;
    }
    return count;
}

int rbus_get_num_fields(const char *str, const char *seps, int *max_field_len)
{
    if (!str || !seps)
        return 0;
    size_t seplen = strlen(seps);
    auto note = [max_field_len](size_t len) {
        if (max_field_len && static_cast<int>(len) > *max_field_len)
            *max_field_len = static_cast<int>(len);
    };
    int count = 0;
    const char *p = str;
    if (seplen > 0) {
        for (const char *q = strstr(p, seps); q; q = strstr(p, seps)) {
            note(static_cast<size_t>(q - p));
            count++;
            p = q + seplen;
        }
    }
    if (*p) {
        note(strlen(p));
        count++;
    }
    return count;
}

const char *rbus_get_field(const char *str, const char *seps, int field_num, int *field_len)
{
    if (!str || !*str || !seps || field_num < 0)
        return nullptr;
    const char *p = str;
    for (int i = 0;; i++) {
        p += strspn(p, seps);
        if (!*p)
            return nullptr;
        size_t len = strcspn(p, seps);
        if (i == field_num) {
            if (field_len)
                *field_len = static_cast<int>(len);
            return p;
        }
        p += len;
    }
}

bool rbus_match_url(const char *url_template, const char *url)
{
    if (!url_template || !url)
        return false;
    const char *t = url_template;
    const char *u = url;
    while (*t) {
        if (*t == '*') {
            while (*u && *u != '/' && *u != '?')
                u++;
            if (*u == '/') {
                t++;
                continue;
            }
            /* "?" or the end of the URL: only a final "*" matches */
            return t[1] == '\0';
        }
        if (*t != *u)
            return false;
        t++;
        u++;
    }
    return *u == '\0' || *u == '?';
}

const char *rbus_any_keys_present(const char *input, const char *const *keys, int num_keys)
{
    if (!input || !keys || num_keys <= 0)
        return nullptr;
    for (int i = 0; i < num_keys; i++) {
        if (!keys[i])
            continue;
        if (const char *hit = strstr(input, keys[i]))
            return hit;
    }
    return nullptr;
}

char *rbus_str_replace(const char *input, const char *key, const char *value, char *output, int output_len)
{
    RBUS_ASSERT(input);
    RBUS_ASSERT(key);
    RBUS_ASSERT_MSG(*key, "*key");
    RBUS_ASSERT(output);
    if (!value)
        value = "";
    size_t klen = strlen(key);
    std::string result;
    const char *p = input;
    for (const char *q = strstr(p, key); q; q = strstr(p, key)) {
        result.append(p, q - p);
        result += value;
        p = q + klen;
    }
    result += p;
    if (output_len <= 0 || result.size() + 1 > static_cast<size_t>(output_len))
        return nullptr;
    memcpy(output, result.c_str(), result.size() + 1);
    return output;
}

char *rbus_str_replace_keys(const char *input, const char *const *keys, const char *const *values, int num_keys,
                            char *output, int output_len)
{
    RBUS_ASSERT(input);
    RBUS_ASSERT_MSG(output_len > 0 && strlen(input) < static_cast<size_t>(output_len), "strlen(input) < output_len");
    if (num_keys <= 0 || !keys || !values)
        return nullptr;
    std::string current(input);
    for (int i = 0; i < num_keys; i++) {
        if (!rbus_str_replace(current.c_str(), keys[i], values[i], output, output_len))
            return nullptr;
        current = output;
    }
    return output;
}

regex_t *rbus_compile_regex(const char *regex_str)
{
    if (!regex_str)
        return nullptr;
    regex_t *re = static_cast<regex_t *>(malloc(sizeof(regex_t)));
    if (!re)
        return nullptr;
    if (regcomp(re, regex_str, REG_NOSUB) != 0) {
        free(re);
        return nullptr;
    }
    return re;
}

bool rbus_regex_match(const char *subject_str, const regex_t *compiled_regex)
{
    if (!subject_str || !compiled_regex)
        return false;
    return regexec(compiled_regex, subject_str, 0, nullptr, 0) == 0;
}

void rbus_free_compiled_regex(regex_t *compiled_regex)
{
    if (!compiled_regex)
        return;
    regfree(compiled_regex);
    free(compiled_regex);
}
