/* Handlers of the /dev/tsemit requests; each takes the record copied in. */
#ifndef TSO_IOCTL_H
#define TSO_IOCTL_H

#include "tsemit_ioctl.h"

long tso_ioctl_buf_pool_create(struct tso_ioctl_buf_pool_create_msg *m);
long tso_ioctl_buf_pool_destroy(struct tso_ioctl_id_msg *m);
long tso_ioctl_get_buf(struct tso_ioctl_get_buf_msg *m);
/* gives back the buffer of a get whose record could not reach the caller */
void tso_ioctl_get_buf_undo(struct tso_ioctl_get_buf_msg *m);
long tso_ioctl_commit_buf(struct tso_ioctl_buf_msg *m);
long tso_ioctl_release_buf(struct tso_ioctl_buf_msg *m);
long tso_ioctl_reset_bufs(struct tso_ioctl_id_msg *m);
long tso_ioctl_start(struct tso_ioctl_id_msg *m);
long tso_ioctl_stop(struct tso_ioctl_id_msg *m);
long tso_ioctl_config(struct tso_ioctl_config_msg *m);
long tso_ioctl_teardown(struct tso_ioctl_id_msg *m);

#endif
