#include "utils/rbus_log.h"

#include "tvo_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define RBUS_LOG_DEFINE_CAT(var, suffix) log4c_category_t *g_rbus_log_cat_##var = nullptr;
RBUS_LOG_CATEGORIES(RBUS_LOG_DEFINE_CAT)
#undef RBUS_LOG_DEFINE_CAT

const char *const g_rbus_log_category_names[RBUS_LOG_NUM_CATEGORIES] = {
#define RBUS_LOG_NAME_CAT(var, suffix) RBUS_LOG_CATEGORY_PREFIX suffix,
    RBUS_LOG_CATEGORIES(RBUS_LOG_NAME_CAT)
#undef RBUS_LOG_NAME_CAT
};

log4c_category_t **const g_rbus_log_category_handles[RBUS_LOG_NUM_CATEGORIES] = {
#define RBUS_LOG_HANDLE_CAT(var, suffix) &g_rbus_log_cat_##var,
    RBUS_LOG_CATEGORIES(RBUS_LOG_HANDLE_CAT)
#undef RBUS_LOG_HANDLE_CAT
};

static_assert(RBUS_LOG_NUM_CATEGORIES == 51, "the bus library has 51 log categories");

namespace {
/* The tag as given, and the same with "%" doubled so that it can lead a format. */
std::string g_exec_name;
std::string g_exec_name_fmt;

/* Every message carries the same location record: the call site is not part of the line. */
const log4c_location_info_t g_rbus_log_location = {"rbus_log", 0, "rbus_log", nullptr};
} // namespace

log4c_category_t *rbus_log_init(const char *exec_name)
{
    g_exec_name = exec_name ? exec_name : "";
    g_exec_name_fmt.clear();
    for (char c : g_exec_name) {
        g_exec_name_fmt += c;
        if (c == '%')
            g_exec_name_fmt += '%';
    }
    if (tvo_log_init() != 0) {
        printf("log4c_init() failed\n");
        fflush(stdout);
        exit(1);
    }
    log4c_category_t *last = nullptr;
    for (int i = 0; i < RBUS_LOG_NUM_CATEGORIES; i++) {
        last = tvo_log_category(g_rbus_log_category_names[i]);
        *g_rbus_log_category_handles[i] = last;
    }
    return last;
}

void rbus_log(const log4c_category_t *category, int priority, const char *format, ...)
{
    if (!category || !format || !log4c_category_is_priority_enabled(category, priority))
        return;
    size_t tag_len = g_exec_name_fmt.size();
    size_t fmt_len = strlen(format);
    char small[512];
    std::string large;
    char *full = small;
    if (tag_len + fmt_len + 1 > sizeof small) {
        large.resize(tag_len + fmt_len + 1);
        full = &large[0];
    }
    memcpy(full, g_exec_name_fmt.data(), tag_len);
    memcpy(full + tag_len, format, fmt_len + 1);

    va_list args;
    va_start(args, format);
    __log4c_category_vlog(category, &g_rbus_log_location, priority, full, args);
    va_end(args);
}

void rbus_log_uninit(void)
{
    /* log4c frees its categories: the handles must not outlive it. */
    for (int i = 0; i < RBUS_LOG_NUM_CATEGORIES; i++)
        *g_rbus_log_category_handles[i] = nullptr;
    if (log4c_fini() != 0) {
        printf("log4c_fini() failed\n");
        fflush(stdout);
    }
}

void rbus_log_rehash(void) {}

const char *rbus_log_exec_name(void)
{
    return g_exec_name.c_str();
}
