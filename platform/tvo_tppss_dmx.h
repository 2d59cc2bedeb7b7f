/* The TI TPPSS demultiplexer kit on the simulated board: its devices /dev/tppss_dmx (routes, PIDs,
 * filters, record sets, buffers, registers) and /dev/tppss_dmx_io (the TS input framers), with the
 * requests and records of tppss/ti_dmx.h. Requests fail as the kit's do: -1 and a positive errno.
 *
 * Objects: every creation hands out a new id or handle (one counter for all kinds) and checks
 * the ids its record names; a deletion of an unknown id answers EINVAL, of a template or route
 * something still uses EBUSY.
 * Buffers: request 0x22 allocates a block of the simulated physical memory (tvo_physalloc.h);
 * the device maps a buffer at its physical address (mmap offset = address); 0x23 frees it.
 * Registers: 0x24/0x25 write and read a word; register 0x18 = 0xAA03 loops TS output 0 back to
 * the input ports, any other value plays the input file.
 *
 * Input: an enabled framer (request 0x1E on dmx_io, framer id = TPP x 2 + framer = external port)
 * receives either the TS file the board description names (key tppss_in=<path>, or
 * tvo_dmx_set_input), played once from the enable at the rate its PCRs give (27 Mbit/s without
 * PCRs), or, in loopback, every packet that leaves TS output 0 (tvo_tppss.h). Counter 0 of a
 * framer counts the packets it took; counters 1 and 2 (errors) stay 0.
 * A packet reaches the running record sets and filters whose route instance takes that port:
 * - a record set stores the packets of its PIDs (every packet when all_pass) into its buffers,
 *   in slots of ts_size bytes: 188 the packet, 192 a 32-bit big-endian 27 MHz arrival stamp
 *   (STC0 when the packet came in) and the packet. A buffer is handed over when the next slot
 *   does not fit, or when the input has been quiet for 20 ms, or at the teardown;
 * - a PSI filter stores every complete section of its PID whose bytes match its pattern
 *   (mask bits set are not compared; byte 0 is table_id, bytes 1.. follow section_length), one
 *   section a buffer;
 * - record sets of PES and video-frame filters take their requests and deliver nothing.
 * A packet with no free buffer to go to is dropped (counted). Read-event (0x17) hands the filled
 * buffers of a handle in order (event sbuf = physical address), then, once it is torn down, the
 * teardown flag; with nothing filled it answers an event without sbuf. Flush (0x28) takes back a
 * record set's buffers not yet filled.
 *
 * Faults: tvo_dmx_inject makes a request fail. */
#ifndef TVO_TPPSS_DMX_H
#define TVO_TPPSS_DMX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_DMX_DEVICE "/dev/tppss_dmx"
#define TVO_DMX_IO_DEVICE "/dev/tppss_dmx_io"
#define TVO_DMX_LOOPBACK_REG 0x18u
#define TVO_DMX_LOOPBACK_TSO0 0xAA03u

/* Registers both devices. 0 or -EEXIST. */
int tvo_dmx_register(void);
int tvo_dmx_unregister(void);
/* As after power-on: objects dropped, buffers freed, registers 0, framers off, faults cleared. */
void tvo_dmx_reset(void);
/* TS file the input ports play from their next enable (NULL: the board description's). */
void tvo_dmx_set_input(const char *path);

/* Request nr on dmx (io 0) or dmx_io (io 1) fails with errno err after `skip` more successes,
 * `count` times. */
void tvo_dmx_inject(int io, unsigned nr, int err, unsigned skip, unsigned count);

struct tvo_dmx_counts {
    int route_templates, route_instances, pid_templates, pids, filter_templates, filters, record_sets;
    int buffers;         /* allocated, not freed */
    int mappings;        /* user mappings not unmapped */
    unsigned long requests; /* requests answered on both devices */
    unsigned long dropped;  /* packets with no free buffer */
    int last_enabled_framer; /* -1: none */
    int playing;         /* ports still playing the file */
};
void tvo_dmx_counts(struct tvo_dmx_counts *c);
/* A register's value. */
uint32_t tvo_dmx_reg(uint32_t offset);
/* A framer's counter (0..2); 0 for bad numbers. */
uint64_t tvo_dmx_framer_counter(int framer, int which);

#ifdef __cplusplus
}
#endif

#endif
