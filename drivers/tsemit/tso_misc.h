/* Texts of the driver's codes, states, commands and events. */
#ifndef TSO_MISC_H
#define TSO_MISC_H

const char *tso_error_string(int code);
const char *tso_state_string(int state);
const char *tso_command_string(int cmd);
const char *tso_evt_id_string(int evt_id);
const char *tso_evt_map_string(int evt_map);

#endif
