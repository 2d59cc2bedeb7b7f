/* rbus_fifo_dr: the box-side driver of the bus. Reads the TS packets of the bus PID, one per
 * FIFO record, and hands the decoded REST packets to the URI layer, which stores files,
 * answers on the ops-logger FIFO and announces stored paths to rbus_cfs.
 * No arguments: every setting comes from a ROVABUS_ environment variable. */
#include "db/rbus_db.h"
#include "dr/rbus_consumer_files.h"
#include "dr/rbus_dr_context.h"
#include "dr/rbus_dr_packet.h"
#include "dr/rbus_prog.h"
#include "uri_handlers/rbus_component_registry.h"
#include "utils/binf42d.h"
#include "utils/rbus_env.h"
#include "utils/rbus_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <setjmp.h>
#include <sys/prctl.h>
#include <unistd.h>

/* The database plug-ins of this program: the environment, then the ops-logger FIFO. */
t_rbus_plugin *g_rbus_db_plugins[] = {&g_rbus_db_env_plugin_desc, &g_rbus_db_opslog_plugin_desc};
int g_rbus_num_plugins = 2;

namespace {

t_rbus_dr_context g_ctx;
sigjmp_buf g_recovery;
char g_in_buffer[RBUS_DR_RECORD_BUFFER_SIZE];
char g_out_buffer[RBUS_DR_RECORD_BUFFER_SIZE];

/* What the steps have set up, so that a teardown after a partial set-up touches only that. */
bool g_logging_up = false;
bool g_env_read = false;

const char kIncomingSetup[] = "rbus_fifo_dr:creating incoming resources";
const char kOutgoingSetup[] = "rbus_fifo_dr:creating outgoing resources";
const char kIncomingRelease[] = "rbus_fifo_dr:releasing incoming resources";
const char kOutgoingRelease[] = "rbus_fifo_dr:releasing outgoing resources";

t_rbus_env_nv g_env[] = {
    {"ROVABUS_OPS_ACK_URI", &g_ctx.ack_uri, 0},
    {"ROVABUS_OPS_SELF_ID_FOLDER", &g_ctx.bid_path_name, 0},
    {"ROVABUS_OPS_GROUP_IDS_FOLDER", &g_ctx.gid_path_name, 0},
    {"ROVABUS_OPS_ROVA_UUID_FILE", &g_ctx.uuid_file, 0},
    {"ROVABUS_OPS_TID_PATH", &g_ctx.rbus_tid_file, 0},
    {"ROVABUS_OPS_URI_MAPPING_FILEPATH", &g_ctx.uri_mapping_file, 0},
    {"ROVABUS_ROVA_LOG_REST_PACKETS", &g_ctx.log_rest_packets, 1},
    {"ROVABUS_ROVA_TRACKER_PATH", &g_ctx.tracker_path, 0},
    {"ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO", &g_ctx.dr_fifo_path, 0},
    {"ROVABUS_ROVA_FIFO_DR_REMOTE_CMD_NICE_VALUE", &g_ctx.fifo_dr_remote_cmd_nice_value, 0},
    {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", &g_ctx.fl_cr_notf_fifo_path, 0},
    {"ROVABUS_ROVA_MAX_QNC_TO_ROVA_XFER_DELAY_IN_SECS", &g_ctx.max_qnc_to_rova_xfer_delay_in_secs, 0},
    {"ROVABUS_ROVA_RP_CONTEXT_MAX_LIFE_IN_SECS", &g_ctx.rp_context_max_life_in_secs, 0},
    {"ROVABUS_ROVA_FLUSH_RP_CONTEXTS_EVERY_N_SECS", &g_ctx.check_rp_contexts_every_n_secs, 0},
    {"ROVABUS_OPS_DEF_SEND_ACK_PARAM_FILEPATH", &g_ctx.def_send_ack_param_file, 0},
    {"ROVABUS_OPS_DEF_GET_ACK_PARAM_FILEPATH", &g_ctx.def_get_ack_param_file, 0},
    {"ROVABUS_OPS_DEF_PUT_ACK_PARAM_FILEPATH", &g_ctx.def_put_ack_param_file, 0},
    {"ROVABUS_OPS_DEF_GET_RESPONSE_PARAM_FILEPATH", &g_ctx.def_get_response_param_file, 0},
    {"ROVABUS_OPS_DEF_DELETE_ACK_PARAM_FILEPATH", &g_ctx.def_delete_ack_param_file, 0},
    {"ROVABUS_ROVA_TEMP_FOLDER", &g_ctx.temp_folder, 0},
    {"ROVABUS_EXEC_IPS_URI_ROOT", &g_ctx.exec_ips_uri_root, 0},
    {"ROVABUS_ROVA_CHECK_AND_EXEC_SCRIPT", &g_ctx.check_n_exec_path, 0},
    {"ROVABUS_ROVA_FIFO_DR_DROP_INPUT", &g_ctx.fifo_dr_drop_input, 0},
};
const int kNumEnv = sizeof g_env / sizeof g_env[0];
static_assert(sizeof g_env / sizeof g_env[0] == 23, "rbus_fifo_dr reads 23 variables");

[[noreturn]] void rbus_dr_exception(const char *msg, int reserved)
{
    (void)reserved;
    rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_FATAL, "[%s] rbus_dr_exception> %s", "rbus_dr_exception", msg);
    throw RbusProgExit{RBUS_PROG_EXIT_LIB_EXCEPTION};
}

/* ------------------------------------------------------------------ steps */

int handle_logging(int setup)
{
    static const char fn[] = "handle_logging";
    if (setup) {
        rbus_log_init("<fifo_dr> ");
        g_logging_up = true;
        rbus_db_open();
        rbus_log_rehash();
        log_action(setup, 0, fn);
    } else if (g_logging_up) {
        rbus_db_close();
        rbus_log_uninit();
        g_logging_up = false;
    }
    return 0;
}

int handle_signals(int setup)
{
    if (setup)
        rbus_prog_install_signal_handlers();
    log_action(setup, 0, "handle_signals");
    return 0;
}

int handle_context(int setup)
{
    if (setup) {
        memset(&g_ctx, 0, sizeof g_ctx);
        g_ctx.binf42d_in_ctx.fd = -1;
        g_ctx.binf42d_out_ctx.fd = -1;
        g_ctx.pf_on_exception = rbus_dr_exception;
        rbus_dr_set_tracker_context(&g_ctx);
    }
    log_action(setup, 0, "handle_context");
    return 0;
}

int handle_tracker_path(int setup)
{
    static const char fn[] = "handle_tracker_path";
    int ret = 0;
    if (setup) {
        g_ctx.tracker_fp = file_open(g_ctx.tracker_path, "ae");
        if (!g_ctx.tracker_fp)
            ret = 3;
    } else if (g_ctx.tracker_fp) {
        fclose(g_ctx.tracker_fp);
        g_ctx.tracker_fp = nullptr;
    } else {
        return 0; /* never set up */
    }
    log_action(setup, ret, fn);
    return ret;
}

int handle_outgoing_fifo(int setup)
{
    static const char fn[] = "handle_outgoing_fifo";
    t_rbus_binf42d_context *out = &g_ctx.binf42d_out_ctx;
    int ret = 0;
    if (setup) {
        memset(out, 0, sizeof *out);
        out->path = g_ctx.fl_cr_notf_fifo_path;
        out->buffer = g_out_buffer;
        out->buffer_len = sizeof g_out_buffer;
        out->read = 0;
        out->fifo = 1;
        out->create = 0;
        out->fd = -1;
        /* rbus_cfs creates this FIFO: it must exist */
        binf42d_open(out, kOutgoingSetup);
        if (out->no_op) {
            log_bin_file_42d_error(out, kOutgoingSetup);
            ret = 5;
        }
    } else {
        if (!out->created)
            return 0;
        /* sends the end record, which also ends rbus_cfs */
        binf42d_close(out, kOutgoingRelease, 0);
    }
    log_action(setup, ret, fn);
    return ret;
}

int handle_incoming_fifo(int setup)
{
    static const char fn[] = "handle_incoming_fifo";
    t_rbus_binf42d_context *in = &g_ctx.binf42d_in_ctx;
    int ret = 0;
    if (setup) {
        /* always created afresh */
        remove(g_ctx.dr_fifo_path);
        memset(in, 0, sizeof *in);
        in->path = g_ctx.dr_fifo_path;
        in->buffer = g_in_buffer;
        in->buffer_len = sizeof g_in_buffer;
        in->read = 1;
        in->fifo = 1;
        in->create = 1;
        in->fd = -1;
        binf42d_open(in, kIncomingSetup);
        if (in->no_op) {
            log_bin_file_42d_error(in, kIncomingSetup);
            ret = 5;
        }
    } else {
        if (!in->created)
            return 0;
        binf42d_close(in, kIncomingRelease, 1);
    }
    log_action(setup, ret, fn);
    return ret;
}

int handle_configuration(int setup)
{
    static const char fn[] = "handle_configuration";
    int ret = 0;
    if (setup) {
        g_env_read = true;
        if (!rbus_read_env_vars(g_env, kNumEnv, g_rbus_log_cat_fifo_dr, "fifo_dr")) {
            rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_ERROR, "[%s] rbus_read_env_vars returned an error", fn);
            ret = 1;
        }
        if (!ret) {
            if (!rbus_get_bid(g_ctx.bid_path_name, &g_ctx.bid) || !g_ctx.bid) {
                rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_ERROR, "[%s] bid not present for the box at %s", fn,
                         g_ctx.bid_path_name);
                ret = 2;
            } else {
                unsigned v = 0;
                sscanf(g_ctx.bid, "%u", &v);
                g_ctx.box_id = v;
            }
        }
        if (!ret)
            ret = handle_tracker_path(1);
        if (!ret)
            ret = handle_outgoing_fifo(1);
        if (!ret)
            ret = handle_incoming_fifo(1);
        if (!ret) {
            g_ctx.b_fifo_dr_drop_input = (int)strtol(g_ctx.fifo_dr_drop_input, nullptr, 10);
            if (g_ctx.b_fifo_dr_drop_input)
                rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_WARN,
                         "Input mpeg-ts packets will be dropped and thus will not processed");
        }
        log_action(setup, ret, fn);
        return ret;
    }
    handle_incoming_fifo(0);
    handle_outgoing_fifo(0);
    handle_tracker_path(0);
    if (g_env_read) {
        rbus_uninit_env_vars(g_env, kNumEnv);
        g_env_read = false;
    }
    free(g_ctx.bid);
    g_ctx.bid = nullptr;
    log_action(setup, 0, fn);
    return 0;
}

