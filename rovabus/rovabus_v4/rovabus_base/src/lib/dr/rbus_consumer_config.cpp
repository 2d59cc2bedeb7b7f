#include "dr/rbus_consumer_config.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_filelock.h"
#include "utils/rbus_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* A decimal setting; anything that is not a number (":default:" included) reads as 0. */
int read_decimal(const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text)
        return 0;
    return (int)v;
}

} // namespace

RbusConsumerConfig::RbusConsumerConfig(t_rbus_dr_context *dr_ctx) : dr_ctx(dr_ctx)
{
    rehash();
}

RbusConsumerConfig::~RbusConsumerConfig()
{
    free(group_ids);
    if (uuid) {
        /* the credential does not linger in freed memory */
        memset(uuid, 0, (size_t)uuid_len);
        free(uuid);
    }
    if (dr_ctx && dr_ctx->log_rest_packet_buffer) {
        free(dr_ctx->log_rest_packet_buffer);
        dr_ctx->log_rest_packet_buffer = nullptr;
        dr_ctx->log_rest_packet_buffer_size = 0;
    }
}

void RbusConsumerConfig::rehash()
{
    config_ok = true;
    readBoxId();
    readGroupIds();
    readBoxUUID();
    readLogRestPacketsConfig();
    post_ack_params = slurpFile(dr_ctx->def_send_ack_param_file);
    get_ack_params = slurpFile(dr_ctx->def_get_ack_param_file);
    get_response_params = slurpFile(dr_ctx->def_get_response_param_file);
    delete_ack_params = slurpFile(dr_ctx->def_delete_ack_param_file);
    max_qnc_to_rova_xfer_delay_in_secs = read_decimal(dr_ctx->max_qnc_to_rova_xfer_delay_in_secs);
    rp_context_max_life_in_secs = read_decimal(dr_ctx->rp_context_max_life_in_secs);
    check_rp_contexts_every_n_secs = read_decimal(dr_ctx->check_rp_contexts_every_n_secs);
}

void RbusConsumerConfig::readBoxId()
{
    char *bid = nullptr;
    if (rbus_get_bid(dr_ctx->bid_path_name, &bid) && bid) {
        unsigned v = 0;
        sscanf(bid, "%u", &v);
        box_id = v;
    } else {
        box_id = 1;
        rbus_set_bid(dr_ctx->bid_path_name, 1);
        bid = strdup("1");
    }
    /* The acknowledgement lines name the box by the id text found in the folder. */
    free(dr_ctx->bid);
    dr_ctx->bid = bid;
    dr_ctx->box_id = box_id;
}

void RbusConsumerConfig::readGroupIds()
{
    int count = rbus_get_gids(dr_ctx->gid_path_name, nullptr, 0);
    if (count <= 0) {
        rbus_add_gid(dr_ctx->gid_path_name, box_id);
        count = 1;
    }
    uint32_t *ids = (uint32_t *)calloc((size_t)count, sizeof *ids);
    RBUS_ASSERT_MSG(ids, "mem");
    int got = rbus_get_gids(dr_ctx->gid_path_name, ids, (uint32_t)count);
    free(group_ids);
    group_ids = ids;
    num_group_ids = got > 0 ? (uint32_t)got : 0;
    if (!isAMemberGroup(box_id)) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_FATAL,
                 "%s : box id %u is not among the groups of %s: inconsistent configuration", __PRETTY_FUNCTION__,
                 box_id, dr_ctx->gid_path_name ? dr_ctx->gid_path_name : "");
        RBUS_ASSERT_MSG(false, "isAMemberGroup(box_id)");
    }
}

void RbusConsumerConfig::readBoxUUID()
{
    if (uuid) {
        memset(uuid, 0, (size_t)uuid_len);
        free(uuid);
        uuid = nullptr;
        uuid_len = 0;
    }
    if (!dr_ctx->uuid_file)
        return;
    char *text = nullptr;
    if (!rbus_get_uuid(dr_ctx->uuid_file, &text)) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "%s : box_uuid=UNAVAILABLE", __PRETTY_FUNCTION__);
        return;
    }
    uuid = text;
    uuid_len = (int)strlen(text);
}

