/* Logging of the ad-insertion programs: log4c with the system's own layouts
 * "telvo" and "telvo_r" (",%s, %s, %s\n": priority, category, message). */
#ifndef TVO_LOG_H
#define TVO_LOG_H

#include <log4c.h>

/* Registers "telvo" and "telvo_r" with log4c; harmless to call more than once.
 * Must run before log4c reads its configuration. */
void tvo_log_register_layouts(void);

/* Registers the layouts, then starts log4c (which reads log4crc).
 * Returns log4c_init's result: 0 on success. */
int tvo_log_init(void);

const char *telvo_format(const log4c_layout_t *layout, const log4c_logging_event_t *event);
const char *telvo_r_format(const log4c_layout_t *layout, log4c_logging_event_t *event);

extern const log4c_layout_type_t log4c_layout_type_telvo;
extern const log4c_layout_type_t log4c_layout_type_telvo_r;

/* log4c_category_get for any thread: log4c's own lookup may insert into its category table,
 * which is not safe against other threads looking up at the same time. */
log4c_category_t *tvo_log_category(const char *name);

/* Logs through a category looked up once per call site (the first thread to get there looks
 * it up; the others wait for it). */
#define TVO_LOG(catname, prio, ...)                                                \
    do {                                                                           \
        static log4c_category_t *const tvo_log_cat_ = tvo_log_category(catname);  \
        if (log4c_category_is_priority_enabled(tvo_log_cat_, prio))                \
            log4c_category_log(tvo_log_cat_, prio, __VA_ARGS__);                   \
    } while (0)

#endif
