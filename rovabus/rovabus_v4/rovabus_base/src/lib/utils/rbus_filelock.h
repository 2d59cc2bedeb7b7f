/* Exclusive whole-file locks and the transaction-id counter file of the bus. */
#ifndef RBUS_FILELOCK_H
#define RBUS_FILELOCK_H

/* Mode of a counter or lock file created here (before the process's umask). */
#define RBUS_LOCK_FILE_MODE 0644

/* Opens the file for reading and writing (created when missing), then waits for and takes a
 * write lock on the whole file. The lock belongs to this opening, so it serialises threads
 * of one process as well as processes. Returns the descriptor (close-on-exec) or -1. */
int rbus_open_n_lock_file(const char *filepath);

/* Releases the lock and closes; nothing for -1. */
void rbus_unlock_n_close_file(int fd);

/* Draws the next transaction id: the file holds the next id as decimal text (an empty or new
 * file counts as 0); *tid gets it and the file then holds tid + 1. False when the file cannot
 * be opened, read, parsed or advanced: an id is never handed out without the counter moving
 * on. */
bool rbus_get_tid_number(const char *tid_filepath, unsigned int *tid);

#endif