void RbusConsumerConfig::readLogRestPacketsConfig()
{
    if (!dr_ctx->log_rest_packets)
        return;
    int mode = read_decimal(dr_ctx->log_rest_packets);
    switch (mode) {
    case 0:
        dr_ctx->b_log_rest_packets_always = 0;
        dr_ctx->b_log_rest_packets_with_content = 0;
        break;
    case 1:
        dr_ctx->b_log_rest_packets_always = 1;
        dr_ctx->b_log_rest_packets_with_content = 0;
        break;
    case 2:
        dr_ctx->b_log_rest_packets_always = 1;
        dr_ctx->b_log_rest_packets_with_content = 1;
        break;
    case 3:
        dr_ctx->b_log_rest_packets_always = 0;
        dr_ctx->b_log_rest_packets_with_content = 0;
        break;
    case 4:
        dr_ctx->b_log_rest_packets_always = 0;
        dr_ctx->b_log_rest_packets_with_content = 1;
        break;
    default:
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "%s : unsupported REST packet logging mode (%s)",
                 __PRETTY_FUNCTION__, dr_ctx->log_rest_packets);
        dr_ctx->b_log_rest_packets = 0;
        config_ok = false;
        return;
    }
    dr_ctx->b_log_rest_packets = mode;
    if (!dr_ctx->log_rest_packet_buffer) {
        dr_ctx->log_rest_packet_buffer = (char *)calloc(RBUS_DR_LOG_REST_PACKET_BUFFER_SIZE, 1);
        RBUS_ASSERT_MSG(dr_ctx->log_rest_packet_buffer, "mem");
    }
    dr_ctx->log_rest_packet_buffer_size = RBUS_DR_LOG_REST_PACKET_BUFFER_SIZE;
}

std::string RbusConsumerConfig::slurpFile(const char *path)
{
    std::string out;
    FILE *fp = path ? fopen(path, "re") : nullptr;
    if (!fp)
        return out;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, fp)) >= 0) {
        size_t len = (size_t)n;
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            len--;
        if (len > 0 && line[len - 1] == '\\')
            len--;
        out.append(line, len);
    }
    free(line);
    fclose(fp);
    return out;
}

bool RbusConsumerConfig::isAMemberGroup(uint32_t group_id) const
{
    if (group_id == 1)
        return true;
    for (uint32_t i = 0; i < num_group_ids; i++)
        if (group_ids[i] == group_id)
            return true;
    return false;
}

bool RbusConsumerConfig::UUIDMatches(const char *incoming_uuid, int len, bool exact_match)
{
    /* The UUID is the credential of identity and group changes: the lines below show its
     * length, never its characters. */
    if (!incoming_uuid || len <= 0)
        return !exact_match;
    const char *eq = (const char *)memchr(incoming_uuid, '=', (size_t)len);
    if (!eq) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "%s : incoming_uuid_str=(<%d chars>): missing '='",
                 __PRETTY_FUNCTION__, len);
        return false;
    }
    const char *value = eq + 1;
    int value_len = (int)(incoming_uuid + len - value);
    if (value_len <= 0) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "%s : incoming_uuid_str=(%.*s): missing uuid chars",
                 __PRETTY_FUNCTION__, len, incoming_uuid);
        return false;
    }
    if (value_len >= 3 && strncmp(value, "any", 3) == 0)
        return !exact_match;
    if (!uuid) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "%s : incoming_uuid=<%d chars>,box_uuid=UNAVAILABLE",
                 __PRETTY_FUNCTION__, value_len);
        return false;
    }
    if (value_len != uuid_len) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR,
                 "%s : incoming_uuid=<%d chars>,box_uuid=<%d chars>: length mismatch", __PRETTY_FUNCTION__, value_len,
                 uuid_len);
        return false;
    }
    /* compared in full whatever the first difference, so the time taken does not tell */
    unsigned char diff = 0;
    for (int i = 0; i < value_len; i++)
        diff |= (unsigned char)(value[i] ^ uuid[i]);
    if (diff) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR,
                 "%s : incoming_uuid=<%d chars>,box_uuid=<%d chars>: id mismatch", __PRETTY_FUNCTION__, value_len,
                 uuid_len);
        return false;
    }
    return true;
}

