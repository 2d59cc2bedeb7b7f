/* The board FPGA driver's exports, as the kernel-API layer models them (the driver
 * itself is the board's, outside this system).
 *
 * - The system time clock (STC) counts 90 kHz ticks on the monotonic clock from an
 *   offset; j6_fpga_stc_read() latches it.
 * - j6_fpga_writev() takes three words (FPGA register offset, value, mask) and records
 *   them with the STC and monotonic time of the write.
 * - j6_fpga_hrtimer_nanosleep() sleeps for real, to the nanosecond on the monotonic
 *   clock; a pending signal ends it early with -ERESTARTSYS.
 * - j6_fpga_si_20bit() sets the SDI input's width: 1 HD (20-bit), 0 SD (10-bit).
 * With TVO_ROOT set, every write and mode change is also appended to
 * "$TVO_ROOT/.board/fpga.log" ("<monotonic us> writev 0x.. 0x.. 0x.." and
 * "<monotonic us> si_20bit <0|1>"), so that tests of other processes can read them. */
#ifndef KAPI_J6_FPGA_H
#define KAPI_J6_FPGA_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

struct timespec; /* the kernel's (include/linux/time.h): tv_sec, tv_nsec, both long */

#define J6_FPGA_STC_HZ 90000u

/* stc: the STC now; latch_ns: the monotonic time of the latch; ext: the 27 MHz
 * extension (0-299); status: bit 0 set while the STC runs; seq: latches so far. Any
 * pointer may be NULL. 0. */
int j6_fpga_stc_read(u64 *stc, u64 *latch_ns, u32 *ext, u32 *status, u32 *seq);
/* 0, or -EINVAL for a mask of 0. */
int j6_fpga_writev(u32 offset, u32 value, u32 mask);
/* mode: 0 absolute, 1 relative (the kernel's hrtimer modes); clockid: 1 monotonic (the
 * only one the board's driver takes; others -EINVAL). */
int j6_fpga_hrtimer_nanosleep(struct timespec *rqtp, struct timespec *rmtp, int mode, int clockid);
void j6_fpga_si_20bit(int enable);

/* ---- control by the board and by tests ---- */

struct kapi_fpga_write {
    u32 offset, value, mask;
    u64 stc;
    u64 mono_ns;
};

/* Sets the STC so that it reads `stc` now. */
void kapi_fpga_set_stc(u64 stc);
/* The writes so far (at most `max` copied, oldest first); returns how many there were. */
size_t kapi_fpga_writes(struct kapi_fpga_write *out, size_t max);
/* The SDI input's width: -1 never set, else the last j6_fpga_si_20bit() argument (0/1);
 * `calls` (may be NULL) counts the calls. */
int kapi_fpga_si_mode(unsigned *calls);
/* Sleeps so far and the last one's length in ns. */
unsigned kapi_fpga_sleeps(u64 *last_ns);
/* Power-on state: STC from 0, no writes, mode unset, counts 0. */
void kapi_fpga_reset(void);

KAPI_END_DECLS

#endif
