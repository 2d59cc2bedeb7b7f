#include "spotd_player_cmd.h"

#include "tvo_log.h"
#include "tvo_util.h"

#include <stdlib.h>
#include <string.h>

#define PLAYER_LOG_CAT "com.telvo.rova.player3.spotd"

namespace {

/* Table order is the matching order: a longer name that begins with a shorter one comes first. */
const char *const kCommandNames[] = {
    "play_new_file",
    "liveon_break",
    "liveoff_break",
    "liveon",
    "liveoff",
    "set_afp_detect_offset",
    "rescue_start_check_state_for_handshake",
    "ts_parse_eof",
    "stopi",
    "play_stopi",
    "quit_play",
    "playi",
    "vid_disp_completed",
    "play_dtmf_tone",
    "crop_resize",
    "play_dve",
};
constexpr int kNumCommands = sizeof(kCommandNames) / sizeof(kCommandNames[0]);
static_assert(kNumCommands == SPOTD_CMD_PLAY_DVE, "one name per command id");

enum class Kind { Text, Int, Int64, Uint64 };

struct Key {
    const char *name;
    Kind kind;
    size_t offset;
    size_t size; /* bytes of a text field */
};

#define TEXT_KEY(n, f) {n, Kind::Text, offsetof(spotd_player_cmd_t, f), sizeof(spotd_player_cmd_t::f)}
#define INT_KEY(n, f) {n, Kind::Int, offsetof(spotd_player_cmd_t, f), 0}

/* Keys of every command but playi. "resize_*" must come before "resize". */
const Key kCmdKeys[] = {
    TEXT_KEY("filename", filename),
    INT_KEY("av_offset_in_ms", av_offset_in_ms),
    INT_KEY("start_timecode_ms", start_timecode_ms),
    {"byte_offset", Kind::Int64, offsetof(spotd_player_cmd_t, byte_offset), 0},
    INT_KEY("duration", duration),
    INT_KEY("segment_id", segment_id),
    TEXT_KEY("cookie", cookie),
    TEXT_KEY("type", type),
    TEXT_KEY("dtmf_seq", dtmf_seq),
    TEXT_KEY("timestamp", timestamp),
    TEXT_KEY("vid_disp_start_time", timestamp),
    /* 64-bit: trigger detection sends monotonic milliseconds, which pass 32 bits after 49 days */
    {"splice_clock_ts", Kind::Uint64, offsetof(spotd_player_cmd_t, splice_clock_ts), 0},
    INT_KEY("offset", offset),
    INT_KEY("seek_offset", seek_offset),
    INT_KEY("max_nw_pcm_val", max_nw_pcm_val),
    INT_KEY("total_delay_ms", total_delay_ms),
    INT_KEY("tot_vid_milliseconds", tot_vid_milliseconds),
    INT_KEY("startX", startX),
    INT_KEY("startY", startY),
    INT_KEY("width", width),
    INT_KEY("height", height),
    INT_KEY("resize_startX", squeeze_x),
    INT_KEY("dve_posx", squeeze_x),
    INT_KEY("resize_startY", squeeze_y),
    INT_KEY("dve_posy", squeeze_y),
    INT_KEY("resize_width", squeeze_width),
    INT_KEY("dve_width", squeeze_width),
    INT_KEY("resize_height", squeeze_height),
    INT_KEY("dve_height", squeeze_height),
    INT_KEY("resize", resize),
    TEXT_KEY("primary_cookie", primary_cookie),
};

#undef TEXT_KEY
#undef INT_KEY

bool matches(const char *text, const char *name)
{
    return strncmp(text, name, strlen(name)) == 0;
}

/* Copies `src` into a field of `size` bytes, cut to size - 1 characters. */
void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void store(spotd_player_cmd_t *out, const Key &k, const char *value)
{
    char *field = reinterpret_cast<char *>(out) + k.offset;
    switch (k.kind) {
    case Kind::Text:
        copy_text(field, k.size, value);
        break;
    case Kind::Int: {
        int v = (int)strtol(value, nullptr, 10);
        memcpy(field, &v, sizeof v);
        break;
    }
    case Kind::Int64: {
        int64_t v = (int64_t)strtoull(value, nullptr, 10);
        memcpy(field, &v, sizeof v);
        break;
    }
    case Kind::Uint64: {
        uint64_t v = strtoull(value, nullptr, 10);
        memcpy(field, &v, sizeof v);
        break;
    }
    }
}

void parse_cmd_keys(const __spotd_key_value_t *pairs, int n, spotd_player_cmd_t *out)
{
    for (int i = 1; i < n; i++) {
        for (const Key &k : kCmdKeys) {
            if (matches(pairs[i].name, k.name)) {
                store(out, k, pairs[i].value);
                break;
            }
        }
    }
}

/* The cookie list of an island: pieces between '#' characters (senders put "##" between
 * cookies), each cut to a cookie's size; pieces past the table's size are dropped. */
void split_cookies(char *value, spotd_localization_msg_t *island)
{
    memset(island->cookies, 0, sizeof island->cookies);
    island->num_cookies = 0;
    int dropped = 0;
    char *save = nullptr;
    for (char *c = strtok_r(value, "#", &save); c; c = strtok_r(nullptr, "#", &save)) {
        if (island->num_cookies == SPOTD_MAX_COOKIES_IN_ISLAND) {
            dropped++;
            continue;
        }
        copy_text(island->cookies[island->num_cookies++], SPOTD_COOKIE_LEN, c);
    }
    if (dropped)
        TVO_LOG(PLAYER_LOG_CAT, LOG4C_PRIORITY_WARN, "PLAYI carries %d cookies more than %d. Ignoring them",
                dropped, SPOTD_MAX_COOKIES_IN_ISLAND);
}

void parse_island_keys(__spotd_key_value_t *pairs, int n, spotd_localization_msg_t *island)
{
    for (int i = 1; i < n; i++) {
        const char *name = pairs[i].name;
        char *value = pairs[i].value;
        if (matches(name, "playlistFile"))
            copy_text(island->playlist_file, sizeof island->playlist_file, value);
        else if (matches(name, "playlistId"))
            island->island_id = (int)strtol(value, nullptr, 10);
        else if (matches(name, "position"))
            island->position = (int)strtol(value, nullptr, 10);
        else if (matches(name, "numAds"))
            island->num_ads = (int)strtol(value, nullptr, 10);
        else if (matches(name, "island_duration"))
            island->island_duration = (int)strtol(value, nullptr, 10);
        else if (matches(name, "cookie"))
            split_cookies(value, island);
    }
}

} // namespace

