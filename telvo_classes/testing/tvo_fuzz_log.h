/* Fuzz targets: a category's lines are formatted as usual, then dropped, so that the lines
 * about bad input do not flood the run (formatting stays under the sanitizers' eyes). */
#ifndef TVO_FUZZ_LOG_H
#define TVO_FUZZ_LOG_H

#include <log4c.h>

inline int tvo_fuzz_discard_event(log4c_appender_t *, const log4c_logging_event_t *) { return 0; }

inline void tvo_fuzz_discard_logs(const char *category)
{
    log4c_init();
    static const log4c_appender_type_t kDiscard = {"tvo_fuzz_discard", nullptr, tvo_fuzz_discard_event, nullptr};
    log4c_appender_t *app = log4c_appender_get("tvo_fuzz_discard");
    log4c_appender_set_type(app, &kDiscard);
    log4c_category_t *cat = log4c_category_get(category);
    log4c_category_set_appender(cat, app);
    log4c_category_set_additivity(cat, 0);
    log4c_category_set_priority(cat, LOG4C_PRIORITY_TRACE);
}

#endif
