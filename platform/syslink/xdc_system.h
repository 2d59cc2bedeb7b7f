/* The runtime's System module as the host programs use it: formatted output to standard output,
 * and abort with a text. Written for this system; the board's own headers take its place there. */
#ifndef TVO_XDC_SYSTEM_H
#define TVO_XDC_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

int System_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Writes the text to standard error as it stands and ends the process with abort(). */
void System_abort(const char *text) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
