/* Common face of the audio effect components that AudioEffects drives over the output buffers. */
#ifndef SPOTD_AUDIO_MIXER_COMPONENTS_H
#define SPOTD_AUDIO_MIXER_COMPONENTS_H

#include "tvo_buf_records.h"

class AudioMixerComponentsInterface {
public:
    virtual ~AudioMixerComponentsInterface() = default;
    /* Parameters of the component's own type (DtmfMixerParams, FadeMixerParams). */
    virtual void SetParams(void *params) = 0;
    /* Applies the effect to buffer->data from buffer->offset for buffer->size bytes of 16-bit
     * interleaved samples: 0 while the effect goes on after this buffer, -1 once finished. */
    virtual int Mix(AudioBuffer *buffer) = 0;
    virtual void Reset() = 0;
};

#endif
