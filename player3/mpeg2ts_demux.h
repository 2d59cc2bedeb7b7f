/* TS file input and demultiplexer of the media player engine.
 *
 * A clip is read in place through a read-only mapping of at most 940 pages that slides over
 * the file (mmap MAP_FIXED over the same address range); nothing is copied but the payload
 * bytes of the wanted PIDs, once, into buffers the caller hands out through a callback. A unit
 * is one PES packet of a PID, from one payload-unit start to the next.
 *
 * A broken clip (gone before it is opened, a length after the start that is not whole packets,
 * 53,192 packets without a completed unit, a mapping that fails) ends that file: the reader
 * logs why and reports MPEG2TS_FILE_FAILED, and the caller closes the file as at its end. The
 * playout goes on with the next file.
 *
 * Logs go to the category "com.telvo.rova.player3.spotd". One context per thread. */
#ifndef MPEG2TS_DEMUX_H
#define MPEG2TS_DEMUX_H

#include <stdint.h>

#include <uthash.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MPEG2TS_PKT_SIZE 188
#define MPEG2TS_ALIGN_PAGES 47    /* 47 pages of 4096 bytes = 1024 packets */
#define MPEG2TS_WINDOW_PAGES 940  /* 3,850,240 bytes with 4096-byte pages */
#define MPEG2TS_MAX_PKTS_PER_UNIT 53192 /* 10,000,000 bytes rounded up to whole packets */
#define MPEG2TS_MAX_PIDS 16

/* Results of mpeg2ts_get_new_es_unit. */
#define MPEG2TS_UNIT 0
#define MPEG2TS_EOF 1
#define MPEG2TS_FILE_FAILED 2

/* One open file. */
typedef struct mpeg2ts_input {
    int64_t file_size;
    uint8_t *window;      /* start of the mapping; null until the first read */
    int fd;               /* -1 when closed */
    int first_offset;     /* the requested start byte inside the first window */
    int page_size;
    int window_size;      /* bytes mapped per window */
    int64_t window_start; /* file position of the window's first byte */
    int64_t window_end;   /* file position after the window's last valid byte */
    char path[256];
} mpeg2ts_input_t;

/* Hands out an empty buffer for the next unit of `pid` and stores its capacity, or returns
 * null to let that unit pass uncollected. The buffer stays the caller's. */
typedef uint8_t *(*mpeg2ts_buf_cb_t)(void *arg, int pid, int *capacity);

/* One wanted PID, in the table keyed by the PID. */
typedef struct mpeg2ts_pid_hash {
    int pid;
    int kind;            /* the caller's value (the TS parse: 1 video, 2 audio) */
    int64_t units;       /* units completed */
    uint8_t *buf;        /* buffer of the unit in progress; null until a payload-unit start */
    int capacity;        /* of `buf`, written by the callback */
    int length;          /* bytes gathered so far */
    uint32_t pts_ms;
    int64_t byte_pos;    /* of the unit's first packet, from the start offset */
    int scrambling;      /* PES_scrambling_control, 0..3 */
    int overrun_logged;  /* the unit in progress was cut at its capacity */
    UT_hash_handle hh;   /* the table's link */
} mpeg2ts_pid_hash_t;

/* Start request: the file, the callback and the PIDs. */
typedef struct mpeg2ts_demux_newfile_info {
    char path[256];
    mpeg2ts_buf_cb_t cb;
    void *cb_arg;
    int num_pids;
    int64_t start_offset;
    struct {
        int pid;
        int kind;
    } pids[MPEG2TS_MAX_PIDS];
} mpeg2ts_demux_newfile_info_t;

/* A completed unit. */
typedef struct mpeg2ts_pes {
    uint8_t *data;
    int length;
    int pid;
    int kind;
    uint32_t pts_ms;
    int64_t byte_pos; /* of the unit's first packet, counted from the start offset */
    int scrambling;
} mpeg2ts_pes_t;

typedef struct mpeg2ts_demux mpeg2ts_demux_t;

/* ---- input ---- */
/* Opens `path` read-only at `start` (aligned down to MPEG2TS_ALIGN_PAGES pages; the remainder
 * is the first offset). Uses `h` (cleared first) or allocates a handle. Null when the file
 * cannot be opened or measured (logged; an allocated handle is freed again). */
mpeg2ts_input_t *mpeg2ts_input_init(mpeg2ts_input_t *h, const char *path, int64_t start);
/* Maps the first window, later moves it on; *p points at the next byte to read. Returns the
 * bytes from *p to the window's end, 0 with *p null at end of file, -1 when mapping fails. */
int mpeg2ts_input_read(mpeg2ts_input_t *h, uint8_t **p);
void mpeg2ts_input_deinit(mpeg2ts_input_t *h);
void mpeg2ts_input_destroy(mpeg2ts_input_t *h);

/* ---- demultiplexer ---- */
mpeg2ts_demux_t *mpeg2ts_demux_init(void);
void mpeg2ts_demux_deinit(mpeg2ts_demux_t *d);
/* Builds the PID table and opens the file. 0, or -1 when the file cannot be opened (logged);
 * the PID table is empty again then. */
int mpeg2ts_demux_start_demux_newfile(mpeg2ts_demux_t *d, const mpeg2ts_demux_newfile_info_t *info);
/* MPEG2TS_UNIT with the next completed unit of a wanted PID, MPEG2TS_EOF at the end of the
 * file, MPEG2TS_FILE_FAILED when the file cannot be read on (logged). */
int mpeg2ts_get_new_es_unit(mpeg2ts_demux_t *d, mpeg2ts_pes_t *unit);
/* The unit still in progress for `pid` (data null when it has no buffer). 0, -1 for a PID
 * outside the table. */
int mpeg2ts_get_last_es_buf(mpeg2ts_demux_t *d, int pid, mpeg2ts_pes_t *unit);
/* Removes every PID record and closes the input. 0. */
int mpeg2ts_demux_end_demux_currfile(mpeg2ts_demux_t *d);
/* Number of PID records now in the table. */
int mpeg2ts_demux_num_pids(const mpeg2ts_demux_t *d);

/* PES header at `hdr` (at least 14 readable bytes): stores scrambling control and, when the
 * header carries one, the PTS in ms. 0, or -1 (record unchanged) without a start code or for a
 * stream_id below 0xBC. */
int pes_hdr_parse(const uint8_t *hdr, mpeg2ts_pid_hash_t *rec);

#ifdef __cplusplus
}
#endif

#endif
