/* Logging of the bus programs: log4c categories "com.telvo.rova.rovabus.<suffix>" and
 * rbus_log, which puts the program tag ("<fifo_dr> ", "<cfs> ", "<satcomm_dr> ") in front
 * of every message. */
#ifndef RBUS_LOG_H
#define RBUS_LOG_H

#include <log4c.h>

/* The categories, in the order rbus_log_init gets them: X(variable suffix, category suffix). */
#define RBUS_LOG_CATEGORIES(X)                                                 \
    X(default, "default")                                                      \
    X(ipcomm_du, "ipcomm_du")                                                  \
    X(ipcomm_dr, "ipcomm_dr")                                                  \
    X(ipcomm_bcs, "ipcomm_bcs")                                                \
    X(ipcomm_bcr, "ipcomm_bcr")                                                \
    X(logger_du, "logger_du")                                                  \
    X(ipcomm_socket_sender, "ipcomm_socket_sender")                            \
    X(ipcomm_socket_listener, "ipcomm_socket_listener")                        \
    X(ipcomm_socket_msgqueue, "ipcomm_socket_msgqueue")                        \
    X(fscomm_du, "fscomm_du")                                                  \
    X(priority_element, "priority_element")                                    \
    X(fscomm, "fscomm")                                                        \
    X(ipcomm, "ipcomm")                                                        \
    X(db, "db")                                                                \
    X(dispatch, "dispatch")                                                    \
    X(dr, "dr")                                                                \
    X(du, "du")                                                                \
    X(group, "group")                                                          \
    X(packet, "packet")                                                        \
    X(signal_handler, "signal_handler")                                        \
    X(timer, "timer")                                                          \
    X(uri_handlers, "uri_handlers")                                            \
    X(utils, "utils")                                                          \
    X(rateshaper, "rateshaper")                                                \
    X(urih, "urih")                                                            \
    X(perfmeter, "perfmeter")                                                  \
    X(asisender, "asisender")                                                  \
    X(dvbsreceiver, "dvbsreceiver")                                            \
    X(satcomm_du, "satcomm_du")                                                \
    X(satcomm_dr, "satcomm_dr")                                                \
    X(satcomm, "satcomm")                                                      \
    X(qncintf, "qncintf")                                                      \
    X(fw, "fw")                                                                \
    X(qncis, "qncis")                                                          \
    X(mhttpdw, "mhttpdw")                                                      \
    X(qncrsws, "qncrsws")                                                      \
    X(acc, "acc")                                                              \
    X(edfq, "edfq")                                                            \
    X(ducmds, "ducmds")                                                        \
    X(cfs, "cfs")                                                              \
    X(phar, "phar")                                                            \
    X(prdexec, "prdexec")                                                      \
    X(adpq, "adpq")                                                            \
    X(commdrv, "commdrv")                                                      \
    X(txlc, "txlc")                                                            \
    X(gsdsh, "gsdsh")                                                          \
    X(du_sessions, "du.sessions")                                              \
    X(fifo_dr, "fifo_dr")                                                      \
    X(ip_to_fifo_bridge_dr, "ip_to_fifo_bridge_dr")                            \
    X(sat_to_fifo_bridge_dr, "sat_to_fifo_bridge_dr")                          \
    X(cfs_main, "cfs_main")

#define RBUS_LOG_CATEGORY_PREFIX "com.telvo.rova.rovabus."

/* One program-wide handle per category (g_rbus_log_cat_fifo_dr, g_rbus_log_cat_du_sessions,
 * ...). They are null until rbus_log_init and again after rbus_log_uninit; rbus_log on a null
 * handle does nothing. */
#define RBUS_LOG_DECLARE_CAT(var, suffix) extern log4c_category_t *g_rbus_log_cat_##var;
RBUS_LOG_CATEGORIES(RBUS_LOG_DECLARE_CAT)
#undef RBUS_LOG_DECLARE_CAT

enum {
#define RBUS_LOG_ENUM_CAT(var, suffix) RBUS_LOG_CAT_ID_##var,
    RBUS_LOG_CATEGORIES(RBUS_LOG_ENUM_CAT)
#undef RBUS_LOG_ENUM_CAT
    RBUS_LOG_NUM_CATEGORIES
};

/* Full category names and handle addresses, in creation order. */
extern const char *const g_rbus_log_category_names[RBUS_LOG_NUM_CATEGORIES];
extern log4c_category_t **const g_rbus_log_category_handles[RBUS_LOG_NUM_CATEGORIES];

/* Keeps the program tag, registers the system's log layouts, starts log4c and gets the
 * categories. A log4c that cannot start prints "log4c_init() failed" on standard output and
 * ends the process with status 1. Returns the last category handle. */
log4c_category_t *rbus_log_init(const char *exec_name);

/* Logs one message: nothing at all (no formatting) when `priority` is above the category's
 * chained priority; else the program tag followed by the formatted text. */
void rbus_log(const log4c_category_t *category, int priority, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Shuts log4c down ("log4c_fini() failed" on standard output when it cannot) and clears the
 * category handles. */
void rbus_log_uninit(void);

/* Called once the bus database is open; nothing to do. */
void rbus_log_rehash(void);

/* The program tag in force ("" before rbus_log_init). */
const char *rbus_log_exec_name(void);

#endif
