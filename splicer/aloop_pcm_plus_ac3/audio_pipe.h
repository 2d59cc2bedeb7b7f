/* Audio pipes: timed 48 kHz audio between one producer thread and the audio loop's playback.
 *
 * Every pipe keeps the time of its data: a reader learns the monotonic millisecond time of
 * the first byte it reads. Records are AudioBuffers (tvo_buf_records.h); a pipe sets their
 * `offset` to 0. A reader hands out data in place and consumes it with ReadBufferDone.
 *
 *  - AudioAes3ToAes3Pipe: interleaved 16-bit PCM, passed through unchanged.
 *  - AudioAes3ToAc3Pipe: PCM whose AES3 pair carries AC-3 in IEC 61937 bursts; it keeps the
 *    pair, recovers the AC-3 frames, checks their CRCs and hands out AC-3 bytes.
 *
 * Log lines go to "com.telvo.rova.audio_classes". */
#ifndef ALOOP_AUDIO_PIPE_H
#define ALOOP_AUDIO_PIPE_H

#include "tvo_buf_records.h"
#include "tvo_ring_buf.h"

#include <cstdint>
#include <mutex>

class AudioPipe {
public:
    /* A contiguous area to write in place: `size` of the record asks for exactly that many
     * bytes, 0 for any area. Fills data and area_size, sets size and offset to 0. */
    virtual int GetFreeBufferArea(AudioBuffer *buf) = 0;
    /* Declares the record's `size` bytes written into its area, stamped timestamp_ms. */
    virtual int CommitBuffer(AudioBuffer *buf) = 0;
    /* A contiguous read area of num_bytes, not consumed; -1 when fewer are there. */
    virtual int ReadBuffer(AudioBuffer *buf, int num_bytes) = 0;
    /* Consumes the record's `size` bytes after ReadBuffer. */
    virtual void ReadBufferDone(AudioBuffer *buf) = 0;
    /* Copies the record's `size` bytes in, stamped timestamp_ms. */
    virtual int WriteBuffer(AudioBuffer *buf) = 0;
    virtual int NumBytesAvailToRead() const = 0;
    virtual int NumBytesAvailToWrite() const = 0;
    virtual int GetSizeInBytesForNumAudFrames(int frames) = 0;
    virtual int GetSizeInAudFramesForNumBytes(int bytes) const = 0;
    virtual int GetNumChannels() const = 0;
    virtual int DebugPrintStatus() const { return 0; }
    virtual ~AudioPipe() = default;
};

/* Ring sizes of the pipes: depth_ms of audio at 48 kHz, 16 bits, num_channels; the largest
 * read or in-place write is one AC-3 burst period (1536 frames), the playback's read. */
constexpr int kAudioPipeSampleRate = 48000;
constexpr int kAudioPipeBytesPerSample = 2;
constexpr int kAudioPipeMaxRwFrames = 1536;

class AudioAes3ToAes3Pipe : public AudioPipe {
public:
    /* depth_ms: 4000 for the IP input and the player pipe, 5000 for the loop input. */
    AudioAes3ToAes3Pipe(int num_channels, int depth_ms);
    AudioAes3ToAes3Pipe(const AudioAes3ToAes3Pipe &) = delete;
    AudioAes3ToAes3Pipe &operator=(const AudioAes3ToAes3Pipe &) = delete;

    /* 0, or -2 when the ring has no such area. */
    int GetFreeBufferArea(AudioBuffer *buf) override;
    /* 0, or -1 when the ring refuses the commit (area not its own, more than the area). */
    int CommitBuffer(AudioBuffer *buf) override;
    /* num_bytes must not exceed one burst period of the pipe's channels; more is refused
     * with -1 as a read of more than is there. */
    int ReadBuffer(AudioBuffer *buf, int num_bytes) override;
    void ReadBufferDone(AudioBuffer *buf) override;
    /* 0, or -1 (nothing copied) when the ring has not room for all of it. */
    int WriteBuffer(AudioBuffer *buf) override;
    int NumBytesAvailToRead() const override;
    int NumBytesAvailToWrite() const override;
    int GetSizeInBytesForNumAudFrames(int frames) override;
    int GetSizeInAudFramesForNumBytes(int bytes) const override;
    int GetNumChannels() const override { return num_channels_; }
    int DebugPrintStatus() const override;

    int DepthMs() const { return depth_ms_; }
    const TvoRingBuf &Ring() const { return ring_; }

private:
    /* Milliseconds of `bytes` of the pipe's audio, truncated. */
    int64_t DurationMs(int bytes) const;

    TvoRingBuf ring_;
    int num_channels_;
    int bytes_per_sample_ = kAudioPipeBytesPerSample;
    int sample_rate_ = kAudioPipeSampleRate;
    int64_t last_byte_ts_ = 0; /* time just after the last byte written */
    mutable std::mutex lock_;
    int depth_ms_;
};

