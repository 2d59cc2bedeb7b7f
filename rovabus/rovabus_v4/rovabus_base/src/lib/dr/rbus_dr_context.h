/* Program context of the bus FIFO driver and the helpers the URI handlers share with it:
 * tracker lines and the log line of a failed FIFO record operation. */
#ifndef RBUS_DR_CONTEXT_H
#define RBUS_DR_CONTEXT_H

#include "utils/binf42d.h"

#include <log4c.h>

#include <stdint.h>
#include <stdio.h>

/* Size of the record buffers of the driver's FIFO endpoints. */
#define RBUS_DR_RECORD_BUFFER_SIZE 4096
/* Size of the text buffer of the REST packet log lines. */
#define RBUS_DR_LOG_REST_PACKET_BUFFER_SIZE 600
/* Size of the formatting buffer of tracker lines. */
#define RBUS_DR_TRACKER_BUFFER_SIZE 512

/* The sender id of the central controller: the only sender the box takes messages from. */
#define ROVABUS_QNC_SENDER_ID 1

/* Library exception callback: does not return. */
typedef void (*t_rbus_dr_exception_fnx)(const char *msg, int reserved);

typedef struct t_rbus_dr_context {
    char *ack_uri;
    char *bid_path_name;
    char *bid;       /* box id as found in the self-id folder */
    uint32_t box_id; /* bid read as a decimal number */
    char *gid_path_name;
    char *uuid_file;
    char *tracker_path;
    char *dr_fifo_path;
    char *fifo_dr_remote_cmd_nice_value;
    char *fl_cr_notf_fifo_path;
    char *temp_folder;
    char *exec_ips_uri_root;
    char *check_n_exec_path;
    char *pid_filter; /* filled by the bus manager of splicer only */
    char *rbus_tid_file;
    char *uri_mapping_file;
    char *rs_bandwidth_bps; /* splicer only */
    char *log_rest_packets;
    char *rovabus_packet_buffer_num;       /* splicer only */
    char *rovabus_process_multipacket_num; /* splicer only */
    char *max_qnc_to_rova_xfer_delay_in_secs;
    char *rp_context_max_life_in_secs;
    char *check_rp_contexts_every_n_secs;
    char *fifo_dr_drop_input;
    char *def_send_ack_param_file;
    char *def_get_ack_param_file;
    char *def_put_ack_param_file;
    char *def_get_response_param_file;
    char *def_delete_ack_param_file;

    int rp_error_occurred; /* set by the router when a message goes wrong; never cleared here */
    int b_log_rest_packets;             /* REST packet logging mode 0 to 4 */
    int b_log_rest_packets_always;      /* log every packet, not only after an error */
    int b_log_rest_packets_with_content; /* log the content bytes too */
    int b_fifo_dr_drop_input;
    char *log_rest_packet_buffer; /* owned; allocated by the consumer configuration */
    int log_rest_packet_buffer_size;

    FILE *tracker_fp;
    char tracker_buffer[RBUS_DR_TRACKER_BUFFER_SIZE];

    t_rbus_dr_exception_fnx pf_on_exception;

    t_rbus_binf42d_context binf42d_in_ctx;  /* reader of the input FIFO */
    t_rbus_binf42d_context binf42d_out_ctx; /* writer of the path-notification FIFO */
} t_rbus_dr_context;

/* The context whose tracker file rbus_dr_dump_tracker_msg writes to (the program's one
 * instance); null clears it. */
void rbus_dr_set_tracker_context(t_rbus_dr_context *dr_ctx);

/* Formats one tracker line (at most 511 characters; longer text is cut), writes it with a
 * line end and flushes. The tracker file must be open. */
void rbus_dr_dump_tracker_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Logs ERROR "[log_bin_file_42d_error] <context>:bin_file_42d_failed (<reason>)" on the
 * given category (the fifo_dr category when none is given). */
void log_bin_file_42d_error(const t_rbus_binf42d_context *ctx, const char *context,
                            log4c_category_t *category = nullptr);

#endif
