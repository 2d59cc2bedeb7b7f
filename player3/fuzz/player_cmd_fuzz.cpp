/* The main-task command parser fed with arbitrary queue messages (not terminated: the input's
 * bytes are all there is). Besides the sanitizers' findings, the records must come out with
 * every text terminated inside its field and the island within its limits. */
#include "spotd_player_cmd.h"
#include "tvo_fuzz_log.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

void check_text(const char *field, size_t size)
{
    if (memchr(field, '\0', size) == nullptr)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tvo_fuzz_discard_logs("com.telvo.rova.player3.spotd");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    spotd_player_cmd_t out;
    spotd_localization_msg_t island;
    memset(&island, 0, sizeof island);
    int id = spotd_player_cmd_parse(reinterpret_cast<const char *>(data), size, &out, &island);
    if (id < SPOTD_CMD_DROPPED || id > SPOTD_CMD_PLAY_DVE)
        __builtin_trap();
    check_text(out.command, sizeof out.command);
    check_text(out.filename, sizeof out.filename);
    check_text(out.cookie, sizeof out.cookie);
    check_text(out.primary_cookie, sizeof out.primary_cookie);
    check_text(out.type, sizeof out.type);
    check_text(out.dtmf_seq, sizeof out.dtmf_seq);
    check_text(out.timestamp, sizeof out.timestamp);
    if (id > 0 && strncmp(out.command, spotd_player_cmd_name(id), strlen(spotd_player_cmd_name(id))) != 0)
        __builtin_trap();
    if (id == SPOTD_CMD_PLAY_DTMF_TONE && strlen(out.dtmf_seq) > SPOTD_MAX_DTMF_CHARS)
        __builtin_trap();
    check_text(island.playlist_file, sizeof island.playlist_file);
    if (island.num_cookies < 0 || island.num_cookies > SPOTD_MAX_COOKIES_IN_ISLAND)
        __builtin_trap();
    for (int i = 0; i < island.num_cookies; i++)
        check_text(island.cookies[i], sizeof island.cookies[i]);
    if (id == SPOTD_CMD_PLAYI && island.num_ads > SPOTD_MAX_ADS_IN_ISLAND)
        __builtin_trap();
    return 0;
}
