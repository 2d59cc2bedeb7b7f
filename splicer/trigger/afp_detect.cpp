#include "afp_detect.h"

#include "afp_end_track.h"
#include "trigger_config.h"
#include "awm_detect.h"
#include "trigger_task.h"
#include "trigger_verify.h"
#include "tvo_log.h"
#include "tvo_path.h"

#include <uthash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define AFP_CAT TRIGGER_CAT
#define AFP_MAX_REGISTER 70

struct afp_play_entry {
    char sigid[AFP_SIGID_LEN];
    int scheduled;
    int detected;
    UT_hash_handle hh;
};

namespace {

afp_play_entry *find_play(afp_detect_ctx_t *ctx, const char *id)
{
    afp_play_entry *e = nullptr;
    HASH_FIND_STR(ctx->plays, id, e);
    return e;
}

void delete_plays(afp_detect_ctx_t *ctx)
{
    afp_play_entry *e, *tmp;
    HASH_ITER(hh, ctx->plays, e, tmp)
    {
        HASH_DEL(ctx->plays, e);
        free(e);
    }
}

/* A newer entry of an id takes the place of the older one. */
void add_play(afp_detect_ctx_t *ctx, const char *id, int scheduled)
{
    afp_play_entry *old = find_play(ctx, id);
    if (old) {
        HASH_DEL(ctx->plays, old);
        free(old);
    }
    afp_play_entry *e = static_cast<afp_play_entry *>(calloc(1, sizeof(afp_play_entry)));
    if (!e)
        exit(255);
    snprintf(e->sigid, sizeof e->sigid, "%s", id);
    e->scheduled = scheduled;
    HASH_ADD_STR(ctx->plays, sigid, e);
}

void reset_all(afp_detect_ctx_t *ctx)
{
    audio_fingerprint_reset_state(ctx->gen, 1);
    audio_fingerprint_unregister_ref_sigs(ctx->gen);
    delete_plays(ctx);
    ctx->state = AFP_STATE_NO_SIGS;
}

std::string sig_path(const afp_detect_ctx_t *ctx, const char *id)
{
    char p[AFP_SIG_DIR_LEN + AFP_SIGID_LEN + 16];
    snprintf(p, sizeof p, "%s/%s_AUD.dat", ctx->sig_dir, id);
    return p;
}

void promo_start(afp_detect_ctx_t *ctx, const char *id, const char *path, int duration, int ms_since_start)
{
    if (ctx->tracking_enabled) {
        TVO_LOG(AFP_CAT, 600, "AFP end detection started for SigId [%s] ", id);
        /* tracking that cannot start would report no end and leave detection off for good:
         * rest for the promo's length instead, as without tracking */
        if (afp_end_detect_start(ctx->gen, id, path, ms_since_start) == 0) {
            ctx->state = AFP_STATE_TRACKING;
            return;
        }
    }
    ctx->idle_target_ms = duration;
    ctx->idle_count = ((int64_t)duration - ms_since_start) * 48 - 24000;
    ctx->state = AFP_STATE_IDLE;
    TVO_LOG(AFP_CAT, 600, "Set idle state for for %d millisecs", (int)(ctx->idle_count / 48));
    audio_fingerprint_reset_state(ctx->gen, 0);
}

void promo_completion(afp_detect_ctx_t *ctx, const afp_detect_result_t &r)
{
    const int diff = r.duration - r.played_duration;
    const std::string path = sig_path(ctx, r.sigid);
    if (diff < 401)
        TVO_LOG(AFP_CAT, 600, "%s Played promo duration same as expected:  %dms - %dms", path.c_str(),
                r.played_duration, r.duration);
    else
        TVO_LOG(AFP_CAT, 300, "%s Played promo duration different from expected: %dms - %dms", path.c_str(),
                r.played_duration, r.duration);
    if (diff < ctx->completed_threshold_ms) {
        snprintf(ctx->msg, sizeof ctx->msg, "fp_completed %s", r.sigid);
        trigger_send_to_event_manager(ctx->msg);
        TVO_LOG(AFP_CAT, 600, "Sending Msg to EVMAN:%s", ctx->msg);
        if (afp_play_entry *e = find_play(ctx, r.sigid))
            e->detected++;
    }
    ctx->state = AFP_STATE_DETECT;
    if (diff >= 281 && ctx->stopi_enabled) {
        const int offset = r.offset_from_end < 0 ? 0 : r.offset_from_end;
        char text[128];
        int n = snprintf(text, sizeof text, "aloop_play_offset %d", offset);
        const mqd_t q = mq_open(TRIGGER_ALOOP_QUEUE, O_RDWR);
        if (q != (mqd_t)-1) {
            mq_send(q, text, (size_t)n + 1, 1);
            mq_close(q);
        } else {
            TVO_LOG(AFP_CAT, 0, "NOT able to open %s", TRIGGER_ALOOP_QUEUE);
        }
        n = snprintf(ctx->msg, sizeof ctx->msg,
                     "action=set_afp_detect_offset, offset=%d, max_nw_pcm_val=%d, duration=%d, total_delay_ms=%d",
                     offset, 0, r.duration, ctx->loop_delay_ms);
        send_msg_to_player(ctx->msg, n + 1);
        n = snprintf(ctx->msg, sizeof ctx->msg, "action=stopi, offset_from_promo_end=%d", offset);
        send_msg_to_player(ctx->msg, n + 1);
        ctx->state = AFP_STATE_IDLE;
        audio_fingerprint_reset_state(ctx->gen, 0);
    }
    afp_end_detect_stop(ctx->gen);
}

void on_detect(afp_detect_ctx_t *ctx, const afp_detect_result_t &r, int64_t ts)
{
    afp_play_entry *e = find_play(ctx, r.sigid);
    const std::string path = sig_path(ctx, r.sigid);
    const int ms = r.ms_since_promo_start;
    /* b. no schedule left: a count that tracked completions or replays pushed past the
     * schedule has none left either */
    if (e && e->detected >= e->scheduled && !ctx->vfp_enabled && !ctx->awm_enabled) {
        TVO_LOG(AFP_CAT, 600, "%s AFP Fingerprint Presence Detected [%d]", path.c_str(), r.score);
        TVO_LOG(AFP_CAT, 600, "Found a match for %s with no schedule. [%d], Frames since start [%d]", r.sigid,
                r.score, ms / 40);
        afp_vwm_reset_vwm_variables(ctx->gen);
        promo_start(ctx, r.sigid, r.path, r.duration, ms);
        return;
    }
    if (ctx->vfp_enabled || ctx->awm_enabled) {
        /* c. */
        ctx->splice_clock = ts + ctx->loop_delay_ms - ms;
        TVO_LOG(AFP_CAT, 600, "%s AFP Fingerprint Presence Detected [%d]", path.c_str(), r.score);
        ctx->state = AFP_STATE_VERIFYING;
        /* a verification whose answers do not come fails once the loop delay of audio has passed */
        trigger_verify_start(ctx, ms, r.sigid, afp_callback_on_trigger_detect, r.awm_noise_seed, r.low_db_flag,
                             ctx->loop_delay_ms);
    } else {
        /* d. */
        TVO_LOG(AFP_CAT, 600, "%s AFP Fingerprint Presence Detected [%d]", path.c_str(), r.score);
        ctx->splice_clock = ts + ctx->loop_delay_ms - ms;
        TVO_LOG(AFP_CAT, 600, "Num frames offset since the promo/ad start = %d ", ms / 40);
        afp_on_final_splice_decision(ctx, ms, r.sigid, r.duration, ctx->loop_delay_ms);
        if (e && !ctx->tracking_enabled)
            e->detected++;
        afp_vwm_reset_vwm_variables(ctx->gen);
        promo_start(ctx, r.sigid, r.path, r.duration, ms);
    }
    ctx->frames_since_detection = 0;
}

std::string read_version(const char *file, bool *ok)
{
    *ok = false;
    FILE *f = fopen(tvo::path(file).c_str(), "r");
    if (!f) {
        TVO_LOG(AFP_CAT, 0, "Unable to open %s\n", file);
        return "";
    }
    char line[AFP_VERSION_LEN] = "";
    if (!fgets(line, sizeof line, f))
        line[0] = '\0';
    fclose(f);
    *ok = true;
    return line;
}

} // namespace

