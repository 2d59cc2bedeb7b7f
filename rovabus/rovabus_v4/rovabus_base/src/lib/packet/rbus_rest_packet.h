/* Bus packets: the transport-stream header, the 7-byte REST header and its tags,
 * the decoder used by the box, the encoder offered to senders, content objects
 * and the text dumps of a packet.
 *
 * Wire layout of one bus packet (the TS payload, 184 bytes in a 188-byte packet):
 *   bytes 0-2  24-bit little-endian word: namespace (bits 0-1), pipe (2-13),
 *              location (14-16), method (17-20), zero (21-23)
 *   bytes 3-4  dispatch id, little-endian
 *   bytes 5-6  sender id, little-endian
 *   then tags: one id byte and a value (see t_rbus_tag_id); the list ends at
 *   EOPD or exactly at the end of the payload.
 * Every number is little-endian except the 2-byte content length (high byte first). */
#ifndef RBUS_REST_PACKET_H
#define RBUS_REST_PACKET_H

#include <stdint.h>
#include <stdio.h>

#define ROVABUS_TS_PACKET_SIZE 188
#define ROVABUS_TS_HEADER_SIZE 4
#define ROVABUS_TS_PAYLOAD_SIZE (ROVABUS_TS_PACKET_SIZE - ROVABUS_TS_HEADER_SIZE)
#define ROVABUS_REST_HEADER_SIZE 7
#define ROVABUS_TS_NULL_PID 8191

typedef enum {
    ROVABUS_NAMESPACE_ROVA = 0,
    ROVABUS_NAMESPACE_NULL = 1,
} t_rbus_namespace;

typedef enum {
    ROVABUS_LOC_BEGIN = 0,
    ROVABUS_LOC_CONTD = 1,
    ROVABUS_LOC_END = 2,
    ROVABUS_LOC_BEGIN_END = 3,
    ROVABUS_LOC_ABORT = 4,
} t_rbus_location;

typedef enum {
    ROVABUS_METHOD_INVALID = 0,
    ROVABUS_METHOD_POST = 1,
    ROVABUS_METHOD_GET = 2,
    ROVABUS_METHOD_DELETE = 3,
    ROVABUS_METHOD_POST_ACK = 4,
    ROVABUS_METHOD_GET_ACK = 5,
    ROVABUS_METHOD_GET_RESPONSE = 6,
    ROVABUS_METHOD_DELETE_ACK = 7,
    ROVABUS_METHOD_PUT = 8,
    ROVABUS_METHOD_PUT_ACK = 9,
} t_rbus_method;

typedef enum {
    ROVABUS_TAGID_INVALID = 0,
    ROVABUS_TAGID_RELATIVE_URI = 1,       /* length byte L, L bytes: text and its zero byte */
    ROVABUS_TAGID_SESSION_NAME = 2,       /* as the URI */
    ROVABUS_TAGID_TRANSACTION_ID = 3,     /* 4 bytes little-endian */
    ROVABUS_TAGID_CONTENT_TYPE = 4,       /* 1 byte, t_rbus_content_type */
    ROVABUS_TAGID_CONTENT_SEEK_POINT = 5, /* 4 bytes little-endian: offset of this packet's content */
    ROVABUS_TAGID_CONTENT = 6,            /* 2 bytes length N, high byte first, N bytes */
    ROVABUS_TAGID_EOPD = 7,               /* no value: end of packet data */
    ROVABUS_NUMBER_TAGS = 8,
} t_rbus_tag_id;

typedef enum {
    ROVABUS_CTYPE_INVALID = 0,
    ROVABUS_CTYPE_SCHEDULE = 1,
    ROVABUS_CTYPE_AD_DATA = 2,
    ROVABUS_CTYPE_AD_META = 3,
    ROVABUS_CTYPE_ADMIN_CMD = 4,
    ROVABUS_CTYPE_SCRIPT = 5,
    ROVABUS_CTYPE_EXECUTABLE = 6,
    ROVABUS_CTYPE_CATCHALL = 7,
    ROVABUS_CTYPE_RAW_MPEG188 = 8,
} t_rbus_content_type;

/* Where content comes from or goes to. File-backed when `filename` is set,
 * buffer-backed when `buf` is set, empty otherwise. */
typedef struct t_rbus_content_obj {
    const char *filename; /* not owned */
    FILE *fp;             /* opened on first use; close with rbus_co_close */
    unsigned char *buf;   /* not owned */
    uint32_t buf_len;     /* capacity of buf (0: nothing may be written into it) */
    uint32_t eof_at;      /* content bytes in buf */
    uint32_t seek_loc;    /* read or write position */
    uint32_t filesize;
} t_rbus_content_obj;

typedef struct t_rbus_tag {
    t_rbus_tag_id id;
    union {
        uint8_t u8;                /* content type */
        uint32_t u32;              /* transaction id; seek point (decoded) or its period (encoding) */
        const char *str;           /* URI, session name; decoded: points into the packet */
        t_rbus_content_obj *cobj;  /* content */
    } val;
    unsigned valid : 1;
    unsigned length : 16;          /* decoded text: L (text plus zero byte); decoded content: N */
} t_rbus_tag;

