/* Layout of the engine's video frames, shared by the decoder's output, the scaler and the
 * renderer. */
#ifndef SPOTD_FRAME_LAYOUT_H
#define SPOTD_FRAME_LAYOUT_H

/* Padded frame height of the decoder's output for a picture height: 48 lines on top and half
 * the rounding to whole macroblocks (1080 gives 1132, 720 gives 768). */
static inline int spotd_viddec_padded_height(int height) { return height + 48 + (((height + 15) & ~15) - height) / 2; }

#endif