afp_detect_ctx_t *afp_detect_init(int sample_rate, int loop_delay_ms, int unused, int tracking_enabled,
                                  int stopi_enabled, int reserved, int vfp_enabled, int channels, int ac3_mode)
{
    afp_detect_ctx_t *ctx = static_cast<afp_detect_ctx_t *>(calloc(1, sizeof(afp_detect_ctx_t)));
    if (!ctx) {
        TVO_LOG(AFP_CAT, 0, "Malloc for afp_obj failed in function %s\n", "afp_detect_init");
        return nullptr;
    }
    ctx->state = AFP_STATE_NO_SIGS;
    ctx->sample_rate = sample_rate;
    ctx->loop_delay_ms = loop_delay_ms;
    ctx->unused = unused;
    ctx->reserved = reserved;
    ctx->tracking_enabled = tracking_enabled;
    ctx->stopi_enabled = stopi_enabled;
    ctx->vfp_enabled = vfp_enabled;
    ctx->awm_enabled = trigger_config_get_awm_enabled_flag();
    ctx->channels = channels;
    ctx->ac3_mode = ac3_mode;
    ctx->match_duration_ms = trigger_config_get_afp_signature_match_duration();
    ctx->completed_threshold_ms = trigger_config_get_afp_track_fp_completed_threshold();
    if (ctx->match_duration_ms > AFP_MAX_MATCH_DURATION) {
        TVO_LOG(AFP_CAT, 0, "win_compare_duration is greater than MAX match duration supported.. ABORTING");
        abort();
    }
    bool ok = false;
    const std::string version = read_version(trigger_config_get_afp_version_filename(), &ok);
    if (!ok) {
        free(ctx);
        return nullptr;
    }
    afp_gen_params_t p = {};
    p.sample_rate = sample_rate;
    p.stereo = trigger_config_get_audio_track_type() == 2;
    p.match_duration = ctx->match_duration_ms;
    p.lowdb_pulldown = trigger_config_lowdb_audio_pulldown_to_zero();
    p.err_log = afp_trigger_err_log;
    p.info_log = afp_trigger_info_log;
    snprintf(p.version, sizeof p.version, "%s", version.c_str());
    p.peak_wait_factor = afp_peak_wait_factor(ctx->match_duration_ms);
    p.channels = channels;
    p.primary_track = trigger_config_get_primary_track_to_monitor();
    trigger_config_get_afp_primary_track_signature_map(p.track_sig_map, AFP_MAX_TRACKS);
    p.shift = trigger_config_get_trig_det_afp_win_shift_dur();
    ctx->gen = audio_fingerprint_init(&p);
    if (!ctx->gen) {
        free(ctx);
        return nullptr;
    }
    trigger_verify_init(ctx->awm_enabled, vfp_enabled, trigger_config_get_audio_track_type(), channels,
                        p.primary_track);
    return ctx;
}

