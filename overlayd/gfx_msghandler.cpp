#include "gfx_msghandler.h"

#include "gfx_conf.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_path.h"
#include "tvo_util.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

#define CAT_MAIN "com.telvo.rova.overlayd.main"
#define CAT_OPS_MAIN "com.telvo.rova.ops.overlayd.main"

namespace {

/* The last tuple of that name, or nullptr. */
const char *last_value(char **names, char **values, int n, const char *name)
{
    const char *v = nullptr;
    for (int i = 0; i < n; i++) {
        if (strcmp(names[i], name) == 0)
            v = values[i];
    }
    return v;
}

int int_value(const char *v, int dflt)
{
    return v ? (int)strtol(v, nullptr, 10) : dflt;
}

/* Opens the command queue, creating it when missing; a queue left with a wider mode is
 * narrowed to the owner and its group. */
int open_cmd_queue()
{
    mqd_t q = tvo_mq_create(GFX_CMD_QUEUE, O_CLOEXEC, GFX_CMD_QUEUE_MODE, nullptr);
    return q == (mqd_t)-1 ? -1 : (int)q;
}

} // namespace

int gfx_init_msg_q_n_buf(gfx_msghandler *h)
{
    h->mqd = open_cmd_queue();
    if (h->mqd < 0) {
        perror("Unable to open msgq");
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "failed to create message q! (%s)", "");
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Failed to initialize message queue \n");
        return -1;
    }
    const char *failure = nullptr;
    struct mq_attr attr;
    if (mq_getattr((mqd_t)h->mqd, &attr) != 0) {
        failure = "msg q get-attr failed!";
    } else {
        h->msg_size = attr.mq_msgsize;
        h->buf = static_cast<char *>(malloc((size_t)attr.mq_msgsize + 1));
        if (!h->buf || flush_queue(h->mqd) < 0)
            failure = "msg q buffer allocation failed";
    }
    if (failure) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "%s", failure);
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Failed to initialize message queue \n");
        free(h->buf);
        h->buf = nullptr;
        int rc = mq_close((mqd_t)h->mqd);
        assert(rc == 0);
        (void)rc;
        h->mqd = -1;
        return -1;
    }
    return 0;
}

int gfx_msghandler_create(gfx_msghandler **handler, gfx_scnmgr *scnmgr, gfx_rndr *rndr)
{
    auto *h = static_cast<gfx_msghandler *>(calloc(1, sizeof(gfx_msghandler)));
    if (!h)
        return -12;
    h->mqd = -1;
    h->scnmgr = scnmgr;
    h->rndr = rndr;
    if (gfx_param_table_init() != 0) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Failed to initialize string map \n");
        free(h);
        return -1;
    }
    if (gfx_init_msg_q_n_buf(h) != 0) {
        free(h);
        return -1;
    }
    h->fps = gfx_conf_fps();
    *handler = h;
    return 0;
}

void gfx_msghandler_destroy(gfx_msghandler *h)
{
    if (!h)
        return;
    if (h->mqd >= 0)
        mq_close((mqd_t)h->mqd);
    free(h->buf);
    gfx_param_table_free();
    free(h);
}

