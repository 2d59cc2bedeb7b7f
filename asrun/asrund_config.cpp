/* Settings of asrund: "/etc/asrund.conf" and the two file names of the command line. */
#include "asrund.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_propload.h"

namespace {

#define KEY(k) "com.telvo.rova.asrund." k

struct NumKey {
    const char *key;
    int asrund_settings::*field;
};
struct TextKey {
    const char *key;
    char *asrund_settings::*field;
};

const NumKey kNumKeys[] = {
    {KEY("msgq_maxmsgs"), &asrund_settings::msgq_maxmsgs},
    {KEY("msgq_msgsize"), &asrund_settings::msgq_msgsize},
    {KEY("start_token_width"), &asrund_settings::start_token_width},
    {KEY("winbegin_offset"), &asrund_settings::winbegin_offset},
    {KEY("winbegin_width"), &asrund_settings::winbegin_width},
    {KEY("winend_offset"), &asrund_settings::winend_offset},
    {KEY("winend_width"), &asrund_settings::winend_width},
    {KEY("actairtime_offset"), &asrund_settings::actairtime_offset},
    {KEY("actairtime_width"), &asrund_settings::actairtime_width},
    {KEY("actairduration_offset"), &asrund_settings::actairduration_offset},
    {KEY("actairduration_width"), &asrund_settings::actairduration_width},
    {KEY("adstatus_offset"), &asrund_settings::adstatus_offset},
    {KEY("adstatus_width"), &asrund_settings::adstatus_width},
    {KEY("island_id_offset"), &asrund_settings::island_id_offset},
    {KEY("island_id_width"), &asrund_settings::island_id_width},
    {KEY("ad_id_offset"), &asrund_settings::ad_id_offset},
    {KEY("ad_id_width"), &asrund_settings::ad_id_width},
    {KEY("adname_offset"), &asrund_settings::adname_offset},
    {KEY("adname_width"), &asrund_settings::adname_width},
    {KEY("max_line_width"), &asrund_settings::max_line_width},
    {KEY("header_lines"), &asrund_settings::header_lines},
    {KEY("success_status"), &asrund_settings::success_status},
    {KEY("abort_status"), &asrund_settings::abort_status},
    {KEY("winclose_timeout"), &asrund_settings::winclose_timeout},
    {KEY("max_file_size_bytes"), &asrund_settings::max_file_size_bytes},
    {KEY("max_lines"), &asrund_settings::max_lines},
    {"com.telvo.rova.headend_id", &asrund_settings::headend_id},
};

const TextKey kTextKeys[] = {
    {KEY("msgq_name"), &asrund_settings::msgq_name},
    {KEY("schfile_path"), &asrund_settings::schfile_path},
    {KEY("start_token"), &asrund_settings::start_token},
    {"com.telvo.rova.channel_code", &asrund_settings::channel_code},
    {"com.telvo.rova.city_code", &asrund_settings::city_code},
};

#undef KEY

void free_text(char **p)
{
    free(*p);
    *p = nullptr;
}

} // namespace

int AsrundPropertiesVisitor(void *context, const char *key, const char *value)
{
    asrund_settings *s = static_cast<asrund_settings *>(context);
    for (const NumKey &k : kNumKeys) {
        if (strcmp(key, k.key) == 0) {
            s->*k.field = atoi(value);
            return 1;
        }
    }
    for (const TextKey &k : kTextKeys) {
        if (strcmp(key, k.key) == 0) {
            char *copy = strdup(value);
            if (copy) {
                free(s->*k.field);
                s->*k.field = copy;
            }
            return 1;
        }
    }
    return 1;
}

int asrund_check_config(const asrund_settings *s)
{
    int bad = 0;
    /* Times go into their columns as 11 characters whatever the width: a narrower column
     * would have the next column overwritten in every as-run line. */
    const struct {
        const char *key;
        int width;
    } times[] = {{"com.telvo.rova.asrund.actairtime_width", s->actairtime_width},
                 {"com.telvo.rova.asrund.actairduration_width", s->actairduration_width}};
    for (const auto &t : times) {
        if (t.width < ASRUND_TIME_TEXT_LEN) {
            TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR,
                    "Configuration refused: %s is %d, but times are written as %d characters "
                    "(hh:mm:ss.ff); the column must be at least %d wide\n",
                    t.key, t.width, ASRUND_TIME_TEXT_LEN, ASRUND_TIME_TEXT_LEN);
            bad = 1;
        }
    }
    const struct {
        const char *key;
        int width;
    } columns[] = {{"winbegin_width", s->winbegin_width},         {"winend_width", s->winend_width},
                   {"actairtime_width", s->actairtime_width},     {"actairduration_width", s->actairduration_width},
                   {"adstatus_width", s->adstatus_width},         {"island_id_width", s->island_id_width},
                   {"ad_id_width", s->ad_id_width},               {"adname_width", s->adname_width}};
    for (const auto &c : columns) {
        if (c.width < 0 || c.width >= ASRUND_COLUMN_BUF) {
            TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR,
                    "Configuration refused: com.telvo.rova.asrund.%s is %d; a column is 0 to %d characters wide\n",
                    c.key, c.width, ASRUND_COLUMN_BUF - 1);
            bad = 1;
        }
    }
    if (!s->start_token || s->start_token_width <= 0 || (size_t)s->start_token_width > strlen(s->start_token)) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR,
                "Configuration refused: com.telvo.rova.asrund.start_token \"%s\" with start_token_width %d "
                "cannot mark ad lines\n",
                s->start_token ? s->start_token : "", s->start_token_width);
        bad = 1;
    }
    const struct {
        const char *key;
        int value;
    } sizes[] = {{"msgq_msgsize", s->msgq_msgsize},
                 {"max_file_size_bytes", s->max_file_size_bytes},
                 {"max_lines", s->max_lines}};
    for (const auto &z : sizes) {
        if (z.value < 1) {
            TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR,
                    "Configuration refused: com.telvo.rova.asrund.%s is %d\n", z.key, z.value);
            bad = 1;
        }
    }
    if (s->max_line_width < 2) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR,
                "Configuration refused: com.telvo.rova.asrund.max_line_width is %d\n", s->max_line_width);
        bad = 1;
    }
    return bad ? -EINVAL : 0;
}

int asrund_init_config(asrund_settings *s, const char *sch_file, const char *ver_file)
{
    std::string conf = tvo::path(ASRUND_CONF_PATH);
    processProperties(conf.c_str(), s, AsrundPropertiesVisitor);
    s->sch_file = strdup(sch_file);
    s->ver_file = strdup(ver_file);
    if (!s->sch_file || !s->ver_file) {
        asrund_deinit_config(s);
        return -ENOMEM;
    }
    return asrund_check_config(s);
}

void asrund_deinit_config(asrund_settings *s)
{
    for (const TextKey &k : kTextKeys)
        free_text(&(s->*k.field));
    free_text(&s->sch_file);
    free_text(&s->ver_file);
}