void afp_detect_deinit(afp_detect_ctx_t *ctx)
{
    if (!ctx)
        return;
    delete_plays(ctx);
    audio_fingerprint_deinit(ctx->gen);
    free(ctx);
}

int afp_detect_process(afp_detect_ctx_t *ctx, const int16_t *samples, int count, int64_t ts)
{
    const int frames = ctx->channels > 0 ? count / ctx->channels : 0;
    if (ctx->state == AFP_STATE_VERIFYING)
        trigger_verify_add_frames(frames);
    ctx->frames_since_detection += frames;
    if (ctx->state == AFP_STATE_NO_SIGS)
        return 0;
    if (ctx->state == AFP_STATE_IDLE) {
        ctx->idle_count -= frames;
        if (ctx->idle_count > 0)
            return 0;
        ctx->state = AFP_STATE_DETECT;
    }
    if (ctx->awm_enabled) {
        /* the whole address: an int would cut a 64-bit one and the task would read elsewhere */
        char text[96];
        const int n = snprintf(text, sizeof text, "%s %llu %d", "awm_new_buf",
                               (unsigned long long)(uintptr_t)samples, count);
        send_msg_to_awm(text, n + 1);
    }
    int detected = 0;
    afp_detect_result_t r = {};
    audio_fingerprint_gen(ctx->gen, samples, count, &detected,
                          ctx->state == AFP_STATE_TRACKING ? AFP_MODE_TRACK : AFP_MODE_DETECT, &r);
    if (ctx->state == AFP_STATE_VERIFYING || !detected)
        return 0;
    if (ctx->state == AFP_STATE_DETECT)
        on_detect(ctx, r, ts);
    else if (ctx->state == AFP_STATE_TRACKING)
        promo_completion(ctx, r);
    return 0;
}

