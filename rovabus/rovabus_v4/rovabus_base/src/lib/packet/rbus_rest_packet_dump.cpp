/* Text dumps of a bus packet: the name=value line of the packet log and the
 * debugging dumps for senders. */
#include "packet/rbus_rest_packet.h"
#include "packet/rbus_packet_priv.h"
#include "utils/rbus_enum_strs.h"

#include <ctype.h>

namespace {

/* Names from the library's enumeration tables; "(null)" for a value without one. */
const char *method_text(unsigned m)
{
    const char *t = rbus_get_enum_str(ROVABUS_EN_METHOD, (int)m);
    return t ? t : "(null)";
}

const char *ctype_text(unsigned c)
{
    const char *t = rbus_get_enum_str(ROVABUS_EN_CONTENT_TYPE, (int)c);
    return t ? t : "(null)";
}

/* Text values are not always terminated inside the packet: print at most L bytes. */
int text_len(const t_rbus_tag *t) { return (int)rbus_tag_text_len(t); }
const char *text_of(const t_rbus_tag *t) { return t->val.str ? t->val.str : ""; }

uint32_t slots(const t_rbus_rest_packet *p)
{
    if (!p->tags)
        return 0;
    return p->num_tags < (uint32_t)ROVABUS_NUMBER_TAGS ? p->num_tags : (uint32_t)ROVABUS_NUMBER_TAGS;
}

}  // namespace

void rbus_dump_rest_packet_in_nv_csv_format(const t_rbus_rest_packet *packet, FILE *stream, int dump_content)
{
    RBUS_PKT_ASSERT(packet != nullptr && stream != nullptr);
    fprintf(stream, "pi=%u,mt=%u,di=%u,sn=%u,lo=%u,nm=%u,pr=%u,pd=%u,", (unsigned)packet->pipe_num,
            (unsigned)packet->method, (unsigned)packet->dispatch_id, (unsigned)packet->sender_id,
            (unsigned)packet->location, (unsigned)packet->name_space, packet->priority, packet->pid);
    for (uint32_t i = 0; i < slots(packet); i++) {
        const t_rbus_tag *t = &packet->tags[i];
        if (!t->valid)
            continue;
        switch (t->id) {
        case ROVABUS_TAGID_INVALID:
            fputs("in=,", stream);
            break;
        case ROVABUS_TAGID_RELATIVE_URI:
            fprintf(stream, "ur=%.*s,", text_len(t), text_of(t));
            break;
        case ROVABUS_TAGID_SESSION_NAME:
            fprintf(stream, "sn=%.*s,", text_len(t), text_of(t));
            break;
        case ROVABUS_TAGID_TRANSACTION_ID:
            fprintf(stream, "tx=%u,", t->val.u32);
            break;
        case ROVABUS_TAGID_CONTENT_TYPE:
            fprintf(stream, "ct=%d,", (int)t->val.u8);
            break;
        case ROVABUS_TAGID_CONTENT_SEEK_POINT:
            fprintf(stream, "sv=%u,", t->val.u32);
            break;
        case ROVABUS_TAGID_CONTENT: {
            const t_rbus_content_obj *co = t->val.cobj;
            if (co && co->filename) {
                fprintf(stream, "co=%s,", co->filename);
                break;
            }
            uint32_t len = co && co->buf ? co->eof_at : 0;
            fprintf(stream, "cl=%d,", (int)len);
            if (dump_content && co && co->buf) {
                uint32_t n = len < 16 ? len : 16;
                fprintf(stream, "co:%d=", (int)n);
                for (uint32_t k = 0; k < n; k++) {
                    unsigned char c = co->buf[k];
                    fputc(isprint(c) && c != ',' ? c : '.', stream);
                }
            }
            break;
        }
        case ROVABUS_TAGID_EOPD:
            fputs("ed=,", stream);
            break;
        default:
            fputs("?" "?=,", stream); /* two strings: not a trigraph */
            break;
        }
    }
}

void rbus_co_dump(const t_rbus_content_obj *cobj, FILE *stream)
{
    RBUS_PKT_ASSERT(cobj != nullptr && stream != nullptr);
    fprintf(stream, "cobj->filename = %s\n", cobj->filename ? cobj->filename : "(null)");
    fprintf(stream, "cobj->fp       = %p\n", (void *)cobj->fp);
    fprintf(stream, "cobj->buf      = %p\n", (void *)cobj->buf);
    fprintf(stream, "cobj->buf_len  = %u\n", cobj->buf_len);
    fprintf(stream, "cobj->eof_at   = %u\n", cobj->eof_at);
    fprintf(stream, "cobj->seek_loc = %u\n", cobj->seek_loc);
}

