/* printk of the kernel-API layer: every line goes to a ring the tests read
 * (kapi_dmesg_*), with its "<N>" level; lines at or below the level in TVO_KAPI_CONSOLE
 * (0-7, unset: none) are echoed to standard error as a console would show them. */
#ifndef KAPI_PRINTK_H
#define KAPI_PRINTK_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

/* Level of a line printed without "<N>". */
#define KAPI_DEFAULT_MESSAGE_LOGLEVEL 4

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char *fmt, va_list args);

/* Prints "WARNING: <file>:<line> <text>" at level 4 and returns cond (for WARN_ON). */
int kapi_warn(int cond, const char *file, int line, const char *text);
/* A broken kernel invariant: logged at level 0, then the process aborts. */
void kapi_bug(const char *file, int line) __attribute__((noreturn));

KAPI_END_DECLS

#endif