void RbusConsumerConfig::modGroupId(bool self, uint32_t group_id, bool add, const char *incoming_uuid, int len)
{
    if (!self) {
        if (box_id == 1) {
            rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
                     "%s : member group operation not allowed as self id  is still universal", __PRETTY_FUNCTION__);
            return;
        }
        if (group_id == box_id) {
            rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
                     "%s : member group operation not allowed as group_id(%u) matches box_id(%u)", __PRETTY_FUNCTION__,
                     group_id, box_id);
            return;
        }
        if (UUIDMatches(incoming_uuid, len, false))
            modMemberGroupId(group_id, add);
        return;
    }
    if (!add && group_id != 1 && group_id != box_id) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "%s : cannot remove self id. selfid(%u), incomingid(%u)",
                 __PRETTY_FUNCTION__, box_id, group_id);
        return;
    }
    if (UUIDMatches(incoming_uuid, len, true))
        modSelfGroupId(group_id, add);
}

void RbusConsumerConfig::modMemberGroupId(uint32_t group_id, bool add)
{
    if (add) {
        if (isAMemberGroup(group_id))
            return;
        rbus_add_gid(dr_ctx->gid_path_name, group_id);
        rehash();
        return;
    }
    if (group_id == box_id) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "%s : cannot remove %u. Its the self-id !",
                 __PRETTY_FUNCTION__, group_id);
        return;
    }
    if (group_id == 1) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "%s : cannot remove universal groupid (%u)",
                 __PRETTY_FUNCTION__, group_id);
        return;
    }
    if (!isAMemberGroup(group_id))
        return;
    rbus_remove_gid(dr_ctx->gid_path_name, group_id);
    rehash();
}

void RbusConsumerConfig::modSelfGroupId(uint32_t group_id, bool add)
{
    replaceSelfGroupId(add ? group_id : 1);
    rehash();
}

void RbusConsumerConfig::replaceSelfGroupId(uint32_t new_group_id)
{
    RBUS_ASSERT_MSG(rbus_delete_bid(dr_ctx->bid_path_name) > 0, "rbus_delete_bid");
    RBUS_ASSERT_MSG(rbus_remove_all_gids(dr_ctx->gid_path_name) > 0, "rbus_remove_all_gids");
    RBUS_ASSERT_MSG(rbus_set_bid(dr_ctx->bid_path_name, new_group_id), "rbus_set_bid");
    RBUS_ASSERT_MSG(rbus_add_gid(dr_ctx->gid_path_name, new_group_id), "rbus_add_gid");
    if (new_group_id != 1)
        RBUS_ASSERT_MSG(rbus_add_gid(dr_ctx->gid_path_name, 1), "rbus_add_gid");
}

std::string RbusConsumerConfig::getMappedPath(const std::string &uri, const std::string &session_name)
{
    (void)session_name;
    std::string mapped;
    if (mapPath(uri, mapped, nullptr) != RBUS_MAP_OK)
        return std::string();
    return mapped;
}

t_rbus_map_result RbusConsumerConfig::mapPath(const std::string &uri, std::string &mapped, size_t *base_len)
{
    char out[RBUS_MAPPED_PATH_LEN];
    mapped.clear();
    t_rbus_map_result r =
        rbus_map_uri_path(uri.c_str(), uri.size(), dr_ctx->uri_mapping_file, out, sizeof out, base_len);
    if (r == RBUS_MAP_OK)
        mapped = out;
    return r;
}

std::string RbusConsumerConfig::getAckUriName() const
{
    return dr_ctx->ack_uri ? dr_ctx->ack_uri : "";
}

uint32_t RbusConsumerConfig::getNewTransactionId()
{
    unsigned int tid = 0;
    bool ok = rbus_get_tid_number(dr_ctx->rbus_tid_file, &tid);
    RBUS_ASSERT_MSG(ok, "rbus_get_tid_number");
    return tid;
}

void RbusConsumerConfig::setRpError()
{
    dr_ctx->rp_error_occurred = 1;
}

void RbusConsumerConfig::unsetRpError()
{
    dr_ctx->rp_error_occurred = 0;
}