typedef struct t_rbus_rest_packet {
    unsigned for_ser : 1;    /* 1: set up for encoding, 0: for decoding */
    unsigned on_heap : 1;
    unsigned name_space : 2;
    unsigned pipe_num : 12;
    unsigned location : 3;   /* while encoding: the state of the message */
    unsigned method : 4;
    unsigned dispatch_id : 16;
    unsigned sender_id : 16;
    uint32_t pid;
    uint32_t channel;
    uint32_t priority;
    t_rbus_tag *tags;        /* not owned; one slot per tag id, ROVABUS_NUMBER_TAGS slots */
    uint32_t num_tags;
    int cancelled;
    t_rbus_tag_id max_tag_id;
    int last_tag_serialized;
    uint32_t cum_ser_content_length;
    uint32_t nth_packet;
    int content_eof;         /* encoder: the content object reported its end */
} t_rbus_rest_packet;

/* ---- set-up helpers ---- */

/* Zeroes the packet and the tag slots and attaches them; location BEGIN,
 * last_tag_serialized -1. `num_tags` must be at least ROVABUS_NUMBER_TAGS. */
void rbus_rest_packet_init(t_rbus_rest_packet *packet, int for_ser, t_rbus_tag *tags, uint32_t num_tags);
/* Fill one slot for encoding. Texts are not copied and must outlive the encoding. */
void rbus_rest_packet_set_text_tag(t_rbus_rest_packet *packet, t_rbus_tag_id id, const char *text);
void rbus_rest_packet_set_u32_tag(t_rbus_rest_packet *packet, t_rbus_tag_id id, uint32_t value);
void rbus_rest_packet_set_content_type(t_rbus_rest_packet *packet, uint8_t content_type);
void rbus_rest_packet_set_content(t_rbus_rest_packet *packet, t_rbus_content_obj *cobj);
/* Length of a text tag's value: up to its zero byte, never past L bytes. */
uint32_t rbus_tag_text_len(const t_rbus_tag *tag);

/* ---- transport-stream header ---- */

const unsigned char *rbus_parse_tr_packet_header(const unsigned char *buf, uint32_t *pid, uint32_t *ccounter);
unsigned char *rbus_set_tr_packet_header(uint32_t pid, uint32_t ccounter, int payload_start, unsigned char *buf);

/* ---- decoder ---- */

/* Decodes one bus packet (`packet` set up for decoding, `content_obj` given).
 * Returns 1 for BEGIN or CONTD, 0 for END, BEGIN_END or ABORT, -1 for a
 * malformed packet, -2 for a bus null packet. Never logs. Text values and the
 * content of an empty content object point into `buf`. */
int rbus_deserialize_rest_packet(const unsigned char *buf, uint32_t buf_len, t_rbus_rest_packet *packet,
                                 t_rbus_content_obj *content_obj);
/* Decodes the 7-byte header (the caller guarantees 7 bytes); returns buf + 7. */
const unsigned char *rbus_deserialize_rest_packet_header(const unsigned char *buf, t_rbus_rest_packet *packet);

/* ---- encoder ---- */

/* Encodes the next bus packet of the message into `buf` (the TS payload).
 * Returns 1 while more packets are needed, 0 when the message is complete,
 * -1 on error (logged). Bytes after the end-of-data tag are left as they are. */
int rbus_serialize_rest_packet(t_rbus_rest_packet *packet, unsigned char *buf, uint32_t buf_len);
/* RAW_MPEG188 content: no header and no tags, only content bytes. The number of
 * bytes written is the growth of cum_ser_content_length. */
int rbus_serialize_rest_raw_packet(t_rbus_rest_packet *packet, unsigned char *buf, uint32_t buf_len);
/* Writes the 3-byte bus null packet; returns 1 (-1 when buf_len is below 3). */
int rbus_serialize_rest_null_packet(unsigned char *buf, uint32_t buf_len);
/* One whole 188-byte TS packet: TS header (payload-unit-start on a message's
 * first packet, continuity counter `*ccounter`, then incremented), payload
 * stuffed with 0xFF, then rbus_serialize_rest_packet. Same results. */
int rbus_serialize_rest_ts_packet(t_rbus_rest_packet *packet, uint32_t pid, uint32_t *ccounter,
                                  unsigned char ts[ROVABUS_TS_PACKET_SIZE]);

/* ---- content objects ---- */

void rbus_co_init(t_rbus_content_obj *cobj);
void rbus_co_init_buf(t_rbus_content_obj *cobj, unsigned char *buf, uint32_t buf_len, uint32_t eof_at);
void rbus_co_init_file(t_rbus_content_obj *cobj, const char *filename);
/* Closes the stream opened by a read or write; 0, or EOF when the close failed. */
int rbus_co_close(t_rbus_content_obj *cobj);
/* Return the number of bytes moved, or -1. */
int rbus_co_write_content(const unsigned char *input_buf, uint32_t num_to_write, t_rbus_content_obj *cobj);
int rbus_co_read_content(t_rbus_content_obj *cobj, unsigned char *output_buf, uint32_t num_to_read, int *eof);

/* ---- dumps ---- */

/* The name=value text of a received packet, without spaces or line end. */
void rbus_dump_rest_packet_in_nv_csv_format(const t_rbus_rest_packet *packet, FILE *stream, int dump_content);
void rbus_dump_rest_packet(const t_rbus_rest_packet *packet, FILE *stream);
void rbus_dump_packed_rest_packet(const t_rbus_rest_packet *packet, FILE *stream);
void rbus_co_dump(const t_rbus_content_obj *cobj, FILE *stream);

#endif
