/* The session pool of rbus_cfs: the session records in the file-backed mapped array
 * (mmapA), loaded or created at start, grown by alloc_quanta records when full, synchronised
 * record by record; and the start-up walk over the session folders left behind. */
#ifndef CFS_SESSION_POOL_H
#define CFS_SESSION_POOL_H

#include "dss/cfs_context.h"

void cfs_init_session_context_allocator(void);
void cfs_uninit_session_context_allocator(void);
/* A free record, marked in use (the pool grows when every record is in use). */
t_cfs_session_context *cfs_alloc_session_context(void);
/* Zeroes the record and makes it free. */
void cfs_release_session_context(t_cfs_session_context *sc);
void cfs_flush_session_context(t_cfs_session_context *sc);
void cfs_flush_all_session_contexts(void);
/* Rebuilds the session index from the records in use. */
void rehash_session_contexts(void);
/* Processes the zips left in the session folders and removes folders without a session. */
void cfs_handle_dangling_sessions(void);

#endif
