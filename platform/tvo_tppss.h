/* The SoC's TPPSS transport-stream block on the simulated board: the TI TPPSS core module's
 * setters (tppss/tppss_core.h) and the two TS output ports they drive.
 *
 * Setters: every call is recorded (tvo_tppss_calls); the fault points "tppss_set_toxctl",
 * "tppss_set_i2t_evtctl", "tppss_set_i2t_evtmap" and "tppss_set_dma_evtctl" (kapi/control.h)
 * make a call fail (-1, nothing changes).
 *
 * Registers (ioremap of 0x4A080000, 4 KB): STC0 at 0x818 counts at 27 MHz; a write to 0x80C
 * loads it; bit p of 0x90C is set while TS output port p holds no packet.
 *
 * TS output port p (0, 1) is paced by the I2T event 14 + p (TSO0, TSO1): while its port
 * control has to_en and its event control is enabled and out of reset, it raises EDMA events
 * on channel 46 + p (kapi_edma_event), one a slot, keeping up to 16 slots taken ahead (its FIFO). The
 * slots land in the event's window 0x57200000 + 256 x (14 + p); a slot is 192 bytes when the
 * event control says so, else 188. A 192-byte slot of a timed port (timed_oe) leaves when STC0
 * reaches the 30-bit 27 MHz stamp in its first four bytes (big-endian); other slots leave at the
 * port's line rate. What leaves is recorded: 188-byte packets to the record file (default
 * $TVO_ROOT/out/tso<p>.ts, appended to), and "<packet> <monotonic us>" lines to "<file>.times":
 * when the slot left, which is its time (its stamp, or the line rate after the slot before) or,
 * when the port had it only later, the time it came in.
 * Disabling the port keeps the slots it holds: they still leave. */
#ifndef TVO_TPPSS_H
#define TVO_TPPSS_H

#include <stddef.h>
#include <stdint.h>

#include "tppss/tppss_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_TPPSS_REGS 0x4A080000u
#define TVO_TPPSS_STC0_INIT 0x80Cu
#define TVO_TPPSS_STC0 0x818u
#define TVO_TPPSS_TSO_STATUS 0x90Cu
#define TVO_TSO_WINDOW(evt) (0x57200000u + 256u * (evt))
#define TVO_TSO_LINE_RATE 27000000u /* bits per second of an untimed port */

struct tvo_tppss_call {
    char name[24]; /* the setter's name without "tppss_set_" */
    int argc;
    int args[14];
    int result;
};
/* Copies up to max recorded calls (oldest first); returns their total number. */
size_t tvo_tppss_calls(struct tvo_tppss_call *out, size_t max);
void tvo_tppss_calls_clear(void);

/* STC0 now. */
uint32_t tvo_tppss_stc0(void);

/* Record file of port p (NULL: back to the default). Takes effect at the port's next enable. */
void tvo_tso_set_record(int port, const char *path);

struct tvo_tso_stats {
    unsigned long events;  /* EDMA events raised */
    unsigned long packets; /* packets that left */
    unsigned long bytes_in;
    int enabled;
    int held;              /* slots held now */
};
void tvo_tso_stats(int port, struct tvo_tso_stats *st);

/* A listener of port p (the wiring that loops an output back to an input): fn(ctx, packet, stc)
 * for every 188-byte packet as it leaves, with STC0 at that moment. It runs with the block's lock
 * held and must not call into this module. NULL removes it. */
typedef void (*tvo_tso_tap_fn)(void *ctx, const uint8_t *pkt, uint32_t stc);
void tvo_tso_set_tap(int port, tvo_tso_tap_fn fn, void *ctx);
/* Port p as after power-on: no slots held, counters zero, recording closed (a test's new board). */
void tvo_tso_reset(int port);

/* Faults of port p:
 * - TVO_TSO_STALL: `at` ms after the port's first enable from now, it raises no event for
 *   `arg` ms, or until it is disabled and enabled again (a stalled port that is restarted goes on);
 * - TVO_TSO_LOST_COMPLETION: when packet `at` has been taken, the completion interrupt of the
 *   transfer running then is lost (EDMA fault point "edma_lost_irq");
 * - TVO_TSO_CC_ERROR: the event for packet `at` is missed by the channel controller (fault point
 *   "edma_event_miss": nothing moves, the channel reports an error). */
enum tvo_tso_fault { TVO_TSO_STALL = 1, TVO_TSO_LOST_COMPLETION = 2, TVO_TSO_CC_ERROR = 3 };
void tvo_tso_fault(int port, enum tvo_tso_fault kind, unsigned long at, unsigned long arg);
void tvo_tso_fault_clear(int port);

#ifdef __cplusplus
}
#endif

#endif
