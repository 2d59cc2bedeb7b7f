/* Model of the board's GV7601 SDI receiver chip, SPI device "sdirx" (bus 1, chip select
 * 0, 1 MHz), declared on the SPI bus (kapi/spi.h) by the layer's first SPI use.
 *
 * 4096 registers of 16 bits. A chip-select stretch starts with a command word: bit 15
 * read, bit 12 auto-increment, bits 11-0 the address; a write stores the words that
 * follow, a read shifts out the registers while the host shifts in the rest (nothing
 * during the command word itself).
 * - 0x01F-0x023 (words per line active/total, lines total, lines active with bit 11 for
 *   interlaced, sync lock) follow the board's SDI input (platform/tvo_sdi_input.h): all
 *   0 without a signal. A test may pin any register to a value of its own.
 * - 0x800-0xBFF the ancillary-data buffer, loadable by tests.
 * - Writes are kept (0x00A, the audio set-up at 0x200 and 0x408 ...) and counted. */
#ifndef KAPI_GV7601_H
#define KAPI_GV7601_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

#define KAPI_GV7601_SPI_NAME "sdirx"
#define KAPI_GV7601_ANC_BASE 0x800u
#define KAPI_GV7601_ANC_WORDS 1024u

/* Declares the chip on the SPI bus (again after a removal). 0, -EEXIST or a probe's error. */
int kapi_gv7601_attach(void);

/* The register as the host would read it now. */
u16 kapi_gv7601_peek(unsigned reg);
/* A register of its own value until unpinned (follows no input, takes no writes). */
void kapi_gv7601_pin(unsigned reg, u16 value);
void kapi_gv7601_unpin_all(void);
/* Loads `n` words into the ancillary buffer from its start; the rest is zeroed. */
void kapi_gv7601_load_anc(const u16 *words, size_t n);

struct kapi_gv7601_stats {
    unsigned frames;       /* chip-select stretches */
    unsigned reads;        /* words shifted out */
    unsigned writes;       /* words stored */
    unsigned reg0a_writes; /* writes of register 0x00A */
    u16 last_cmd;          /* command word of the last stretch */
    unsigned last_words;   /* words after the command in the last stretch */
};
void kapi_gv7601_get_stats(struct kapi_gv7601_stats *st);

/* Power-on: registers 0, nothing pinned, counts 0 (the chip stays on the bus). */
void kapi_gv7601_reset(void);

KAPI_END_DECLS

#endif