/* The AC-3 side of the AC-3 pipe holds whole frames: 10 s at 256 kbit/s; its largest read
 * is the decoder's. */
constexpr int kAc3PipeRingBytes = 320000;
constexpr int kAc3PipeMaxReadBytes = 64000;

class AudioAes3ToAc3Pipe : public AudioPipe {
public:
    /* num_channels: the loop's channels (the capture's records carry as many); the burst is
     * taken from channels 0 and num_channels / 2 of each written record. The AC-3 side holds
     * ac3_ring_bytes, read at most ac3_max_read_bytes at a time. */
    AudioAes3ToAc3Pipe(int num_channels, int depth_ms, int ac3_ring_bytes = kAc3PipeRingBytes,
                       int ac3_max_read_bytes = kAc3PipeMaxReadBytes);
    AudioAes3ToAc3Pipe(const AudioAes3ToAc3Pipe &) = delete;
    AudioAes3ToAc3Pipe &operator=(const AudioAes3ToAc3Pipe &) = delete;

    /* Not supported: producers use WriteBuffer. Both end the process. */
    int GetFreeBufferArea(AudioBuffer *buf) override;
    int CommitBuffer(AudioBuffer *buf) override;
    /* Reads AC-3 bytes; timestamp_ms is the time of the first frame handed out. */
    int ReadBuffer(AudioBuffer *buf, int num_bytes) override;
    void ReadBufferDone(AudioBuffer *buf) override;
    /* Keeps the AES3 pair of the record (channels 0 and num_channels / 2 of the record's
     * own channel count) and converts every complete burst. 0; -1 when the record is unusable
     * or when the AES3 ring has no room for it: a reader that lags leaves the bursts
     * unconverted, and then the input is dropped (counted and logged) instead of stopping the
     * producer. */
    int WriteBuffer(AudioBuffer *buf) override;
    int NumBytesAvailToRead() const override;  /* AC-3 bytes */
    int NumBytesAvailToWrite() const override; /* free bytes of the AES3 ring */
    int GetSizeInBytesForNumAudFrames(int frames) override;
    int GetSizeInAudFramesForNumBytes(int bytes) const override;
    int GetNumChannels() const override { return num_channels_; }

    /* 2 x the 48 kHz table entry for the code in frame byte 4; 0 for a code without one. */
    int GetAc3FrameSize(const uint8_t *frame) const;
    /* Drops AES3 bytes up to the next burst with a usable header, keeping the last 64 bytes
     * unsearched; 1 when one starts the ring (ac3_frame_size set), else 0. Lock held. */
    int SynchToAc3BurstStart();
    /* 0 when both CRCs of the frame hold, else -1 (logged). */
    int CheckCrc(const uint8_t *frame, int len);
    /* Swaps the bytes of bytes / 2 words from `in` to `out`; logs a missing sync word or a
     * header size other than the burst's. */
    void ConvertAes3ToAc3(const uint16_t *in, int bytes, uint16_t *out);

    int DepthMs() const { return depth_ms_; }
    /* AC-3 frames whose CRC failed (they are still handed on). */
    unsigned CrcFailures() const;
    /* Input records dropped because the AES3 ring was full. */
    unsigned DroppedInputs() const;
    /* Burst preambles skipped because their header carries no usable frame size code. */
    unsigned BadBursts() const;
    int Aes3BytesAvailToRead() const;

private:
    void ConvertBursts();
    /* Frames of `bytes` of the stored two-channel stream in milliseconds, integer. */
    int64_t PairDurationMs(int bytes) const;

    int sample_rate_ = kAudioPipeSampleRate;
    TvoRingBuf aes3_ring_;
    TvoRingBuf ac3_ring_;
    int64_t in_end_ts_ms_ = 0; /* time just after the last AES3 byte stored */
    int64_t out_ts_ms_ = 0;    /* end of the AC-3 frame most recently converted */
    int num_channels_;
    int ac3_frame_size_ = 0;
    int bytes_per_sample_ = kAudioPipeBytesPerSample;
    mutable std::mutex lock_;
    int depth_ms_;

    unsigned crc_failures_ = 0;
    unsigned dropped_inputs_ = 0;
    unsigned dropped_run_ = 0; /* drops since the last stored record */
    unsigned bad_bursts_ = 0;
    bool drain_stalled_ = false;
};

/* For the player's audio render, which holds the loop's player pipe as an opaque pointer:
 * the pipe's operation on a copy of *buf, copied back. -1 for a null pipe or record. */
int audio_pipe_get_free_buffer_area(AudioPipe *pipe, AudioBuffer *buf);
int audio_pipe_commit_buffer(AudioPipe *pipe, AudioBuffer *buf);
/* Bytes readable; 0 for a null pipe. */
int audio_pipe_get_filled_size(AudioPipe *pipe);

#endif
