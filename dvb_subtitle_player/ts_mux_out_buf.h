/* The records of the "ASI" queue between the multiplexer and the ASI output task: the TS output
 * device's mapped buffers. */
#ifndef TS_MUX_OUT_BUF_H
#define TS_MUX_OUT_BUF_H

#include <cstdint>

struct TsMuxOutBufStruct {
    uint32_t buf_id;   /* the device's buffer id */
    uint8_t *data;     /* the buffer's mapping */
    int32_t used;      /* bytes filled */
    int32_t size;      /* bytes of the buffer */
    uint32_t reserved; /* cleared whenever the record is taken */
};

/* 1 when both records describe the same buffer (same data pointer), else 0. */
int CompareTSMxNodes(TsMuxOutBufStruct *given, TsMuxOutBufStruct *listed);

#endif