const char *spotd_player_cmd_name(int id)
{
    if (id < 1 || id > kNumCommands)
        return nullptr;
    return kCommandNames[id - 1];
}

int spotd_player_cmd_parse(const char *msg, size_t len, spotd_player_cmd_t *out, spotd_localization_msg_t *island)
{
    memset(out, 0, sizeof *out);
    if (!msg)
        return SPOTD_CMD_NONE;

    /* The splitter writes into the text: work on a terminated copy of at most one queue message. */
    char text[SPOTD_PLAYER_CMD_MSG_MAX];
    size_t n_text = strnlen(msg, len < sizeof text - 1 ? len : sizeof text - 1);
    memcpy(text, msg, n_text);
    text[n_text] = '\0';

    __spotd_key_value_t pairs[SPOTD_PLAYER_CMD_MAX_PAIRS];
    int n = spotd_util_parse_key_value(text, pairs, SPOTD_PLAYER_CMD_MAX_PAIRS);
    if (n < 1)
        return SPOTD_CMD_NONE;

    const char *command = pairs[0].value;
    int id = SPOTD_CMD_NONE;
    for (int i = 0; i < kNumCommands; i++) {
        if (matches(command, kCommandNames[i])) {
            id = i + 1;
            break;
        }
    }
    if (id == SPOTD_CMD_NONE)
        return SPOTD_CMD_NONE;
    copy_text(out->command, sizeof out->command, command);

    if (id == SPOTD_CMD_PLAYI) {
        if (!island)
            return id;
        memset(island, 0, sizeof *island);
        parse_island_keys(pairs, n, island);
        /* the island's per-ad table holds SPOTD_MAX_ADS_IN_ISLAND ads */
        if (island->num_ads > SPOTD_MAX_ADS_IN_ISLAND) {
            TVO_LOG(PLAYER_LOG_CAT, LOG4C_PRIORITY_ERROR, "PLAYI with numAds %d above %d. Ignoring PLAYI",
                    island->num_ads, SPOTD_MAX_ADS_IN_ISLAND);
            return SPOTD_CMD_DROPPED;
        }
        return id;
    }

    parse_cmd_keys(pairs, n, out);

    if (id == SPOTD_CMD_PLAY_DTMF_TONE) {
        /* the field holds a few characters more than the limit, so a cut sequence still shows */
        static_assert(sizeof(spotd_player_cmd_t::dtmf_seq) > SPOTD_MAX_DTMF_CHARS + 1, "room to see an overlong sequence");
        const char *seq = out->dtmf_seq;
        if (strlen(seq) > SPOTD_MAX_DTMF_CHARS) {
            /* One bad command must not end the process: the line stays, the command is dropped. */
            TVO_LOG(PLAYER_LOG_CAT, LOG4C_PRIORITY_FATAL,
                    "Number of characters in dtmf sequence %s is greater than %d. Aborting ..", seq,
                    SPOTD_MAX_DTMF_CHARS);
            return SPOTD_CMD_DROPPED;
        }
    }
    return id;
}
