/* The scaler's frames in flight, as the main task asks for them; kept apart from the scaler so
 * that a program without one links a stand-in of its own. */
#include "scalar_omx_comp.h"
#include "spotd_bufq.h"


int tvo_player_sc_GetNumScalarInpOutBufs(void)
{
    scalar_omx_comp_t *c = scalar_omx_current();
    if (!c)
        return 0;
    uintptr_t in = 0, out = 0;
    scalar_get_inp_out_bufq_hndls(c, &in, &out);
    return (in ? spotd_bufq_get_num_filled_bufs(in) : 0) + (out ? spotd_bufq_get_num_filled_bufs(out) : 0);
}