void afp_set_idle_duration(afp_detect_ctx_t *ctx, int ms)
{
    TVO_LOG(AFP_CAT, 600, "Change Idle Duration to %d - delta", ms);
    if (ms > ctx->idle_target_ms)
        ctx->idle_count += ((int64_t)ms - ctx->idle_target_ms) * 48;
}

void handle_fp_register_signatures(afp_detect_ctx_t *ctx, char *msg)
{
    if (ctx->state != AFP_STATE_NO_SIGS) {
        audio_fingerprint_reset_state(ctx->gen, 1);
        audio_fingerprint_unregister_ref_sigs(ctx->gen);
        delete_plays(ctx);
        ctx->state = AFP_STATE_NO_SIGS;
    }
    char *save = nullptr;
    char *tok = strtok_r(msg, " ", &save); /* the command */
    tok = strtok_r(nullptr, " ", &save);
    if (tok)
        snprintf(ctx->sig_dir, sizeof ctx->sig_dir, "%s", tok);
    strtok_r(nullptr, " ", &save); /* the count: not used */
    std::vector<std::string> ids;
    while ((tok = strtok_r(nullptr, " ", &save)) != nullptr) {
        const char *plays = strtok_r(nullptr, " ", &save);
        const int n = plays ? (int)strtol(plays, nullptr, 10) : 0;
        add_play(ctx, tok, n);
        ids.emplace_back(tok);
        if (ids.size() == AFP_MAX_REGISTER) {
            TVO_LOG(AFP_CAT, 300,
                    "Number of signatures being registered is greater than max allowed signatures i.e. %d",
                    AFP_MAX_REGISTER);
            TVO_LOG(AFP_CAT, 600, "Continuing with first %d signatures ONLY", AFP_MAX_REGISTER);
            break;
        }
        if (!plays)
            break;
    }
    std::vector<const char *> list;
    for (const std::string &s : ids)
        list.push_back(s.c_str());
    const int rc = audio_fingerprint_register_ref_sigs(ctx->gen, ctx->sig_dir, (int)list.size(), list.data());
    audio_fingerprint_set_all_sigids_search(ctx->gen);
    if (rc >= 0) {
        ctx->state = AFP_STATE_DETECT;
        return;
    }
    /* the loader leaves in the list the ids it could not load (every id gets a slot) */
    std::string missing;
    for (const char *id : list)
        if (id)
            missing += std::string(id).substr(0, 15) + " ";
    TVO_LOG(AFP_CAT, 0, "Fingerprint register failed. Signature files for %s not found", missing.c_str());
    ctx->state = AFP_STATE_NO_SIGS;
}

void handle_fp_unregister_signatures(afp_detect_ctx_t *ctx)
{
    reset_all(ctx);
}

void handle_replay_fp_detected(afp_detect_ctx_t *ctx, char *msg)
{
    if (!ctx->plays) {
        TVO_LOG(AFP_CAT, 600, "Replay message received without sigid_to_playInfo INITIALIZED ");
        return;
    }
    char id[AFP_SIGID_LEN] = "";
    if (sscanf(msg, "%*s %63s", id) == 1)
        if (afp_play_entry *e = find_play(ctx, id))
            e->detected++;
}

