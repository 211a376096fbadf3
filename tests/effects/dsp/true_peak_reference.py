"""Reference true peaks for the limiter and detector tests: 16x band-limited reconstruction.

Request file: one job per line, "PATH START END": PATH holds raw little-endian float32
samples of one channel; the job's answer is the largest magnitude of the signal
reconstructed at 16 times its rate between samples START and END, by two methods:

1. scipy.signal.resample_poly with a long windowed sinc (8193 taps at the 16x rate: 256
   input samples either side, Kaiser beta 9), flat to about 0.495 of the input rate;
2. the ideal reconstruction: the signal, silent before and after, convolved at 16 times its
   rate with sin(pi t) / (pi t) over its whole length (so no sample's term is cut short),
   which is flat up to the Nyquist frequency. The convolution is linear: a periodic one (the
   spectrum zero-padded) wraps the far end of a long signal round to near its start, which
   read up to 0.02 dB low on binary noise and abrupt bursts.

Prints one line per job: the two peaks.
"""
import sys

import numpy as np
from scipy import signal

UP = 16
HALF_SPAN = 256


def ideal_peak(x, start, end):
    n = len(x)
    up = np.zeros(n * UP)
    up[::UP] = x
    m = np.arange(-(n - 1) * UP, (n - 1) * UP + 1)
    y = signal.fftconvolve(up, np.sinc(m / UP))[(n - 1) * UP : (2 * n - 1) * UP]
    return np.abs(y[start * UP : end * UP]).max()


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
