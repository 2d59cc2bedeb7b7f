/* Content objects: where the content of a bus message is read from or written to. */
#include "packet/rbus_rest_packet.h"
#include "packet/rbus_packet_priv.h"

#include <string.h>

void rbus_co_init(t_rbus_content_obj *cobj)
{
    RBUS_PKT_ASSERT(cobj != nullptr);
    memset(cobj, 0, sizeof(*cobj));
}

void rbus_co_init_buf(t_rbus_content_obj *cobj, unsigned char *buf, uint32_t buf_len, uint32_t eof_at)
{
    rbus_co_init(cobj);
    cobj->buf = buf;
    cobj->buf_len = buf_len;
    cobj->eof_at = eof_at;
}

void rbus_co_init_file(t_rbus_content_obj *cobj, const char *filename)
{
    rbus_co_init(cobj);
    cobj->filename = filename;
}

int rbus_co_close(t_rbus_content_obj *cobj)
{
    RBUS_PKT_ASSERT(cobj != nullptr);
    int ret = 0;
    if (cobj->fp) {
        ret = fclose(cobj->fp);
        cobj->fp = nullptr;
    }
    return ret;
}

int rbus_co_write_content(const unsigned char *input_buf, uint32_t num_to_write, t_rbus_content_obj *cobj)
{
    RBUS_PKT_ASSERT(cobj != nullptr);
    RBUS_PKT_ASSERT(input_buf != nullptr || num_to_write == 0);

    if (cobj->fp || cobj->filename) {
        if (!cobj->fp) {
            cobj->fp = fopen(cobj->filename, "wb");
            RBUS_PKT_ASSERT(cobj->fp != nullptr);
        }
        size_t n = num_to_write ? fwrite(input_buf, 1, num_to_write, cobj->fp) : 0;
        long at = ftell(cobj->fp);
        if (at >= 0)
            cobj->seek_loc = (uint32_t)at;
        if (n < num_to_write && ferror(cobj->fp))
            return n ? (int)n : -1;
        return (int)n;
    }
    if (cobj->buf) {
        /* eof_at may stand above buf_len: an object the decoder pointed at a packet
         * has no capacity at all. Such an object stores nothing. */
        uint32_t room = cobj->eof_at < cobj->buf_len ? cobj->buf_len - cobj->eof_at : 0;
        uint32_t n = num_to_write < room ? num_to_write : room;
        if (n)
            memcpy(cobj->buf + cobj->eof_at, input_buf, n);
        cobj->eof_at += n;
        return (int)n;
    }
    /* Empty: the object takes the caller's bytes in place (and gets no capacity). */
    cobj->buf = const_cast<unsigned char *>(input_buf);
    cobj->buf_len = 0;
    cobj->eof_at = num_to_write;
    cobj->seek_loc = 0;
    return (int)num_to_write;
}

int rbus_co_read_content(t_rbus_content_obj *cobj, unsigned char *output_buf, uint32_t num_to_read, int *eof)
{
    RBUS_PKT_ASSERT(cobj != nullptr && eof != nullptr);
    RBUS_PKT_ASSERT(output_buf != nullptr || num_to_read == 0);

    if (cobj->buf) {
        uint32_t avail = cobj->seek_loc < cobj->eof_at ? cobj->eof_at - cobj->seek_loc : 0;
        uint32_t n = num_to_read < avail ? num_to_read : avail;
        if (n)
            memcpy(output_buf, cobj->buf + cobj->seek_loc, n);
        cobj->seek_loc += n;
        *eof = cobj->seek_loc >= cobj->eof_at ? 1 : 0;
        return (int)n;
    }
    RBUS_PKT_ASSERT(cobj->filename != nullptr || cobj->fp != nullptr);
    if (!cobj->fp) {
        cobj->fp = fopen(cobj->filename, "rb");
        if (!cobj->fp) {
            RBUS_PKT_LOG(LOG4C_PRIORITY_ERROR, "cannot open filename = %s", cobj->filename);
            return -1;
        }
    }
    size_t n = num_to_read ? fread(output_buf, 1, num_to_read, cobj->fp) : 0;
    if (n < num_to_read && ferror(cobj->fp))
        return -1;
    long at = ftell(cobj->fp);
    if (at >= 0)
        cobj->seek_loc = (uint32_t)at;
    *eof = feof(cobj->fp) ? 1 : 0;
    return (int)n;
}
