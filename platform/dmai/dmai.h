/* The DMAI modules netview and muxview use, as the simulated board offers them: Buffer (a
 * user-pointer buffer that may be re-aimed, with its size, bytes used and time stamp),
 * Rendezvous (n parties meet; a force frees every meeter for good until reset) and Time
 * (monotonic microseconds). Written for this system; the kit's own headers take its place on the
 * board. */
#ifndef TVO_DMAI_H
#define TVO_DMAI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define Dmai_EOK 0
#define Dmai_EFAIL (-1)
#define Dmai_EINVAL (-5)

typedef struct _Buffer_Object *Buffer_Handle;
typedef struct Buffer_Attrs {
    int reference; /* 1: no memory of its own; Buffer_setUserPtr aims it */
} Buffer_Attrs;
extern const Buffer_Attrs Buffer_Attrs_DEFAULT;

/* size bytes of its own memory, or none with attrs->reference. NULL on failure. */
Buffer_Handle Buffer_create(int32_t size, const Buffer_Attrs *attrs);
int Buffer_delete(Buffer_Handle b);
int8_t *Buffer_getUserPtr(Buffer_Handle b);
/* Re-aims the buffer at memory of the caller's (reference buffers only). */
int Buffer_setUserPtr(Buffer_Handle b, int8_t *ptr);
int32_t Buffer_getSize(Buffer_Handle b);
int Buffer_setSize(Buffer_Handle b, int32_t size);
int32_t Buffer_getNumBytesUsed(Buffer_Handle b);
/* Dmai_EINVAL when more than its size */
int Buffer_setNumBytesUsed(Buffer_Handle b, int32_t used);
uint32_t Buffer_getTimeStamp(Buffer_Handle b);
void Buffer_setTimeStamp(Buffer_Handle b, uint32_t ts);

typedef struct _Rendezvous_Object *Rendezvous_Handle;
typedef struct Rendezvous_Attrs {
    int unused;
} Rendezvous_Attrs;
extern const Rendezvous_Attrs Rendezvous_Attrs_DEFAULT;

Rendezvous_Handle Rendezvous_create(int count, const Rendezvous_Attrs *attrs);
int Rendezvous_delete(Rendezvous_Handle r);
/* Waits until count parties have met (then the next round starts), or until a force. */
void Rendezvous_meet(Rendezvous_Handle r);
/* Frees every meeter, now and until Rendezvous_reset. */
void Rendezvous_force(Rendezvous_Handle r);
void Rendezvous_reset(Rendezvous_Handle r);

typedef struct _Time_Object *Time_Handle;
typedef struct Time_Attrs {
    int unused;
} Time_Attrs;
extern const Time_Attrs Time_Attrs_DEFAULT;

Time_Handle Time_create(const Time_Attrs *attrs);
int Time_delete(Time_Handle t);
/* Starts counting from now. */
int Time_reset(Time_Handle t);
/* Microseconds since the last delta (or reset). */
int Time_delta(Time_Handle t, uint32_t *us);
/* Microseconds since the reset. */
int Time_total(Time_Handle t, uint32_t *us);

#ifdef __cplusplus
}
#endif

#endif
