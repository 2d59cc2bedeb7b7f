/* Files behind the consumer configuration: the box id and group ids (empty files named by
 * the id), the box UUID, and the mapping of URI paths to file-system paths. */
#ifndef RBUS_CONSUMER_FILES_H
#define RBUS_CONSUMER_FILES_H

#include <stddef.h>
#include <stdint.h>

/* Length of the buffer of a mapped path (511 characters and the terminator). */
#define RBUS_MAPPED_PATH_LEN 512

/* The name of the first entry of `folder` that reads as a nonzero decimal number (leading
 * digits), as a malloc'ed copy in *bid. 1, or 0 when there is none or the folder does not
 * open. */
int rbus_get_bid(const char *folder, char **bid);
/* Create the empty file "<folder>/<id>" (truncating it); 1 on success. */
int rbus_set_bid(const char *folder, uint32_t id);
int rbus_add_gid(const char *folder, uint32_t id);
/* Without an array: the number of entries that count as ids. With one: stores up to
 * num_gids ids and returns how many. */
int rbus_get_gids(const char *folder, uint32_t *gids, uint32_t num_gids);
/* Removes "<folder>/<id>"; 1 on success. */
int rbus_remove_gid(const char *folder, uint32_t id);
/* Remove every entry of the folder but "." and ".."; return the entries seen (with "." and
 * ".."), 0 when the folder does not open or an entry could not be removed (the others are
 * removed all the same). */
int rbus_remove_all_gids(const char *folder);
int rbus_delete_bid(const char *folder);
/* The first blank-delimited word of the file, malloc'ed, in *uuid. 1, or 0 (and no text). */
int rbus_get_uuid(const char *path, char **uuid);
/* True for 1, the central controller's id. */
bool rbus_is_qnc_bid(uint32_t bid);
/* Cuts the text after its last "/" (the slash stays); null when there is none. */
char *my_dirname(char *path);

typedef enum {
    RBUS_MAP_NONE = 0,   /* no entry maps the URI */
    RBUS_MAP_OK = 1,     /* mapped */
    RBUS_MAP_UNSAFE = 2, /* the URI text would leave the mapped folder */
} t_rbus_map_result;

/* Maps a URI path through the mapping file into `out`. A folder entry ("/in/," mapping to a
 * folder) appends the rest of the URI to the folder; that rest must stay inside it: no "."
 * or ".." component, no backslash, no control character, no zero byte (uri_len counts the
 * whole URI, zero bytes included). *base_len gets the length of the folder part of `out`
 * (up to and including its last "/"). */
t_rbus_map_result rbus_map_uri_path(const char *input_uri_path, size_t uri_len, const char *mapping_file,
                                    char *out, size_t out_len, size_t *base_len);
/* The mapped path of a URI (only safe mappings), or null. */
char *rbus_get_mapped_path(const char *input_uri_path, const char *mapping_file, char *mapped_uri_path,
                           int mapped_uri_path_len);

#endif
