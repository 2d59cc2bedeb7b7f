/* rbus_cfs: the box's file-assembly service. Reads the paths that rbus_fifo_dr announces on
 * the path-notification FIFO, assembles the zip segments of each session into its file, checks
 * it and puts it in place (lib/dss). Configured by ROVABUS_ environment variables only. */
#include "db/rbus_db.h"
#include "dr/rbus_dr_context.h"
#include "dr/rbus_prog.h"
#include "dss/cfs_context.h"
#include "dss/cfs_session.h"
#include "dss/cfs_session_pool.h"
#include "utils/acc_file_fnxs.h"
#include "utils/binf42d.h"
#include "utils/rbus_env.h"
#include "utils/rbus_log.h"
#include "utils/rbus_strfnxs.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

/* rbus_cfs opens the env namespace of the bus database only (no ops-logger). */
t_rbus_plugin *g_rbus_db_plugins[] = {&g_rbus_db_env_plugin_desc};
int g_rbus_num_plugins = 1;

namespace {

const char PROGRAM_TAG[] = "<cfs> ";

sigjmp_buf g_recovery_point;
char g_input_record[CFS_INPUT_RECORD_LEN];

t_rbus_env_nv g_envs[] = {
    {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", &g_cfs_ctx.cfg_fifo_path, 0},
    {"ROVABUS_ROVA_CFS_C_TERM_MSG", &g_cfs_ctx.cfg_term_msg, 0},
    {"ROVABUS_ROVA_CFS_C_ROOT_FOLDER", &g_cfs_ctx.cfg_cfs_root_folder, 0},
    {"ROVABUS_ROVA_CFS_C_FAIL_PATH", &g_cfs_ctx.cfg_fail_path, 0},
    {"ROVABUS_ROVA_CFS_C_OVER_PATH", &g_cfs_ctx.cfg_over_path, 0},
    {"ROVABUS_ROVA_CFS_C_CANCEL_PATH", &g_cfs_ctx.cfg_cancel_path, 0},
    {"ROVABUS_ROVA_CFS_C_QNC_2_ROVA_XFER_DELAY", &g_cfs_ctx.cfg_xfer_delay, 0},
    {"ROVABUS_ROVA_CFS_C_SESSION_ALLOC_QUANTA", &g_cfs_ctx.cfg_alloc_quanta, 0},
    {"ROVABUS_ROVA_CFS_C_SESSION_ON_DISK", &g_cfs_ctx.cfg_session_on_disk, 0},
    {"ROVABUS_ROVA_CFS_C_UNZIP_NICE_VALUE", &g_cfs_ctx.cfg_unzip_nice_value, 0},
    {"ROVABUS_ROVA_CFS_C_MD5SUM_NICE_VALUE", &g_cfs_ctx.cfg_md5sum_nice_value, 0},
    {"ROVABUS_ROVA_CFS_C_CAT_NICE_VALUE", &g_cfs_ctx.cfg_cat_nice_value, 0},
    {"ROVABUS_ROVA_CFS_C_RM_NICE_VALUE", &g_cfs_ctx.cfg_rm_nice_value, 0},
    {"ROVABUS_SESSION_PREFIX", &g_cfs_ctx.cfg_session_prefix, 0},
    {"ROVABUS_ROVA_TRACKER_PATH", &g_cfs_ctx.tracker_path, 0},
    {"ROVABUS_ROVA_CFS_C_DROP_INPUT", &g_cfs_ctx.cfg_cfs_drop_input, 0},
};
const int NUM_ENVS = sizeof g_envs / sizeof g_envs[0];

#define LOG_MAIN(prio, ...) rbus_log(g_rbus_log_cat_cfs_main, LOG4C_PRIORITY_##prio, __VA_ARGS__)


int handle_logging(int setup)
{
    if (setup) {
        rbus_log_init(PROGRAM_TAG);
        rbus_db_open();
        rbus_log_rehash();
        log_action(setup, 0, "handle_logging");
    } else {
        rbus_db_close();
        rbus_log_uninit();
    }
    return 0;
}

int handle_signals(int setup)
{
    if (setup) {
        /* not SIGABRT: an internal error ends rbus_cfs at once */
        static const int signals[] = {SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGSEGV, SIGFPE, SIGILL, SIGBUS};
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = signal_handler;
        sigemptyset(&sa.sa_mask);
        for (int s : signals)
            sigaction(s, &sa, nullptr);
    }
    log_action(setup, 0, "handle_signals");
    return 0;
}

int handle_context(int setup)
{
    if (setup)
        memset(&g_cfs_ctx, 0, sizeof g_cfs_ctx);
    log_action(setup, 0, "handle_context");
    return 0;
}

bool g_env_read = false;

int handle_incoming_fifo(int setup)
{
    t_rbus_binf42d_context &in = g_cfs_ctx.binf42d_in_ctx;
    if (!setup) {
        binf42d_close(&in, "rbus_fifo_dr:releasing incoming resources", 1);
        return 0;
    }
    unlink(g_cfs_ctx.cfg_fifo_path);
    memset(&in, 0, sizeof in);
    in.path = g_cfs_ctx.cfg_fifo_path;
    in.buffer = g_input_record;
    in.buffer_len = sizeof g_input_record;
    in.read = 1;
    in.fifo = 1;
    in.create = 1;
    in.fd = -1;
    binf42d_open(&in, "rbus_fifo_dr:creating incoming resources");
    if (in.no_op) {
        log_bin_file_42d_error(&in, "handle_incoming_fifo", g_rbus_log_cat_cfs_main);
        return 4;
    }
    return 0;
}

int configure()
{
    t_cfs_context &c = g_cfs_ctx;
    g_env_read = true;
    if (!rbus_read_env_vars(g_envs, NUM_ENVS, g_rbus_log_cat_cfs_main, "cfs"))
        return 3;
    c.xfer_delay = atoi(c.cfg_xfer_delay);
    if (c.xfer_delay == 0) {
        LOG_MAIN(ERROR, "Bad value for xfer_delay (%s)", c.cfg_xfer_delay);
        return 6;
    }
    c.alloc_quanta = atoi(c.cfg_alloc_quanta);
    if (c.alloc_quanta == 0) {
        LOG_MAIN(ERROR, "Bad value for alloc_quanta (%s)", c.cfg_alloc_quanta);
        return 5;
    }
    if (acc_is_a_file(c.cfg_session_on_disk) != PQS_YES) {
        LOG_MAIN(ERROR, "%s : is not present or not a file", c.cfg_session_on_disk);
        return 8;
    }
    c.tracker_fp = file_open(c.tracker_path, "ae");
    if (!c.tracker_fp)
        return 2;
    int ret = handle_incoming_fifo(1);
    if (ret)
        return ret;
    c.b_cfs_drop_input = atoi(c.cfg_cfs_drop_input);
    if (c.b_cfs_drop_input)
        LOG_MAIN(WARN, "Input filepaths will be dropped and thus will not processed");
    return 0;
}

int handle_configuration(int setup)
{
    t_cfs_context &c = g_cfs_ctx;
    if (setup) {
        int ret = configure();
        log_action(setup, ret, "handle_configuration");
        return ret;
    }
    if (c.tracker_fp) {
        fclose(c.tracker_fp);
        c.tracker_fp = nullptr;
    }
    handle_incoming_fifo(0);
    if (g_env_read) {
        rbus_uninit_env_vars(g_envs, NUM_ENVS);
        g_env_read = false;
    }
    log_action(setup, 0, "handle_configuration");
    return 0;
}

void log_recovery()
{
    LOG_MAIN(INFO, "[%s] *** Cleanly closing for signal (%d)", "main", rbus_prog_last_signal());
    bt_display_frames_and_symbols();
    bt_release_frames_and_symbols();
}

int cfs_fifo_loop()
{
    static const char fn[] = "cfs_fifo_loop";
    t_cfs_context &c = g_cfs_ctx;
    t_rbus_binf42d_context &in = c.binf42d_in_ctx;
    LOG_MAIN(INFO, "[%s] started", fn);
    for (;;) {
        rbus_prog_wait_begin();
        binf42d_read_packet(&in);
        rbus_prog_wait_end();
        if (in.no_op)
            break;
        g_input_record[in.op_len] = '\0'; /* op_len < buffer_len */
        char *line = rbus_trim(g_input_record);
        if (!*line || !strcmp(line, c.cfg_term_msg) || c.b_cfs_drop_input)
            continue;
        if (!strncmp(line, "CANCEL ", 7))
            cfs_cancel_incoming_path(line + 7, 1);
        else
            cfs_process_incoming_path(line, 1);
    }
    log_bin_file_42d_error(&in, fn, g_rbus_log_cat_cfs_main);
    LOG_MAIN(INFO, "[%s] ended", fn);
    return in.terminated ? 0 : 10;
}

} // namespace

/* A failed operation of the bus database: main leaves through its teardown with 20. */
void rbus_db_on_exception(const char *msg)
{
    LOG_MAIN(FATAL, "rbus_db_exception> %s", msg);
    throw RbusProgExit{RBUS_PROG_EXIT_DB_EXCEPTION};
}

int main()
{
    prctl(PR_SET_NAME, "rbus_cfs", 0, 0, 0);
    rbus_prog_set_step_category(&g_rbus_log_cat_cfs_main);
    rbus_prog_set_recovery(&g_recovery_point);
    static volatile int status = 0;
    static volatile int pool_loaded = 0;
    static volatile int steps_done = 0;

    int code = sigsetjmp(g_recovery_point, 1);
    if (code == 0) {
        try {
            int (*const steps[])(int) = {handle_logging, handle_signals, handle_context, handle_configuration};
            for (auto step : steps) {
                steps_done = steps_done + 1;
                status = step(1);
                if (status)
                    break;
            }
            if (!status) {
                cfs_utilfnxs_init();
                cfs_init_session_context_allocator();
                pool_loaded = 1;
                cfs_handle_dangling_sessions();
                status = cfs_fifo_loop();
            }
        } catch (const RbusProgExit &e) {
            status = e.status;
            log_recovery();
        }
    } else {
        status = code;
        log_recovery();
    }

    cfs_clear_session_hash();
    if (pool_loaded) {
        pool_loaded = 0;
        cfs_uninit_session_context_allocator();
    }
    /* teardown in reverse order, of the steps that ran */
    int (*const teardown[])(int) = {handle_configuration, handle_context, handle_signals, handle_logging};
    for (int i = 0; i < 4; i++) {
        if (4 - i <= steps_done)
            teardown[i](0);
    }
    return status;
}