/* ------------------------------------------------------------------ loop */

int fifo_dr_loop()
{
    static const char fn[] = "fifo_dr_loop";
    t_rbus_binf42d_context *in = &g_ctx.binf42d_in_ctx;
    rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_INFO, "[%s] started", fn);
    for (;;) {
        rbus_prog_wait_begin();
        binf42d_read_packet(in);
        rbus_prog_wait_end();
        if (in->no_op) {
            log_bin_file_42d_error(in, fn);
            rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_INFO, "[%s] ended", fn);
            return in->terminated ? 0 : 7;
        }
        if (!g_ctx.b_fifo_dr_drop_input)
            handle_rp_urih(&g_ctx, in->buffer, in->op_len);
    }
}

void log_recovery()
{
    rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_INFO, "[%s] *** Cleanly closing for signal (%d)", "main",
             rbus_prog_last_signal());
    bt_display_frames_and_symbols();
    bt_release_frames_and_symbols();
}

} // namespace

void rbus_db_on_exception(const char *text)
{
    rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_FATAL, "[%s] rbus_db_exception> %s", "rbus_db_on_exception", text);
    throw RbusProgExit{RBUS_PROG_EXIT_DB_EXCEPTION};
}

int main()
{
    prctl(PR_SET_NAME, "rbus_fifo_dr", 0, 0, 0);
    rbus_prog_set_step_category(&g_rbus_log_cat_fifo_dr);
    rbus_prog_set_recovery(&g_recovery);

    static volatile int status = 0;
    static volatile bool components = false;

    int code = sigsetjmp(g_recovery, 1);
    if (code == 0) {
        try {
            int (*const steps[])(int) = {handle_logging, handle_signals, handle_context, handle_configuration};
            for (auto step : steps) {
                status = step(1);
                if (status)
                    break;
            }
            if (!status) {
                components = true;
                if (!rbus_uri_handler_init(&g_ctx)) {
                    status = 1;
                } else {
                    rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_INFO, "components initialized");
                    status = fifo_dr_loop();
                }
            }
        } catch (const RbusProgExit &e) {
            status = e.status;
            log_recovery();
        }
    } else {
        status = code;
        log_recovery();
    }

    rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_INFO, "Closing down shutters");
    if (components) {
        rbus_uri_handler_uninit();
        rbus_log(g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_INFO, "components uninitialized");
        components = false;
    }
    handle_configuration(0);
    handle_context(0);
    handle_signals(0);
    handle_logging(0);
    return status;
}
