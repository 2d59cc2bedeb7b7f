/* The components of the simulated board's IL core. A new component model adds one line. */
#include "dsp_audio_decoder.h"
#include "ducati_video_decoder.h"
#include "omx_component.h"
#include "vfcc_capture.h"
#include "vpss_scaler.h"

namespace {

struct Builtin {
    const char *name;
    tvo_omx::Factory factory;
};

const Builtin kBuiltins[] = {
    {"OMX.TI.VPSSM3.VFCC", tvo_omx::CreateVfccCapture},
    {"OMX.TI.DSP.AUDDEC", tvo_omx::CreateAudioDecoder},
    {"OMX.TI.DUCATI.VIDDEC", tvo_omx::CreateVideoDecoder},
    {"OMX.TI.VPSSM3.VFPC.INDTXSCWB", tvo_omx::CreateVpssScaler},
};

} // namespace

extern "C" void tvo_omx_register_builtin_components(void)
{
    for (const Builtin &b : kBuiltins)
        tvo_omx_register_component(b.name, b.factory);
}
