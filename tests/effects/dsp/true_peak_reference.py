"""Reference true peaks for the limiter and detector tests: 16x band-limited reconstruction.

Request file: one job per line, "PATH START END": PATH holds raw little-endian float32
samples of one channel; the job's answer is the largest magnitude of the signal
reconstructed at 16 times its rate between samples START and END. The reconstruction is
scipy.signal.resample_poly with a long windowed sinc (8193 taps at the 16x rate: 256 input
samples either side, Kaiser beta 9), flat to about 0.495 of the input rate.
Prints one number per job.
"""
import sys

import numpy as np
from scipy import signal

UP = 16
HALF_SPAN = 256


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
        out.append("%.9g" % np.abs(y[start * UP : end * UP]).max())
    print("\n".join(out))


if __name__ == "__main__":
    main()
