#!/usr/bin/python3
"""Frame fingerprints of raw pictures, worked out with numpy apart from the task's kernel.

  vfp_block_means.py ffp RAW FMT W H OUT                   every picture's fingerprint, in order
  vfp_block_means.py sig RAW FMT W H OUT FIRST DURATION FPS   a signature file of the pictures from
                                                           FIRST on (DURATION * FPS / 1000 of them)

FMT is nv12, yuyv422 or uyvy422 (unpadded lines, as ffmpeg's rawvideo writes them). A fingerprint
has one byte per 8 x 8 block of luma inside margins of 40 pixels left and right and 32 lines top
and bottom: the mean of the block's luma clamped to [16, 230], truncated.
"""
import struct
import sys

import numpy as np


def pictures(path, fmt, w, h):
    raw = np.fromfile(path, np.uint8)
    size = w * h * 3 // 2 if fmt == "nv12" else w * h * 2
    for i in range(len(raw) // size):
        pic = raw[i * size:(i + 1) * size]
        if fmt == "nv12":
            yield pic[:w * h].reshape(h, w)
        else:
            pairs = pic.reshape(h, 2 * w)
            yield pairs[:, 1::2] if fmt == "uyvy422" else pairs[:, 0::2]


def fingerprint(y):
    h, w = y.shape
    roi = y[32:h - 32, 40:w - 40]
    bh, bw = roi.shape[0] // 8, roi.shape[1] // 8
    roi = np.clip(roi[:bh * 8, :bw * 8].astype(np.int64), 16, 230)
    return (roi.reshape(bh, 8, bw, 8).sum(axis=(1, 3)) // 64).astype(np.uint8).tobytes()


def main():
    mode, path, fmt, w, h, out = sys.argv[1:7]
    ffps = [fingerprint(y) for y in pictures(path, fmt, int(w), int(h))]
    with open(out, "wb") as f:
        if mode == "ffp":
            f.write(b"".join(ffps))
            return
        first, duration, fps = (int(v) for v in sys.argv[7:10])
        n = duration * fps // 1000
        f.write(struct.pack("<ii", duration, fps))
        f.write(b"".join(ffps[first:first + n]))
        keys = [0, n // 2, n - 1]
        f.write(struct.pack("<i", len(keys)))
        f.write(struct.pack("<%di" % len(keys), *keys))


if __name__ == "__main__":
    main()
