#!/usr/bin/python3
"""What went to air in a run of spotd on the simulated board (scripts/run-board.sh -p spotd).

usage: spotd-air.py <width> <height> <out folder> [clip-id=name ...]

Reads out/air.yuv (raw YUYV, one picture a vsync) with air.yuv.times, and out/air.wav with
air.wav.times, and prints the pictures on air as runs of vsyncs: programme frames (the number
stamped into the first pixels of each input picture), clips (the bar code run-board draws into
every ad and rescue clip: 5 bits of clip id and 9 bits of frame number, each a 40-pixel block
over its complement), or neither. For each run it names the loudest tone of the sound that aired
with it (numpy's FFT over the run's middle 200 ms, left channel)."""
import sys
import wave

import numpy as np

BAR_X, BAR_SIZE, BAR_Y1, ID_BITS, FRAME_BITS = 40, 40, 64, 5, 9
BAR_Y2 = BAR_Y1 + BAR_SIZE
BITS = ID_BITS + FRAME_BITS


def stamp(luma0):
    """The programme frame number in line 0, or None."""
    px = luma0[:64].astype(int)
    ones, zeros = np.abs(px - 235) <= 40, np.abs(px - 16) <= 40
    if not np.all(ones | zeros) or np.any(ones[:32] == ones[32:]):
        return None
    return int("".join("1" if b else "0" for b in ones[:32]), 2)


def bar(luma):
    """(clip id, frame number) of the bar code, or None."""
    v = 0
    for i in range(BITS):
        x = BAR_X + i * BAR_SIZE + 10
        a = luma[BAR_Y1 + 10:BAR_Y1 + 30, x:x + 20].mean()
        b = luma[BAR_Y2 + 10:BAR_Y2 + 30, x:x + 20].mean()
        if a > 160 and b < 90:
            v = v << 1 | 1
        elif a < 90 and b > 160:
            v <<= 1
        else:
            return None
    return (v >> FRAME_BITS, v & ((1 << FRAME_BITS) - 1)) if v >> FRAME_BITS else None


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    names = dict(a.split("=", 1) for a in sys.argv[4:])
    times = [line.split() for line in open(out + "/air.yuv.times")]
    pics = np.memmap(out + "/air.yuv", dtype=np.uint8, mode="r")
    n = min(len(times), len(pics) // (w * h * 2))
    rows = BAR_Y2 + BAR_SIZE + 4
    shown = []
    for i in range(n):
        top = pics[i * w * h * 2:i * w * h * 2 + rows * w * 2].reshape(rows, w, 2)[:, :, 0]
        s = stamp(top[0])
        if s is not None:
            shown.append(("programme", s))
            continue
        b = bar(top)
        shown.append((names.get(str(b[0]), "clip %d" % b[0]), b[1]) if b else ("-", None))

    try:
        wav = wave.open(out + "/air.wav")
        rate, ch = wav.getframerate(), wav.getnchannels()
        pcm = np.frombuffer(wav.readframes(wav.getnframes()), dtype=np.int16).reshape(-1, ch)[:, 0]
        clock = [tuple(map(int, line.split()[:2])) for line in open(out + "/air.wav.times")]
    except (OSError, EOFError, wave.Error):
        pcm, clock, rate = None, [], 48000

    def tone(ms):
        """Loudest frequency (Hz) of the 200 ms of sound centred on monotonic time ms."""
        if pcm is None or not clock or ms < clock[0][1]:
            return None
        f0, m0 = max((c for c in clock if c[1] <= ms), key=lambda c: c[1])
        at = int(f0 + (ms - m0) * rate / 1000) - rate // 10
        part = pcm[max(at, 0):at + rate // 5].astype(float)
        if len(part) < rate // 5 or np.abs(part).max() < 300:
            return None
        spec = np.abs(np.fft.rfft(part * np.hanning(len(part))))
        return int(round(np.fft.rfftfreq(len(part), 1 / rate)[spec.argmax()]))

    print("On air (air.yuv, one line a run of vsyncs showing one thing, its frames in order or held;")
    print("the sound's loudest tone in the run's middle):")
    i = 0
    while i < n:
        j, held, skips = i, 0, 0
        while j + 1 < n and shown[j + 1][0] == shown[i][0] and \
                (shown[i][1] is None or shown[j + 1][1] >= shown[j][1]):
            if shown[i][1] is not None:
                held += shown[j + 1][1] == shown[j][1]
                skips += shown[j + 1][1] > shown[j][1] + 1
            j += 1
        t0, t1 = int(times[i][0]), int(times[j][0])
        what, first = shown[i]
        frames = "" if first is None else (" frames %d-%d" % (first, shown[j][1]))
        notes = (", %d held" % held if held else "") + (", %d skips" % skips if skips else "")
        label = "neither programme nor clip" if what == "-" else what
        hz = tone((t0 + t1) / 2)
        print("  vsyncs %5d-%-5d %6.2f-%6.2f s  %-34s %s" % (
            i, j, (t0 - int(times[0][0])) / 1000, (t1 - int(times[0][0])) / 1000, label + frames + notes,
            ("%d Hz" % hz) if hz else "silence"))
        i = j + 1


main()
