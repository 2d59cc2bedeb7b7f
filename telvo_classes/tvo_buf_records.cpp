#include "tvo_buf_records.h"

int compare_display_nodes(VideoBufferInfo *given, VideoBufferInfo *listed)
{
    return given->buffer == listed->buffer ? 1 : 0;
}

int compare_nodes(AudioBuffer *given, AudioBuffer *listed)
{
    return given->data == listed->data ? 1 : 0;
}
