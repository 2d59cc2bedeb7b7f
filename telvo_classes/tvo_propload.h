/* Property-file reader of every program: key = value lines, comments, continuations and
 * escaped separators. The reader knows no keys; a visitor gets each key and value in order. */
#ifndef TVO_PROPLOAD_H
#define TVO_PROPLOAD_H

typedef int (*tvo_prop_visitor)(void *context, const char *key, const char *value);

/* Reads the file at `path` (used as given: callers resolve fixed paths with tvo::path).
 * The visitor's result steers the reader: > 0 go on, 0 stop and return 0, < 0 failure.
 * Returns 0 at the end of the file or when the visitor stopped; on any error it reports
 * the error on standard output and ends the process. */
int processProperties(const char *path, void *context, tvo_prop_visitor visitor);

/* The variant linked into cueBroker: the same grammar, limits and texts, but each error is
 * logged at priority 300 on "com.telvo.rova.assert.utils.PropertiesLoader" and reading stops
 * (a line failing a NUL check is skipped). Returns 0 at the end or on a stop by the visitor,
 * -1 after an error. */
int processPropertiesLogged(const char *path, void *context, tvo_prop_visitor visitor);

#endif
