/* Texts of the driver's codes, states, commands and events. */
#include <linux/kernel.h>

#include "tso_list.h"
#include "tso_core.h"
#include "tso_misc.h"

const char *tso_error_string(int code)
{
    switch (code) {
    case TSO_SUCCESS: return "SUCCESS";
    case TSO_EMPTY: return "EMPTY";
    case TSO_NOT_EMPTY: return "NOT EMPTY";
    case TSO_TIMEOUT: return "TIMEOUT";
    case TSO_INTERRUPT: return "INTERRUPT";
    case TSO_ERR_INPUT_PARAM: return "ERROR INPUT PARAMETER";
    case TSO_ERR_NULL_PTR: return "NULL POINTER";
    case TSO_ERR_LIST_NOT_SETUP: return "LIST NOT SETUP";
    case TSO_ERR_NODE_NOT_SETUP: return "NODE NOT SETUP";
    case TSO_ERR_LIST_UNDERRUN: return "LIST_UNDERRUN";
    case TSO_ERR_LIST_CORRUPT: return "LIST_CORRUPT";
    case TSO_ERR_LIST_NOT_VALID: return "LIST_NOT_VALID";
    case TSO_ERR_WRONG_STATE: return "WRONG STATE";
    default: return "UNKNOWN";
    }
}

const char *tso_state_string(int state)
{
    switch (state) {
    case TSO_STATE_NONE: return "NONE";
    case TSO_STATE_IDLE: return "IDLE";
    case TSO_STATE_STARTUP: return "STARTUP";
    case TSO_STATE_RUNNING: return "RUNNING";
    case TSO_STATE_RESTART: return "RESTART";
    case TSO_STATE_STOP: return "STOP";
    case TSO_STATE_TEARDOWN: return "TEARDOWN";
    case TSO_STATE_ERROR: return "ERROR";
    default: return "UNKNOWN";
    }
}

const char *tso_command_string(int cmd)
{
    switch (cmd) {
    case TSO_CMD_NONE: return "NONE";
    case TSO_CMD_TEARDOWN: return "TEARDOWN";
    case TSO_CMD_GO: return "GO";
    case TSO_CMD_RESTART: return "RESTART";
    case TSO_CMD_INTERRUPT: return "INTERRUPT";
    case TSO_CMD_ERROR: return "ERROR";
    default: return "UNKNOWN"; /* the stop command among them */
    }
}

const char *tso_evt_id_string(int evt_id)
{
    static const char *const names[] = {"TPP0_SLICE0", "TPP0_SLICE1", "TPP1_SLICE0", "TPP1_SLICE1",
                                        "TPP2_SLICE0", "TPP2_SLICE1", "TPP3_SLICE0", "TPP3_SLICE1",
                                        "MUX0", "MUX1", "MUX2", "MUX3", "MUX4", "MUX5", "TSO0", "TSO1"};
    if (evt_id < 0 || evt_id >= (int)ARRAY_SIZE(names))
        return "UNKNOWN";
    return names[evt_id];
}

const char *tso_evt_map_string(int evt_map)
{
    static const char *const names[] = {"Default", "TPP0_SLICE1", "TPP1_SLICE1", "reserved", "TSO0"};
    if (evt_map < 0 || evt_map >= (int)ARRAY_SIZE(names))
        return "UNKNOWN";
    return names[evt_map];
}