void handle_fp_vwm_detected(afp_detect_ctx_t *ctx, char *msg)
{
    const int promo_id = (int)strtol(msg + strlen("fp_vwm_detected"), nullptr, 10);
    afp_detect_result_t r = {};
    /* the look-up clears the candidates whatever the id: none may be matched later */
    const int found = afp_vwm_get_det_promo_details(ctx->gen, promo_id, &r);
    if (promo_id == 0 || found != 0) {
        TVO_LOG(AFP_CAT, 600, "No VWM match \n");
        ctx->state = AFP_STATE_DETECT;
        return;
    }
    const int64_t elapsed = ctx->sample_rate > 0 ? ctx->frames_since_detection * 1000 / ctx->sample_rate : 0;
    const int ms = r.ms_since_promo_start + (int)elapsed;
    afp_play_entry *e = find_play(ctx, r.sigid);
    /* an id without a play entry has no schedule to splice for */
    if (e && e->detected < e->scheduled) {
        afp_on_final_splice_decision(ctx, (int)elapsed, r.sigid, r.duration, ctx->loop_delay_ms);
        TVO_LOG(AFP_CAT, 600, "%s AFP Fingerprint Presence Detected [%d]", sig_path(ctx, r.sigid).c_str(), r.score);
        TVO_LOG(AFP_CAT, 600, "Num frames offset since the promo/ad start = %d", ms / 40);
        e->detected++;
    } else {
        audio_fingerprint_reset_state(ctx->gen, 1);
        TVO_LOG(AFP_CAT, 600, "Found a match for %s with no schedule.", r.sigid);
    }
    promo_start(ctx, r.sigid, r.path, r.duration, ms);
}

void afp_callback_on_trigger_detect(afp_detect_ctx_t *ctx, int ms, const afp_verdict_t *v)
{
    if (!v->verified || ctx->state != AFP_STATE_VERIFYING) {
        afp_vwm_reset_vwm_variables(ctx->gen);
        if (!v->vfp_ok)
            TVO_LOG(AFP_CAT, 600, "No VFP match\n");
        if (!v->awm_ok) {
            /* the verdict of the verification under way (state 7) is the usual case: reported
             * as the watermark's failure, not as a state error */
            if (ctx->state == AFP_STATE_DETECT || ctx->state == AFP_STATE_VERIFYING)
                TVO_LOG(AFP_CAT, 600, "AWM presence detection FAILED\n");
            else
                TVO_LOG(AFP_CAT, 600, "%s: NOT in TVO_AFP_SIG_REGISTERED_ACTIVATED State",
                        "afp_callback_on_trigger_detect");
        }
        ctx->state = AFP_STATE_IDLE;
        return;
    }
    int duration = 0;
    char path[AFP_PATH_LEN] = "";
    afp_get_promo_info(ctx->gen, v->sigid, &duration, path);
    afp_on_final_splice_decision(ctx, ms, v->sigid, duration, ctx->loop_delay_ms);
    TVO_LOG(TRIGGER_VLOOP_CAT, 600, "AWM detected for %s\n", v->sigid);
    if (afp_play_entry *e = find_play(ctx, v->sigid)) {
        if (!ctx->tracking_enabled)
            e->detected++;
        if (e->scheduled < e->detected)
            TVO_LOG(AFP_CAT, 600, "Found a match for %s with no schedule. Frames since start [%d]", v->sigid, ms / 40);
    }
    promo_start(ctx, v->sigid, path, duration, ms);
}

int afp_detect_get_plays(afp_detect_ctx_t *ctx, const char *sigid, int *scheduled, int *detected)
{
    afp_play_entry *e = find_play(ctx, sigid);
    if (!e)
        return -1;
    *scheduled = e->scheduled;
    *detected = e->detected;
    return 0;
}
