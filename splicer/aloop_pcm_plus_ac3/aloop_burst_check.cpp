#include "aloop_burst_check.h"

#include "ac3_burst.h"
#include "tvo_log.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define BURST_CAT "com.telvo.rova.audio_classes"

namespace {

int16_t sample_at(const AudioBuffer *buf, int frame, int channel, int channels)
{
    int16_t v;
    memcpy(&v, buf->data + ((size_t)frame * channels + channel) * 2, 2);
    return v;
}

} // namespace

int aloop_burst_preamble_frame(const AudioBuffer *buf, int num_channels)
{
    const int second = num_channels / 2;
    if (second == 0)
        return -1;
    const int frames = buf->size / (num_channels * 2);
    for (int f = 0; f < frames; f++)
        if ((uint16_t)sample_at(buf, f, 0, num_channels) == kIec61937Pa &&
            (uint16_t)sample_at(buf, f, second, num_channels) == kIec61937Pb)
            return f;
    return -1;
}

bool aloop_burst_crc_ok(const AudioBuffer *buf, int num_channels)
{
    const int second = num_channels / 2;
    if (second == 0)
        return false;
    /* the two-channel stream of the burst's pair, in AC-3 byte order, after the preamble */
    const int frames = buf->size / (num_channels * 2);
    const int words = std::max(0, frames * 2 - 4);
    std::vector<uint8_t> frame((size_t)words * 2);
    for (int k = 0; k < words; k++) {
        int w = k + 4;
        uint16_t v = (uint16_t)sample_at(buf, w / 2, (w % 2) ? second : 0, num_channels);
        frame[(size_t)k * 2] = (uint8_t)(v >> 8);
        frame[(size_t)k * 2 + 1] = (uint8_t)(v & 0xff);
    }
    int size = ac3_frame_bytes(frame.data(), (int)frame.size());
    if (size == 0)
        return false; /* codes 38 to 63 name no frame: nothing to check against */
    if (size > (int)frame.size()) {
        TVO_LOG(BURST_CAT, 300, "Crc check size problem [%d %d]\n", size, words);
        return false;
    }
    uint16_t crc1 = 0, crc2 = 0;
    if (ac3_check_crc(frame.data(), size, &crc1, &crc2) != AC3_CRC_OK) {
        TVO_LOG(BURST_CAT, 300, "sc=%x in_crc=%x f_size = %d crc1=%x crc2=%x\n", (unsigned)(frame[0] << 8 | frame[1]),
                (unsigned)(frame[2] << 8 | frame[3]), size, crc1, crc2);
        return false;
    }
    return true;
}
