#include "utils/rbus_enum_strs.h"

#include <cstring>

namespace {

const char *const kNamespaceStrs[] = {"ROVABUS_NAMESPACE_ROVA", nullptr};

const char *const kMethodStrs[] = {
    "ROVABUS_METHOD_???",     "ROVABUS_METHOD_POST",         "ROVABUS_METHOD_GET",
    "ROVABUS_METHOD_DELETE",  "ROVABUS_METHOD_POST_ACK",     "ROVABUS_METHOD_GET_ACK",
    "ROVABUS_METHOD_GET_RESPONSE", "ROVABUS_METHOD_DELETE_ACK", "ROVABUS_METHOD_PUT",
    "ROVABUS_METHOD_PUT_ACK", nullptr};

const char *const kTagStrs[] = {
    "ROVABUS_TAGID_INVALID",      "ROVABUS_TAGID_RELATIVE_URI",       "ROVABUS_TAGID_SESSION_NAME",
    "ROVABUS_TAGID_TRANSACTION_ID", "ROVABUS_TAGID_CONTENT_TYPE",     "ROVABUS_TAGID_CONTENT_SEEK_POINT",
    "ROVABUS_TAGID_CONTENT",      "ROVABUS_TAGID_EOPD",               nullptr};

const char *const kContentTypeStrs[] = {
    "ROVABUS_CTYPE_???",        "ROVABUS_CTYPE_SCHEDULE", "ROVABUS_CTYPE_AD_DATA",
    "ROVABUS_CTYPE_AD_META",    "ROVABUS_CTYPE_ADMIN_CMD", "ROVABUS_CTYPE_SCRIPT",
    "ROVABUS_CTYPE_EXECUTABLE", "ROVABUS_CTYPE_CATCHALL",  "ROVABUS_CTYPE_RAW_MPEG188",
    nullptr};

/* The name constants behind the tables of type 1. */
const char *const kDuCmd = "du_cmd";
const char *const kQncDrCmd = "qnc_dr_cmd";
const char *const kRovaDrCmd = "rova_dr_cmd";
const char *const kDuTime = "du_time";
const char *const kRpNms = "rp_nms";
const char *const kRpGnm = "rp_gnm";
const char *const kRpMtd = "rp_mtd";
const char *const kRpCty = "rp_cty";
const char *const kRpSev = "rp_sev";
const char *const kRpSvl = "rp_svl";
const char *const kRpSrc = "rp_src";
const char *const kRpDst = "rp_dst";
const char *const kRpSsn = "rp_ssn";
const char *const kRpPid = "rp_pid";
const char *const kRpPri = "rp_pri";
const char *const kRpDln = "rp_dln";
const char *const kRpSid = "rp_sid";
const char *const kRpTxi = "rp_txi";
const char *const kRpDit = "rp_dit";
const char *const kRpGid = "rp_gid";
const char *const kRpDid = "rp_did";
const char *const kRpBid = "rp_bid";
const char *const kRpPin = "rp_pin";
const char *const kRpCln = "rp_cln";
const char *const kRpLoc = "rp_loc";

const char *const kDuRpSend = "du_rp_send";
const char *const kDuRpRcvd = "du_rp_rcvd";
const char *const kDuRpSent = "du_rp_sent";
const char *const kDuRpComf = "du_rp_comf";
const char *const kDuRpSerf = "du_rp_serf";

const char *const kRpRcvp = "rp_rcvp";
const char *const kRpRcvd = "rp_rcvd";
const char *const kUnxUri = "unx_uri";
const char *const kIllOp = "ill_op";
const char *const kOpFail = "op_fail";
const char *const kUnxRpTerm = "unx_rp_term";
const char *const kUnavlUri = "unavl_uri";
const char *const kUriCrtErr = "uri_crt_err";
const char *const kIntErr = "int_err";

const char *const kSsNull = "null";
const char *const kSsInit = "init";
const char *const kSsReady = "ready";
const char *const kSsXferring = "xferring";
const char *const kSsComplete = "complete";

const char *const *const kLogCmdStrs[] = {
    &kDuCmd, &kQncDrCmd, &kRovaDrCmd, &kDuTime, &kRpNms, &kRpGnm, &kRpMtd, &kRpCty, &kRpSev,
    &kRpSvl, &kRpSrc,    &kRpDst,     &kRpSsn,  &kRpPid, &kRpPri, &kRpDln, &kRpSid, &kRpTxi,
    &kRpDit, &kRpGid,    &kRpDid,     &kRpBid,  &kRpPin, &kRpCln, &kRpLoc, nullptr};

const char *const *const kDuEventStrs[] = {&kDuRpSend, &kDuRpRcvd, &kDuRpSent, &kDuRpComf, &kDuRpSerf, nullptr};

const char *const *const kDrEventStrs[] = {&kRpRcvp,  &kRpRcvd,   &kUnxUri,    &kIllOp, &kOpFail,
                                          &kUnxRpTerm, &kUnavlUri, &kUriCrtErr, &kIntErr, nullptr};

const char *const *const kSessionStateStrs[] = {&kSsNull, &kSsInit, &kSsReady, &kSsXferring, &kSsComplete, nullptr};

template <typename T, int N> constexpr int count(T (&)[N])
{
    return N;
}

} // namespace

const t_rbus_enum_namespace_table_entry g_rbus_enum_namespace_table[ROVABUS_EN_ALL] = {
    {kNamespaceStrs, count(kNamespaceStrs), 0},       {kMethodStrs, count(kMethodStrs), 0},
    {kTagStrs, count(kTagStrs), 0},                   {kContentTypeStrs, count(kContentTypeStrs), 0},
    {kLogCmdStrs, count(kLogCmdStrs), 1},             {kDuEventStrs, count(kDuEventStrs), 1},
    {kDrEventStrs, count(kDrEventStrs), 1},           {kSessionStateStrs, count(kSessionStateStrs), 1},
};

static const char *entry(const t_rbus_enum_namespace_table_entry &t, int i)
{
    if (t.type == 0)
        return static_cast<const char *const *>(t.strs)[i];
    const char *const *ref = static_cast<const char *const *const *>(t.strs)[i];
    return ref ? *ref : nullptr;
}

const char *rbus_get_enum_str(int en_ns, int value)
{
    if (en_ns < 0 || en_ns >= ROVABUS_EN_ALL)
        return nullptr;
    const t_rbus_enum_namespace_table_entry &t = g_rbus_enum_namespace_table[en_ns];
    if (value < 0 || value >= t.num_strs)
        return nullptr;
    return entry(t, value);
}

static int find_in(int en_ns, const char *text)
{
    const t_rbus_enum_namespace_table_entry &t = g_rbus_enum_namespace_table[en_ns];
    for (int i = 0; i < t.num_strs; i++) {
        const char *s = entry(t, i);
        if (s && strcmp(s, text) == 0)
            return i;
    }
    return -1;
}

int rbus_get_enum_value(int en_ns, const char *text)
{
    if (!text || en_ns < 0 || en_ns > ROVABUS_EN_ALL)
        return -1;
    if (en_ns != ROVABUS_EN_ALL)
        return find_in(en_ns, text);
    for (int ns = 0; ns < ROVABUS_EN_ALL; ns++) {
        int i = find_in(ns, text);
        if (i >= 0)
            return i;
    }
    return -1;
}
