/* Audio signature files "%s/%s_AUD.dat": a text header of key=value lines, then the reference
 * fingerprint as three 16-bit words per line. An index file names one reference file per
 * audio track layout instead. The files come from outside the system. */
#include "audio_fingerprint.h"

#include "trigger_config.h"
#include "tvo_path.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int kLineLen = 256; /* lines are read with at most 255 characters */

void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Splits a header line in place. Leading '=' are skipped, the key ends at the first '=', the
 * value runs (further leading '=' skipped) to the next '=' or the end of the line, line feed
 * included. False when the line is no header line: no '=' after the key, or nothing but the
 * line end in the value. */
bool split_header_line(char *line, char **key, char **value)
{
    char *k = line;
    while (*k == '=')
        k++;
    char *eq = strchr(k, '=');
    if (!eq)
        return false;
    *eq = '\0';
    char *v = eq + 1;
    while (*v == '=')
        v++;
    char *end = strchr(v, '=');
    if (end)
        *end = '\0';
    if (v[0] == '\0' || (v[0] == '\n' && v[1] == '\0'))
        return false;
    *key = k;
    *value = v;
    return true;
}

void strip_line_feed(char *v)
{
    size_t n = strlen(v);
    if (n && v[n - 1] == '\n')
        v[n - 1] = '\0';
}

/* A name relative to the signature folder must not climb out of it. */
bool stays_inside(const char *rel)
{
    const char *p = rel;
    while (*p) {
        const char *slash = strchr(p, '/');
        const size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!slash)
            break;
        p = slash + 1;
    }
    return true;
}

/* One fingerprint word as "%hu" reads it: white space, an optional sign, decimal digits; the
 * value is taken as the board's 32-bit strtoul gives it and cut to 16 bits.
 * 1 = read, 0 = no number here, EOF = end of file. */
int read_word(FILE *f, uint16_t *w)
{
    int c;
    do
        c = getc(f);
    while (c != EOF && isspace(c));
    if (c == EOF)
        return EOF;
    bool neg = false;
    if (c == '+' || c == '-') {
        neg = c == '-';
        c = getc(f);
    }
    if (c == EOF || !isdigit(c)) {
        if (c != EOF)
            ungetc(c, f);
        return 0;
    }
    uint64_t v = 0;
    while (c != EOF && isdigit(c)) {
        if (v <= UINT32_MAX)
            v = v * 10 + (uint64_t)(c - '0');
        c = getc(f);
    }
    if (c != EOF)
        ungetc(c, f);
    uint32_t u = v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
    if (neg && v <= UINT32_MAX)
        u = 0u - u;
    *w = (uint16_t)u;
    return 1;
}

/* Reads L words, three at a time. */
bool read_words(afp_gen_ctx_t *ctx, afp_ref_slot_t *slot, FILE *f)
{
    const int L = ctx->L;
    for (int i = 0; i < L; i += 3) {
        int got = 0;
        while (got < 3 && read_word(f, &slot->ref_words[i + got]) == 1)
            got++;
        if (got < 3) {
            ctx->err_log("Not enough data in ref fingerprint curr_line = %d", i + got);
            return false;
        }
    }
    slot->file_pos = ftell(f);
    return true;
}

/* The value of `want` among the header lines at the start of f, line feed removed. */
bool find_header_value(FILE *f, const char *want, char *out, size_t size)
{
    rewind(f);
    char line[kLineLen];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        char *k, *v;
        if (!split_header_line(line, &k, &v))
            break;
        if (strcmp(k, want) == 0) {
            strip_line_feed(v);
            copy_text(out, size, v);
            found = true;
        }
    }
    return found;
}

