/* The notice that hands a buffer of audio to trigger detection, which reads the samples in
 * place: "aud_new_buf <address> <16-bit values> <time ms>". The audio capture, the AC-3
 * decoder and the IP input's audio decoder all send it through here, so that the address is
 * written whole on every word size (the reader takes it with strtoull). Anyone may post on the
 * queue, so each sender here also records the span it announces, and the reader takes only a
 * notice that lies inside a span announced in this process (aud_new_buf_claim). */
#ifndef ALOOP_AUD_NEW_BUF_H
#define ALOOP_AUD_NEW_BUF_H

#include <cstddef>
#include <cstdint>

#define ALOOP_FPDETECT_QUEUE "/com.telvo.rova.splicer.fpdetect"

/* Writes the notice into out (NUL-terminated). Returns its length with the NUL, or -1 when
 * it does not fit. */
int aud_new_buf_format(char *out, size_t len, const void *data, int num_values, int64_t ts_ms);

/* Opens the detection queue non-blocking, sends the notice with its NUL at priority 0 and
 * closes the queue. 0 when sent; -1 when the queue cannot be opened (the caller reports it);
 * -2 when the queue did not take it (full). */
int aud_new_buf_send(const void *data, int num_values, int64_t ts_ms);

/* A reader calls this once it has taken a notice, before it reads the samples in place: the
 * samples were written before the notice was sent. (The kernel's queue orders the two; the
 * thread sanitizer cannot see that by itself.) */
void aud_new_buf_taken();

/* The reader's check of a notice: true when [addr, addr + 2 * values) lies inside a span an
 * in-process sender announced and the reader has not claimed yet; that span is then claimed.
 * False for anything else (a forged or stale notice, a count past the span). */
bool aud_new_buf_claim(uintptr_t addr, unsigned long long values);

#endif
