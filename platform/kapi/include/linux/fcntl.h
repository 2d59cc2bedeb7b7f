/* Open flags as drivers see them in file->f_flags (the host's values, which the layer passes on). */
#ifndef _KAPI_LINUX_FCNTL_H
#define _KAPI_LINUX_FCNTL_H

#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_NONBLOCK 00004000

#endif
