"""Reference true peaks for the limiter and detector tests: 16x band-limited reconstruction.

Request file: one job per line, "PATH START END": PATH holds raw little-endian float32
samples of one channel; the job's answer is the largest magnitude of the signal
reconstructed at 16 times its rate between samples START and END, by two methods:

1. scipy.signal.resample_poly with a long windowed sinc (8193 taps at the 16x rate: 256
   input samples either side, Kaiser beta 9), flat to about 0.495 of the input rate;
2. the ideal reconstruction: the spectrum of the signal, with silence added on both sides
   so that its ends do not wrap into each other, zero-padded to 16 times the length (the
   Nyquist bin split between its two images), which is flat up to the Nyquist frequency.

Prints one line per job: the two peaks.
"""
import sys

import numpy as np
from scipy import signal

UP = 16
HALF_SPAN = 256
PAD = 4096


def ideal_peak(x, start, end):
    padded = np.concatenate([np.zeros(PAD), x, np.zeros(PAD)])
    n = len(padded)
    if n % 2:
        padded = np.append(padded, 0.0)
        n += 1
    spectrum = np.fft.rfft(padded)
    spectrum[-1] *= 0.5
    wide = np.zeros(n * UP // 2 + 1, dtype=complex)
    wide[: len(spectrum)] = spectrum
    y = np.fft.irfft(wide, n * UP) * UP
    lo, hi = (PAD + start) * UP, (PAD + end) * UP
    return np.abs(y[lo:hi]).max()


def main():
    taps = signal.firwin(UP * 2 * HALF_SPAN + 1, 1.0 / UP, window=("kaiser", 9.0))
    out = []
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        path, start, end = parts[0], int(parts[1]), int(parts[2])
        x = np.fromfile(path, dtype="<f4").astype(np.float64)
        y = signal.resample_poly(x, UP, 1, window=taps)
        windowed = np.abs(y[start * UP : end * UP]).max()
        out.append("%.9g %.9g" % (windowed, ideal_peak(x, start, end)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
