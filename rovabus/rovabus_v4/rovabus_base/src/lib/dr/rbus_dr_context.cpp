#include "dr/rbus_dr_context.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
t_rbus_dr_context *g_tracker_ctx = nullptr;
/* Tracker lines come from the main thread; the lock keeps a line whole should a worker
 * ever write one. */
std::mutex g_tracker_mutex;
} // namespace

void rbus_dr_set_tracker_context(t_rbus_dr_context *dr_ctx)
{
    std::lock_guard<std::mutex> lock(g_tracker_mutex);
    g_tracker_ctx = dr_ctx;
}

void rbus_dr_dump_tracker_msg(const char *format, ...)
{
    std::lock_guard<std::mutex> lock(g_tracker_mutex);
    RBUS_ASSERT(g_tracker_ctx && g_tracker_ctx->tracker_fp);
    va_list args;
    va_start(args, format);
    vsnprintf(g_tracker_ctx->tracker_buffer, sizeof g_tracker_ctx->tracker_buffer, format, args);
    va_end(args);
    fputs(g_tracker_ctx->tracker_buffer, g_tracker_ctx->tracker_fp);
    fputc('\n', g_tracker_ctx->tracker_fp);
    fflush(g_tracker_ctx->tracker_fp);
}

void log_bin_file_42d_error(const t_rbus_binf42d_context *ctx, const char *context,
                            log4c_category_t *category)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&text, &len);
    RBUS_ASSERT(mem);
    dump_reason_for_no_op(ctx, mem, context);
    fclose(mem);
    rbus_log(category ? category : g_rbus_log_cat_fifo_dr, LOG4C_PRIORITY_ERROR, "[%s] %s:bin_file_42d_failed (%s)",
             "log_bin_file_42d_error", context, text ? text : "");
    free(text);
}