void rbus_dump_rest_packet(const t_rbus_rest_packet *packet, FILE *stream)
{
    RBUS_PKT_ASSERT(packet != nullptr && stream != nullptr);
    fprintf(stream, "namespace   = %u\n", (unsigned)packet->name_space);
    fprintf(stream, "method      = %s\n", method_text(packet->method));
    fprintf(stream, "dispatch-id = %u\n", (unsigned)packet->dispatch_id);
    fprintf(stream, "sender-id   = %u\n", (unsigned)packet->sender_id);
    fprintf(stream, "pipenum     = %u\n", (unsigned)packet->pipe_num);
    fprintf(stream, "location    = %u\n", (unsigned)packet->location);
    for (uint32_t i = 0; i < slots(packet); i++) {
        const t_rbus_tag *t = &packet->tags[i];
        if (!t->valid)
            continue;
        switch (t->id) {
        case ROVABUS_TAGID_RELATIVE_URI:
            fprintf(stream, "tag[%d] reluri      = %.*s\n", (int)i, text_len(t), text_of(t));
            break;
        case ROVABUS_TAGID_SESSION_NAME:
            fprintf(stream, "tag[%d] session     = %.*s\n", (int)i, text_len(t), text_of(t));
            break;
        case ROVABUS_TAGID_TRANSACTION_ID:
            fprintf(stream, "tag[%d] trans. id.  = %u\n", (int)i, t->val.u32);
            break;
        case ROVABUS_TAGID_CONTENT_TYPE:
            fprintf(stream, "tag[%d] contenttype = %s\n", (int)i, ctype_text(t->val.u8));
            break;
        case ROVABUS_TAGID_CONTENT_SEEK_POINT:
            fprintf(stream, "tag[%d] seekevery   = %u\n", (int)i, t->val.u32);
            break;
        case ROVABUS_TAGID_CONTENT: {
            const t_rbus_content_obj *co = t->val.cobj;
            if (co && co->filename) {
                fprintf(stream, "tag[%d] content     = %s\n", (int)i, co->filename);
            } else if (co && co->buf) {
                fprintf(stream, "tag[%d] content     = buf:{", (int)i);
                fwrite(co->buf, 1, co->eof_at, stream);
                fputs("}\n", stream);
            } else {
                fprintf(stream, "tag[%d] content     = (none)\n", (int)i);
            }
            break;
        }
        default:
            break;
        }
    }
    fprintf(stream, "pid         = %u\n", packet->pid);
    fprintf(stream, "channel     = %u\n", packet->channel);
    fprintf(stream, "priority    = %u\n", packet->priority);
}

void rbus_dump_packed_rest_packet(const t_rbus_rest_packet *packet, FILE *stream)
{
    RBUS_PKT_ASSERT(packet != nullptr && stream != nullptr);
    fprintf(stream, "nms(%u),mtd(%s),dis(%u),snd(%u),pip(%u),loc(%u),pid(%u),chn(%u),pri(%u),",
            (unsigned)packet->name_space, method_text(packet->method), (unsigned)packet->dispatch_id,
            (unsigned)packet->sender_id, (unsigned)packet->pipe_num, (unsigned)packet->location, packet->pid,
            packet->channel, packet->priority);
    for (uint32_t i = 0; i < slots(packet); i++) {
        const t_rbus_tag *t = &packet->tags[i];
        if (!t->valid)
            continue;
        switch (t->id) {
        case ROVABUS_TAGID_RELATIVE_URI:
            fprintf(stream, "t:uri(%.*s),", text_len(t), text_of(t));
            break;
        case ROVABUS_TAGID_SESSION_NAME:
            fprintf(stream, "t:ssn(%.*s),", text_len(t), text_of(t));
            break;
        case ROVABUS_TAGID_TRANSACTION_ID:
            fprintf(stream, "t:tid(%u),", t->val.u32);
            break;
        case ROVABUS_TAGID_CONTENT_TYPE:
            fprintf(stream, "t:cty(%s),", ctype_text(t->val.u8));
            break;
        case ROVABUS_TAGID_CONTENT_SEEK_POINT:
            fprintf(stream, "t:sev(%u),", t->val.u32);
            break;
        case ROVABUS_TAGID_CONTENT: {
            const t_rbus_content_obj *co = t->val.cobj;
            fprintf(stream, "t:con(%s),", co && co->filename ? co->filename : "buf");
            break;
        }
        default:
            break;
        }
    }
    fputc('\n', stream);
}
