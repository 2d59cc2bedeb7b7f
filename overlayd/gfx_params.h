/* Parameters of a graphics sequence, from a `seq_start` command and from the asset's
 * "meta.txt": the parameter table, defaults, parsing of values and the checks that keep
 * asset names and file-name patterns inside the graphics folder. */
#ifndef GFX_PARAMS_H
#define GFX_PARAMS_H

#include <stddef.h>

enum gfx_param {
    GFX_P_SEQ_ID = 0,
    GFX_P_REP = 1,
    GFX_P_DUR = 2,
    GFX_P_PRIO = 3,
    GFX_P_LAYER = 4,
    GFX_P_X = 5,
    GFX_P_Y = 6,
    GFX_P_W = 7,
    GFX_P_H = 8,
    GFX_P_FRAMES = 9,
    GFX_P_STFRAME = 10,
    GFX_P_ENFRAME = 11,
    GFX_P_PATH = 12,
    GFX_P_ASSETID = 13,
    GFX_P_DURMS = 14,
    GFX_P_COOKIE = 15,
    GFX_P_LOOP_DURMS = 16,
    GFX_P_LIVEON = 17,
    GFX_P_START_TIME = 18,
    GFX_NUM_PARAMS = 19
};

#define GFX_SEQ_ID_LEN 255
#define GFX_PATH_LEN 256
#define GFX_ASSETID_LEN 255
#define GFX_COOKIE_LEN 255

struct gfx_seq_params {
    char seq_id[GFX_SEQ_ID_LEN];
    int rep;
    int dur;      /* frames; also set by durms */
    int prio;
    int layer;
    int x, y, w, h;
    int frames;
    int stframe;
    int enframe;
    char path[GFX_PATH_LEN];
    char assetid[GFX_ASSETID_LEN];
    char cookie[GFX_COOKIE_LEN];
    int loop_dur; /* frames, from loop_durms */
    int liveon;
    long start_sec;
    long start_usec;
    unsigned given;   /* bit per parameter number named in the set's source */
    int too_long;     /* 1 + the number of a text parameter whose value did not fit */
};

/* The parameter table: name to number (a hash table), built once. 0 or -12. */
int gfx_param_table_init(void);
void gfx_param_table_free(void);
/* Number of a parameter name, or -1. */
int gfx_param_lookup(const char *name);
const char *gfx_param_name(int number);
/* Prints each name with its number ("%s %d \n"). */
void print_string_map(void);

void gfx_seq_params_default(struct gfx_seq_params *p);
/* Applies one name=value; the frame rate turns milliseconds into frames. The parameter's
 * number, or -1 for a name not in the table (ignored). */
int gfx_seq_params_apply(struct gfx_seq_params *p, const char *name, const char *value, double fps);
/* The command set overrides the file set: numbers not -1, texts not empty, the start time
 * when its seconds are not 0; the live-on mode and the cookie when the command names them. */
void gfx_seq_params_override(struct gfx_seq_params *file, const struct gfx_seq_params *cmd);
/* Reads a "meta.txt" (a real file path) into p: 0, -2 (missing), -22 (a line without a
 * tuple, or too long; the lines before it stay applied). */
int gfx_parse_meta(const char *file, struct gfx_seq_params *p, double fps);

/* An asset id names one folder inside the graphics folder: 1 when it is not empty and has
 * no "/" and no "..". */
int gfx_assetid_is_safe(const char *assetid);
/* A file-name pattern is relative, without "..", and holds exactly one integer conversion
 * ("%d" with an optional zero flag and a width below 100) besides any "%%": 1 when it
 * does. */
int gfx_path_is_safe(const char *path);
/* Only the conversion rule of gfx_path_is_safe (for the joined path). */
int gfx_pattern_is_safe(const char *pattern);

/* Splits a text into at most n tokens at any of "=", ",", blank, tab and line feed. */
int get_cmd_fields(char *text, char **fields, int n);

#endif
