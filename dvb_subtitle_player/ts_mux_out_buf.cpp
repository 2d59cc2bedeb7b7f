#include "ts_mux_out_buf.h"

int CompareTSMxNodes(TsMuxOutBufStruct *given, TsMuxOutBufStruct *listed)
{
    return given->data == listed->data ? 1 : 0;
}
