#include "dr/rbus_dr_packet.h"

#include "packet/rbus_rest_packet.h"
#include "uri_handlers/rbus_component_registry.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cstdio>
#include <ctime>

namespace {

int64_t monotonic_secs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec;
}

const int kCcWindowSecs = 60;

/* Decodes the REST packet of a TS packet; the content stays in the record buffer. */
int decode(const void *v_data, int data_size, t_rbus_rest_packet *packet, t_rbus_tag *tags, t_rbus_content_obj *cobj)
{
    const unsigned char *rp = static_cast<const unsigned char *>(v_data) + ROVABUS_TS_HEADER_SIZE;
    rbus_rest_packet_init(packet, 0, tags, ROVABUS_NUMBER_TAGS);
    rbus_co_init(cobj);
    return rbus_deserialize_rest_packet(rp, (uint32_t)(data_size - ROVABUS_TS_HEADER_SIZE), packet, cobj);
}

} // namespace

RbusCcTracker::RbusCcTracker() : clock_(monotonic_secs) {}

void RbusCcTracker::reset()
{
    expected = -1;
    errors = 0;
    window_start = 0;
}

void RbusCcTracker::update(uint32_t pid, uint32_t ccounter)
{
    const int64_t now = clock_();
    if (expected == -1) {
        window_start = now;
    } else if ((int)ccounter != expected) {
        errors++;
        int64_t secs = now - window_start;
        if (secs >= kCcWindowSecs) {
            rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN,
                     "Incorrect TS continuity counter for pid %u, received %u, expected %d. Detected %d cc errors in "
                     "last %d secs",
                     pid, ccounter, expected, errors, (int)secs);
            window_start = now;
            errors = 0;
        }
    }
    expected = (int)((ccounter + 1) % 16);
}

RbusCcTracker &rbus_dr_cc_tracker(void)
{
    static RbusCcTracker tracker;
    return tracker;
}

void handle_rp_urih(t_rbus_dr_context *dr_ctx, const void *v_data, int data_size)
{
    if (!v_data || data_size < ROVABUS_TS_HEADER_SIZE)
        return;
    uint32_t pid = 0, cc = 0;
    rbus_parse_tr_packet_header(static_cast<const unsigned char *>(v_data), &pid, &cc);
    rbus_dr_cc_tracker().update(pid, cc);
    if (pid == ROVABUS_TS_NULL_PID)
        return;

    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet packet;
    t_rbus_content_obj cobj;
    if (decode(v_data, data_size, &packet, tags, &cobj) < 0)
        return;

    if (dr_ctx->b_log_rest_packets && (dr_ctx->b_log_rest_packets_always || dr_ctx->rp_error_occurred)) {
        RBUS_ASSERT(dr_ctx->log_rest_packet_buffer);
        RBUS_ASSERT(dr_ctx->log_rest_packet_buffer_size > 0);
        FILE *f = fmemopen(dr_ctx->log_rest_packet_buffer, (size_t)dr_ctx->log_rest_packet_buffer_size, "w");
        RBUS_ASSERT(f);
        /* the content of a groups message carries the box credential */
        int with_content = dr_ctx->b_log_rest_packets_with_content && !rbus_uri_handler_content_is_secret(&packet);
        rbus_dump_rest_packet_in_nv_csv_format(&packet, f, with_content);
        fflush(f);
        long pos = ftell(f);
        fclose(f);
        long last = dr_ctx->log_rest_packet_buffer_size - 1;
        dr_ctx->log_rest_packet_buffer[pos < 0 ? 0 : (pos > last ? last : pos)] = '\0';
        rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_INFO, "RP_IN,%s", dr_ctx->log_rest_packet_buffer);
        uint32_t txi = packet.tags[ROVABUS_TAGID_TRANSACTION_ID].valid ? packet.tags[ROVABUS_TAGID_TRANSACTION_ID].val.u32
                                                                       : 0;
        rbus_dr_dump_tracker_msg("DRRPINFO D %ld %u %u %u %u %u %u", (long)time(nullptr), (unsigned)packet.pipe_num,
                                 (unsigned)packet.method, (unsigned)packet.dispatch_id, (unsigned)packet.sender_id,
                                 (unsigned)packet.location, txi);
    }
    rbus_uri_handler_handle_rest_packet(&packet);
}

int is_rp_valid(t_rbus_dr_context *dr_ctx, const void *v_data, int data_size)
{
    (void)dr_ctx;
    if (!v_data || data_size < ROVABUS_TS_HEADER_SIZE)
        return 0;
    t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
    t_rbus_rest_packet packet;
    t_rbus_content_obj cobj;
    return decode(v_data, data_size, &packet, tags, &cobj) == -1 ? 0 : 1;
}

void handle_rp_incoming_stopped(t_rbus_dr_context *dr_ctx, uint32_t secs)
{
    (void)dr_ctx;
    rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN, "Stopped receiving data since %u secs !!!", secs);
}

void handle_rp_incoming_started(t_rbus_dr_context *dr_ctx, uint32_t secs)
{
    (void)dr_ctx;
    rbus_log(g_rbus_log_cat_dr, LOG4C_PRIORITY_WARN, "Started receiving data after %u secs !!!", secs);
}
