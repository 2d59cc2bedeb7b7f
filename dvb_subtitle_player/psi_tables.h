/* The fixed packets of the subtitle transport stream: PAT, PMT with DVB subtitling
 * descriptors, adaptation-only PCR packets; stream kinds; the PMT section check.
 *
 * Each generator writes one 188-byte packet with continuity counter 0 (the multiplexer stamps
 * the counter into each copy it sends); bytes after the last one used are 0xFF. */
#ifndef DVB_PSI_TABLES_H
#define DVB_PSI_TABLES_H

#include <cstdint>

#define TS_PACKET_SIZE 188

/* MPEG-2 systems stream_type values the multiplexer knows. */
enum TsStreamCodecTypeEnum {
    TS_STREAM_TYPE_MPEG2_VIDEO = 0x02,
    TS_STREAM_TYPE_MPEG2_AUDIO = 0x04,
    TS_STREAM_TYPE_PRIVATE_PES = 0x06, /* DVB subtitles */
    TS_STREAM_TYPE_AAC = 0x0F,
    TS_STREAM_TYPE_H264 = 0x1B,
};

/* One entry of the PMT's elementary stream loop. */
struct ts_mux_pmt_info {
    int32_t stream_type; /* TsStreamCodecTypeEnum */
    int32_t pid;         /* low 13 bits used */
    char lang[4];        /* three characters and a NUL */
};

/* CRC-32 of MPEG-2 sections (0x04C11DB7, initial 0xFFFFFFFF, MSB first, no final inversion). */
extern const uint32_t *const p_psi_crc_table;
uint32_t ts_psi_crc32(const uint8_t *data, int len);

/* Subtitling descriptors a PMT packet holds at most (entries and CRC within the packet). */
#define TS_PMT_MAX_SUBTITLE_ENTRIES 11

int ts_mux_gen_pat(uint8_t *buf, int size, int program_number, int pmt_pid);
/* 0; -1 (nothing written) when the section would not fit in the one packet. */
int ts_mux_gen_pmt(uint8_t *buf, int size, int program_number, int pmt_pid, int pcr_pid,
                   const ts_mux_pmt_info *entries, int count, int with_descriptors, int page_id,
                   int descriptor_tag, int subtitling_type);
/* `pcr`: 27 MHz ticks. */
int ts_mux_gen_pcr_pkt(uint8_t *buf, int pid, uint64_t pcr);

/* 1 video (0x1B, 0x02), 2 audio (0x0F, 0x04), 0 otherwise. */
int ts_mux_get_streamtype(int stream_type);
/* As above, -1 for other types. */
int ts_common_get_stream_type(int stream_type);

/* Checks a PMT section that starts at its table_id; `avail`: bytes readable from `section`
 * (a section_length reaching past them fails). Prints the reason of most failures. */
bool pmt_validate(const uint8_t *section, int avail = TS_PACKET_SIZE - 5);

#endif