int gfx_handle_seq_start(gfx_msghandler *h, char **names, char **values, int n)
{
    gfx_seq_params cmd, file;
    gfx_seq_params_default(&cmd);
    gfx_seq_params_default(&file);
    for (int i = 0; i < n; i++)
        gfx_seq_params_apply(&cmd, names[i], values[i], h->fps);

    if (cmd.too_long) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Parameter %s too long; sequence refused\n",
                gfx_param_name(cmd.too_long - 1));
        return -22;
    }
    if (!cmd.assetid[0]) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Invalid overlayd message received\n");
        return -22;
    }
    /* the asset id is joined into file paths: one folder name, nothing else */
    if (!gfx_assetid_is_safe(cmd.assetid)) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Invalid asset id %s; sequence refused\n", cmd.assetid);
        return -22;
    }

    const char *bugsdir = "";
    gfx_get_config_str_str(GFX_CONF_BUGSDIR, &bugsdir);
    char meta[256];
    int rc;
    int len = snprintf(meta, sizeof meta, "%s/%s/meta.txt", bugsdir, cmd.assetid);
    if (!*bugsdir || len < 0 || (size_t)len >= sizeof meta)
        rc = -2;
    else if (!gfx_conf_in_bugsdir(meta)) /* missing, or linked out of the graphics folder */
        rc = -2;
    else
        rc = gfx_parse_meta(tvo::path(meta).c_str(), &file, h->fps);
    if (rc != 0) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Error parsing meta data file for asset id %s \n", cmd.assetid);
        return rc;
    }

    gfx_seq_params_override(&file, &cmd);
    if (file.too_long) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Parameter %s too long; sequence refused\n",
                gfx_param_name(file.too_long - 1));
        return -22;
    }
    /* The pattern is joined into the path and used as a format: relative, inside the
     * asset, with exactly one number in it. */
    if (!gfx_path_is_safe(file.path)) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "Invalid file name pattern %s [assetid %s]; sequence refused\n",
                file.path, cmd.assetid);
        return -22;
    }
    char joined[GFX_SEQ_PATH_LEN];
    len = snprintf(joined, sizeof joined, "%s/%s/%s", bugsdir, file.assetid, file.path);
    if (len < 0 || (size_t)len >= sizeof joined) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "File name pattern too long [assetid %s]; sequence refused\n",
                cmd.assetid);
        return -22;
    }
    memcpy(file.path, joined, (size_t)len + 1);

    if (!file.seq_id[0]) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Invalid sequence id. [assetid %s] [seq_id %s]\n", file.assetid,
                file.seq_id);
        return -22;
    }
    return gfx_scnmgr_add_sequence(h->scnmgr, &file);
}

int gfx_msghandler_process(gfx_msghandler *h, char *text)
{
    __spotd_key_value_t kv[GFX_MAX_TUPLES];
    int n = spotd_util_parse_key_value(text, kv, GFX_MAX_TUPLES);
    if (n <= 0) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "not enough fields in message\n");
        return 0;
    }
    char *names[GFX_MAX_TUPLES], *values[GFX_MAX_TUPLES];
    for (int i = 0; i < n; i++) {
        names[i] = kv[i].name;
        values[i] = kv[i].value;
    }
    const char *cmd = values[0];
    if (strcmp(cmd, "quit") == 0) {
        printf("got quit message ");
        fflush(stdout);
        return 1;
    }
    if (strcmp(cmd, "seq_start") == 0) {
        gfx_handle_seq_start(h, names, values, n);
    } else if (strcmp(cmd, "seq_stop") == 0) {
        const char *id = last_value(names, values, n, "seq_id");
        if (id && *id && h->scnmgr)
            gfx_scnmgr_remove_sequence(h->scnmgr, id);
    } else if (strcmp(cmd, "seq_stop_all") == 0) {
        if (h->scnmgr)
            gfx_scnmgr_remove_sequence_all(h->scnmgr);
    } else if (strcmp(cmd, "enable_layer") == 0) {
        int layer = int_value(last_value(names, values, n, "layer"), -1);
        if (layer != -1 && h->rndr)
            gfx_rndr_enable_layer(h->rndr, layer);
    } else if (strcmp(cmd, "disable_layer") == 0) {
        int layer = int_value(last_value(names, values, n, "layer"), -1);
        if (layer != -1 && h->rndr)
            gfx_rndr_disable_layer(h->rndr, layer);
    } else if (strcmp(cmd, "set_liveon_mode") == 0) {
        int liveon = int_value(last_value(names, values, n, "liveon"), 0);
        if (h->scnmgr)
            gfx_scnmgr_set_mode(h->scnmgr, liveon);
    } else {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_WARN, "received unknown command %s\n", cmd);
    }
    return 0;
}

int gfx_message_handler(gfx_msghandler *h)
{
    for (;;) {
        TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_DEBUG, "waiting for message\n");
        ssize_t n = mq_receive((mqd_t)h->mqd, h->buf, (size_t)h->msg_size, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_ERROR, "msg q receive failed!\n");
            return -1;
        }
        h->buf[n] = '\0';
        struct timeval now;
        gettimeofday(&now, nullptr);
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_INFO, "%ld.%06ld received msg : %s\n", (long)now.tv_sec,
                (long)now.tv_usec, h->buf);
        if (gfx_msghandler_process(h, h->buf))
            return 0;
    }
}
