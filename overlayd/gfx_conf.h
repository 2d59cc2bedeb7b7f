/* Board configuration of the overlay daemon: two keys of "/etc/board.conf", read once at
 * start, and the paths of the graphics assets under `bugsdir`. */
#ifndef GFX_CONF_H
#define GFX_CONF_H

#define GFX_BOARD_CONF "/etc/board.conf"
#define GFX_CONF_BUGSDIR "bugsdir"
#define GFX_CONF_OUTPUT_MODE "splicer_output_mode"
#define GFX_CONF_MAX_VALUE 254

/* The visitor of the property reader: keeps `bugsdir` and `splicer_output_mode`
 * (-22 for a value above 254 characters, -12 when it cannot be stored); asks the reader
 * to stop (0) once both are stored, else to go on (1). */
int properties_visitor(void *context, const char *key, const char *value);

/* Reads "/etc/board.conf" (through the path seam). The property reader ends the process
 * when the file is missing or a value is too long. 0. */
int gfx_init_conf(void);
/* Reads another file the same way (tests). */
int gfx_init_conf_file(const char *path);
void gfx_deinit_conf(void);

/* 0 and *value (owned by the table), or -1 when the key was not stored. */
int gfx_get_config_str_str(const char *name, const char **value);
/* Always 0 and stores nothing: no integer keys are kept. */
int gfx_get_config_str_int(const char *name, int *value);
/* Frame rate of the video mode stored under `name`: 29.97 for "1080i60" and "480i",
 * otherwise (also without the key) 25.0. 0. */
int gfx_get_config_fps(const char *name, double *fps);
/* The frame rate of the configured output mode. */
double gfx_conf_fps(void);

/* 1 when `board_path` (a path of the board, resolved through the path seam) names an
 * existing file whose real location, links followed, lies inside the real location of
 * `bugsdir`; else 0. Assets must never reach files elsewhere. */
int gfx_conf_in_bugsdir(const char *board_path);

#endif
