/* Model of the SDI transmitter chip's register device of the simulated board (/dev/gv7600).
 *
 * A file of 65536 16-bit registers, all 0 at power-on, answering the register peek/poke
 * request of the SDI receiver driver (J6_SPI_IOC_PEEKPOKE, sdirx_ioctl.h), one register per
 * request: a write (flags bit 0) stores the low 16 bits of data in register subaddr & 0xffff, a
 * read returns that register in data. Any other request: ENOTTY; a null record: EFAULT. The
 * chip keeps its registers across opens, as the chip does (one chip per process).
 *
 * Faults, from the board description (gv7600_fault=<kind> [n]) or tvo_gv7600_set_fault:
 *   fail         the next n requests (reads and writes) fail with EIO
 *   drop_writes  the next n writes are answered 0 but not kept, so a read-back does not
 *                confirm them
 * Without n the fault lasts. Log (gv7600_log=<path>): one line per request,
 *     <monotonic ms> <r|w> 0x<register> 0x<value>[ failed| dropped] */
#ifndef TVO_GV7600_H
#define TVO_GV7600_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_GV7600_DEVICE "/dev/gv7600"

enum tvo_gv7600_fault {
    TVO_GV7600_OK = 0,
    TVO_GV7600_FAIL,
    TVO_GV7600_DROP_WRITES,
};

/* Registers the model for `path` (TVO_GV7600_DEVICE). 0, or -EEXIST. */
int tvo_gv7600_register(const char *path);
/* 0, or -ENOENT. */
int tvo_gv7600_unregister(const char *path);

/* Sets the fault for the next `count` requests of its kind; count < 0: until changed. */
void tvo_gv7600_set_fault(enum tvo_gv7600_fault fault, int count);
/* Parses "<kind> [n]" (the board description's value). 0, or -EINVAL. */
int tvo_gv7600_set_fault_text(const char *text);
/* Appends a line per request to `path`; null or "" stops. 0 or -errno. */
int tvo_gv7600_set_log(const char *path);

/* Register contents, and the number of requests answered (reads, writes kept). */
uint16_t tvo_gv7600_peek(unsigned reg);
void tvo_gv7600_counts(unsigned *reads, unsigned *writes);

/* Power-on state: registers 0, no fault, no log, counts 0. */
void tvo_gv7600_reset(void);

#ifdef __cplusplus
}
#endif

#endif