/* Loads one id into its slot; the slot keeps whatever was read even when this fails. */
bool load_reference(afp_gen_ctx_t *ctx, afp_ref_slot_t *slot, const char *directory, const char *id)
{
    char path[AFP_PATH_LEN];
    const int n = snprintf(path, sizeof path, "%s/%s_AUD.dat", directory, id);
    if (n < 0 || (size_t)n >= sizeof path) {
        ctx->err_log("Signature file name of %s in %s is longer than %d characters", id, directory,
                     AFP_PATH_LEN - 1);
        return false;
    }
    copy_text(slot->path, sizeof slot->path, path);
    if (!stays_inside(id)) {
        ctx->err_log("Signature id %s leaves the signature folder %s: refused", id, directory);
        return false;
    }
    FILE *f = fopen(tvo::path(path).c_str(), "r");
    if (!f) {
        ctx->err_log("Unable to open the finger print file %s in %s", path, "init_ref_afp");
        return false;
    }
    const int kind = read_fp_header(f, &slot->header, ctx->err_log, ctx->version);
    if (kind < 0) {
        fclose(f);
        return false;
    }
    if (kind == 0) {
        /* Index file: the reference of the monitored track layout. */
        char value[kLineLen];
        int tracks = 0;
        if (find_header_value(f, "number_of_audio_tracks", value, sizeof value))
            tracks = trigger_strtol32(value);
        /* The map has entries 0 .. 31 only. */
        if (tracks < 0 || tracks >= AFP_MAX_TRACKS) {
            ctx->err_log("read_reference_fp_header: returned ERROR %d CHECK config for primary_track_sig_map", -1);
            fclose(f);
            return false;
        }
        const int track = ctx->track_sig_map[tracks];
        if (track < 0) {
            ctx->err_log("read_reference_fp_header: returned ERROR %d CHECK config for primary_track_sig_map", -2);
            fclose(f);
            return false;
        }
        char key[64];
        snprintf(key, sizeof key, "signature_file_track%d", track);
        const bool named = find_header_value(f, key, value, sizeof value);
        fclose(f);
        if (!named) {
            ctx->err_log("Index file %s has no %s", path, key);
            return false;
        }
        char track_path[AFP_PATH_LEN];
        const int m = snprintf(track_path, sizeof track_path, "%s/%s", directory, value);
        if (m < 0 || (size_t)m >= sizeof track_path) {
            ctx->err_log("Signature file name %s in %s is longer than %d characters", value, directory,
                         AFP_PATH_LEN - 1);
            return false;
        }
        copy_text(slot->path, sizeof slot->path, track_path);
        if (!stays_inside(value)) {
            ctx->err_log("Signature file %s named by %s leaves the signature folder %s: refused", value, path,
                         directory);
            return false;
        }
        f = fopen(tvo::path(track_path).c_str(), "r");
        if (!f) {
            ctx->err_log("Could NOT open file %s", track_path);
            return false;
        }
        if (read_fp_header(f, &slot->header, ctx->err_log, ctx->version) < 0) {
            fclose(f);
            return false;
        }
    }
    const bool ok = read_words(ctx, slot, f);
    fclose(f);
    return ok;
}

} // namespace

int read_fp_header(FILE *f, afp_sig_header_t *record, afp_log_fn error_log, const char *required_version)
{
    memset(record, 0, sizeof *record);
    int reference = 0;
    char line[kLineLen];
    for (;;) {
        const long pos = ftell(f);
        if (!fgets(line, sizeof line, f))
            break;
        char *k, *v;
        if (!split_header_line(line, &k, &v)) {
            fseek(f, pos, SEEK_SET);
            break;
        }
        if (strcmp(k, "signature_name") == 0) {
            copy_text(record->signature_name, sizeof record->signature_name, v);
        } else if (strcmp(k, "signature_type") == 0) {
            reference = strcmp(v, "reference\n") == 0;
        } else if (strcmp(k, "duration") == 0) {
            record->duration = (uint32_t)trigger_strtol32(v);
        } else if (strcmp(k, "version") == 0) {
            copy_text(record->version, sizeof record->version, v);
            if (strcmp(v, required_version) != 0) {
                if (error_log)
                    error_log("Version in signature file %s does not match the current ROVA/DVR release "
                              "requirement. Version %s required",
                              record->signature_name, required_version);
                return -1;
            }
        } else if (strcmp(k, "vwm_promo_id") == 0) {
            record->vwm_promo_id = (uint32_t)trigger_strtol32(v);
        } else if (strcmp(k, "awm_noise_seed") == 0) {
            record->awm_noise_seed = trigger_strtoul32(v);
        } else if (strcmp(k, "low_db_flag") == 0) {
            record->low_db_flag = trigger_strtoul32(v);
        } else if (strcmp(k, "ref_afp_offset_from_promo_start") == 0) {
            record->ref_offset = (uint32_t)trigger_strtol32(v);
        }
    }
    return reference;
}

int audio_fingerprint_register_ref_sigs(afp_gen_ctx_t *ctx, const char *directory, int n, const char *ids[])
{
    int result = 0;
    /* The slots are replaced: no peak or candidate may point into the old ones. */
    ctx->num_by_id = 0;
    ctx->num_peaked = 0;
    ctx->num_cand = 0;
    ctx->best_slot = 0;
    if (n < 0)
        n = 0;
    if (n > AFP_MAX_SIGS) {
        ctx->err_log("%d signatures to register, at most %d fit: the rest are not loaded", n, AFP_MAX_SIGS);
        n = AFP_MAX_SIGS;
        result = -1;
    }
    for (int i = 0; i < n; i++) {
        afp_ref_slot_t *slot = &ctx->slots[i];
        memset(slot, 0, sizeof *slot);
        const char *id = ids[i] ? ids[i] : "";
        copy_text(slot->sigid, sizeof slot->sigid, id);
        const bool ok = ids[i] && load_reference(ctx, slot, directory, id);
        slot->duration = (int)slot->header.duration;
        slot->vwm_promo_id = (int)slot->header.vwm_promo_id;
        slot->awm_noise_seed = slot->header.awm_noise_seed;
        slot->low_db_flag = slot->header.low_db_flag;
        slot->ref_offset = (int)slot->header.ref_offset;
        slot->num_words = ctx->L;
        ctx->by_id[ctx->num_by_id++] = i;
        if (ok)
            ids[i] = nullptr;
        else
            result = -1;
    }
    ctx->num_sigs = n;
    return result;
}

int afp_read_sig_word(FILE *f, uint16_t *w) { return read_word(f, w); }
