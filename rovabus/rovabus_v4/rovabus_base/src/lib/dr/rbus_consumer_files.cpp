#include "dr/rbus_consumer_files.h"

#include "utils/rbus_strfnxs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The id an entry name stands for: its leading decimal digits, 0 when there are none (or
 * the number does not fit 32 bits). */
uint32_t id_of_name(const char *name)
{
    uint64_t v = 0;
    const char *p = name;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > 0xFFFFFFFFull)
            return 0;
        p++;
    }
    return (uint32_t)v;
}

int create_empty_file(const char *folder, uint32_t id)
{
    if (!folder)
        return 0;
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%u", folder, id) >= (int)sizeof path)
        return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

/* An entry left behind would keep an old id in force, so one that cannot be removed fails
 * the whole call as a folder that does not open does (0); one already gone counts as removed. */
int remove_all_entries(const char *folder)
{
    DIR *dir = folder ? opendir(folder) : nullptr;
    if (!dir)
        return 0;
    int seen = 0;
    bool failed = false;
    while (struct dirent *e = readdir(dir)) {
        seen++;
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT)
            failed = true;
    }
    closedir(dir);
    return failed ? 0 : seen;
}

/* The rest of a URI appended to a mapped folder must name something inside that folder. */
bool remainder_is_safe(const char *rest)
{
    const char *comp = rest;
    for (const char *p = rest;; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '/' || c == '\0') {
            size_t len = (size_t)(p - comp);
            if ((len == 1 && comp[0] == '.') || (len == 2 && comp[0] == '.' && comp[1] == '.'))
                return false;
            if (c == '\0')
                return true;
            comp = p + 1;
            continue;
        }
        if (c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
}

} // namespace

int rbus_get_bid(const char *folder, char **bid)
{
    if (bid)
        *bid = nullptr;
    DIR *dir = folder ? opendir(folder) : nullptr;
    if (!dir)
        return 0;
    int found = 0;
    while (struct dirent *e = readdir(dir)) {
        if (id_of_name(e->d_name) == 0)
            continue;
        if (bid)
            *bid = strdup(e->d_name);
        found = 1;
        break;
    }
    closedir(dir);
    return found;
}

int rbus_set_bid(const char *folder, uint32_t id)
{
    return create_empty_file(folder, id);
}

int rbus_add_gid(const char *folder, uint32_t id)
{
    return create_empty_file(folder, id);
}

int rbus_get_gids(const char *folder, uint32_t *gids, uint32_t num_gids)
{
    DIR *dir = folder ? opendir(folder) : nullptr;
    if (!dir)
        return 0;
    uint32_t count = 0;
    while (struct dirent *e = readdir(dir)) {
        uint32_t id = id_of_name(e->d_name);
        if (id == 0)
            continue;
        if (gids) {
            if (count >= num_gids)
                break;
            gids[count] = id;
        }
        count++;
    }
    closedir(dir);
    return (int)count;
}

int rbus_remove_gid(const char *folder, uint32_t id)
{
    if (!folder)
        return 0;
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%u", folder, id) >= (int)sizeof path)
        return 0;
    return unlink(path) == 0 ? 1 : 0;
}

int rbus_remove_all_gids(const char *folder)
{
    return remove_all_entries(folder);
}

int rbus_delete_bid(const char *folder)
{
    return remove_all_entries(folder);
}

int rbus_get_uuid(const char *path, char **uuid)
{
    *uuid = nullptr;
    FILE *fp = path ? fopen(path, "re") : nullptr;
    if (!fp)
        return 0;
    struct stat st;
    size_t cap = (fstat(fileno(fp), &st) == 0 && st.st_size > 0) ? (size_t)st.st_size + 1 : 1;
    char *word = (char *)calloc(cap, 1);
    size_t len = 0;
    int c;
    while ((c = fgetc(fp)) != EOF && isspace(c))
        ;
    while (c != EOF && !isspace(c) && len + 1 < cap) {
        word[len++] = (char)c;
        c = fgetc(fp);
    }
    fclose(fp);
    if (len == 0) {
        free(word);
        return 0;
    }
    *uuid = word;
    return 1;
}

bool rbus_is_qnc_bid(uint32_t bid)
{
    return bid == 1;
}

char *my_dirname(char *path)
{
    if (!path)
        return nullptr;
    char *slash = strrchr(path, '/');
    if (!slash)
        return nullptr;
    slash[1] = '\0';
    return path;
}

t_rbus_map_result rbus_map_uri_path(const char *input, size_t uri_len, const char *mapping_file, char *out,
                                    size_t out_len, size_t *base_len)
{
    if (base_len)
        *base_len = 0;
    if (!input || !out || out_len == 0)
        return RBUS_MAP_NONE;
    if (strlen(input) != uri_len)
        return RBUS_MAP_UNSAFE;
    const char *last_slash = strrchr(input, '/');
    if (!last_slash)
        return RBUS_MAP_NONE;
    size_t folder_len = (size_t)(last_slash - input) + 1;

    FILE *fp = mapping_file ? fopen(mapping_file, "re") : nullptr;
    if (!fp)
        return RBUS_MAP_NONE;

    std::string best_target;
    size_t best_prefix = 0;
    bool have_best = false;
    char line[512];
    while (fgets(line, sizeof line, fp)) {
        char *fields[2];
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '#')
            continue;
        if (rbus_get_fields(line, ",", fields, 2) < 2)
            continue;
        const char *uri_path = fields[0];
        const char *target = fields[1];
        size_t ulen = strlen(uri_path);
        if (ulen == 0)
            continue;
        if (uri_path[ulen - 1] != '/') {
            if (strcmp(uri_path, input) == 0) {
                fclose(fp);
                size_t tlen = strlen(target);
                if (tlen + 1 > out_len)
                    return RBUS_MAP_NONE;
                memcpy(out, target, tlen + 1);
                if (base_len) {
                    const char *s = strrchr(out, '/');
                    *base_len = s ? (size_t)(s - out) + 1 : 0;
                }
                return RBUS_MAP_OK;
            }
            continue;
        }
        if (ulen > folder_len || strncmp(uri_path, input, ulen) != 0)
            continue;
        const char *tslash = strrchr(target, '/');
        if (!tslash)
            continue;
        if (!have_best || ulen > best_prefix) {
            best_target.assign(target, (size_t)(tslash - target) + 1);
            best_prefix = ulen;
            have_best = true;
        }
    }
    fclose(fp);
    if (!have_best)
        return RBUS_MAP_NONE;
    const char *rest = input + best_prefix;
    if (!remainder_is_safe(rest))
        return RBUS_MAP_UNSAFE;
    if (best_target.size() + strlen(rest) + 1 > out_len)
        return RBUS_MAP_NONE;
    snprintf(out, out_len, "%s%s", best_target.c_str(), rest);
    if (base_len)
        *base_len = best_target.size();
    return RBUS_MAP_OK;
}

char *rbus_get_mapped_path(const char *input_uri_path, const char *mapping_file, char *mapped_uri_path,
                           int mapped_uri_path_len)
{
    if (!input_uri_path || mapped_uri_path_len <= 0)
        return nullptr;
    if (rbus_map_uri_path(input_uri_path, strlen(input_uri_path), mapping_file, mapped_uri_path,
                          (size_t)mapped_uri_path_len, nullptr) != RBUS_MAP_OK)
        return nullptr;
    return mapped_uri_path;
}
