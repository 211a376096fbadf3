"""Reference responses for the filter tests, from scipy.

Request file: a line "freqs f1 f2 ..." and then one design per line:
  svf TYPE FS FREQ Q GAINDB      RBJ-style biquad (analogue prototype, bilinear transform
                                 prewarped at FREQ); TYPE 0..7 = lowpass, highpass, bandpass,
                                 notch, bell, lowshelf, highshelf, allpass
  butter BTYPE FS FREQ ORDER     scipy.signal.butter, BTYPE lowpass or highpass
Prints per design one line of "re im" pairs, the complex response at each frequency.
"""
import sys

import numpy as np
from scipy import signal


def rbj_analog(kind, q, gain_db):
    a = 10.0 ** (gain_db / 40.0)
    den = [1.0, 1.0 / q, 1.0]
    if kind == 0:
        return [1.0], den
    if kind == 1:
        return [1.0, 0.0, 0.0], den
    if kind == 2:
        return [1.0 / q, 0.0], den
    if kind == 3:
        return [1.0, 0.0, 1.0], den
    if kind == 4:
        return [1.0, a / q, 1.0], [1.0, 1.0 / (a * q), 1.0]
    if kind == 5:
        r = np.sqrt(a) / q
        return [a, a * r, a * a], [a, r, 1.0]
    if kind == 6:
        r = np.sqrt(a) / q
        return [a * a, a * r, a], [1.0, r, a]
    if kind == 7:
        return [1.0, -1.0 / q, 1.0], den
    raise ValueError(kind)


def scaled(coeffs, wc):
    # Substitute s -> s / wc in a polynomial given with the highest power first.
    n = len(coeffs) - 1
    return [c / wc ** (n - i) for i, c in enumerate(coeffs)]


def main():
    lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
    freqs = np.array([float(v) for v in lines[0][1:]])
    out = []
    for parts in lines[1:]:
        if parts[0] == "svf":
            kind, fs, f0, q, g = int(parts[1]), float(parts[2]), float(parts[3]), float(parts[4]), float(parts[5])
            wc = 2.0 * fs * np.tan(np.pi * f0 / fs)
            b, a = rbj_analog(kind, q, g)
            bz, az = signal.bilinear(scaled(b, wc), scaled(a, wc), fs=fs)
            _, h = signal.freqz(bz, az, worN=freqs, fs=fs)
        elif parts[0] == "butter":
            btype, fs, f0, order = parts[1], float(parts[2]), float(parts[3]), int(parts[4])
            sos = signal.butter(order, f0, btype=btype, fs=fs, output="sos")
            _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
        else:
            raise ValueError(parts[0])
        out.append(" ".join("%.17g %.17g" % (z.real, z.imag) for z in h))
    print("\n".join(out))


if __name__ == "__main__":
    main()
