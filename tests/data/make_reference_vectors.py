#!/usr/bin/python3
"""Known-answer vectors for the FIR kernels, the CIC halvings and the FM
de-emphasis, computed in double precision by numpy's and scipy's own
implementations (firwin, get_window, lfilter, cont2discrete) from the published
definitions, not from the constants of the C++ code.
tests/dsp/ReferenceVectorsTest.cpp runs the receiver's code on the same cases
and compares.

Run from anywhere with Debian's interpreter (python3-numpy, python3-scipy):

    /usr/bin/python3 tests/data/make_reference_vectors.py

It rewrites tests/data/reference_vectors.txt beside it and prints what it
checked on the way (the design figures the receiver's comments quote, and how
far the other readings of each definition lie from the one stored).

File format: comment lines start with '#'; a case is one line
    case <name> <kind> key=value ... count=<n>
followed by n lines of one value each (%.9g).
"""

import os
import sys

import numpy as np
import scipy
import scipy.signal as signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "reference_vectors.txt")

# ---------------------------------------------------------------------------
# Windows, as published (F. J. Harris, "On the use of windows for harmonic
# analysis with the discrete Fourier transform", Proc. IEEE 66(1), 1978), all
# in their symmetric form (w[0] = w[N-1], denominator N - 1), the form a
# linear-phase FIR design needs and the one firwin takes (fftbins=False).
#
#   hamming         0.54 - 0.46 cos: scipy's 'hamming'
#   blackman        the *exact* Blackman, a_k = 7938, 9240, 1430 over 18608,
#                   which places zeros on the third and fourth sidelobes;
#                   scipy's 'blackman' is Blackman's rounded 0.42/0.50/0.08,
#                   another window, so the exact one goes in as scipy's
#                   general_cosine with the published fractions
#   blackmanharris  the 4-term -92 dB window 0.35875/0.48829/0.14128/0.01168:
#                   scipy's 'blackmanharris'
EXACT_BLACKMAN = [7938.0 / 18608.0, 9240.0 / 18608.0, 1430.0 / 18608.0]
WINDOWS = {
    "hamming": "hamming",
    "blackman": ("general_cosine", EXACT_BLACKMAN),
    "blackmanharris": "blackmanharris",
}


def tap_count(rate, cutoff, factor):
    """The project's length rule (dsp/FIRFilter.h, firLength): taps per
    (rate / cutoff) times factor, plus one, truncated, then the smallest odd
    number above it (an odd truncation goes up by two, as the code and
    tests/dsp/FIRFilterTest.cpp have it; the header's "up to the next odd
    number" could also be read as keeping an odd one, which FLEX's exact
    t = 65 tells apart: 67 taps, not 65). The product is formed in float32 as
    the code forms it; no other case lies near an integer where that would
    matter. This rule is the project's own, not a published one."""
    t = np.float32(np.float32(rate) / np.float32(cutoff) * np.float32(factor) + np.float32(1.0))
    n = int(t)
    n += n & 1
    return n + 1


# (name, window, rate, cutoff, length factor, documented taps or None): the
# receiver's kernels. The FM decoder's comments state three tap counts; they
# check the length rule independently of its formula.
FIR_CASES = [
    ("fir.wfm_channel", "blackman", 512000, 105000.0, 24.6, 121),   # FMDecoder, 2048000/s in
    ("fir.wfm_audio_first", "blackman", 128000, 30000.0, 4.57, 21),  # FMDecoder audio, step 2
    ("fir.wfm_audio", "blackman", 64000, 17000.0, 26.43, 101),       # FMDecoder audio, step 3
    ("fir.flex", "blackmanharris", 64000, 8000.0, 8.0, None),        # PagingDecoder
    ("fir.pocsag", "blackmanharris", 64000, 8000.0, 4.0, None),      # PagingDecoder
    # AX25Decoder at 9600 bit/s, 2FSK: 0.8 x 9600 Hz at 256000/s (2048000/s in, CIC minimum 16 x 9600)
    ("fir.ax25_9600_fsk", "blackmanharris", 256000, 7680.0, 4.0, None),
    ("fir.ax25_afsk", "blackmanharris", 32000, 8000.0, 4.0, None),   # AFSK channel
    ("fir.hamming_48k", "hamming", 48000, 3000.0, 4.0, None),        # the third window (no receiver path)
]


def response_db(taps, f, rate):
    w = 2.0 * np.pi * f / rate
    h = np.sum(taps * np.exp(-1j * w * np.arange(len(taps))))
    return 20.0 * np.log10(abs(h))


def fir_cases(report):
    out = []
    for name, window, rate, cutoff, factor, documented in FIR_CASES:
        n = tap_count(rate, cutoff, factor)
        if documented is not None and n != documented:
            sys.exit(f"{name}: the length rule gives {n} taps, the receiver's comment {documented}")
        # firwin: windowed sinc with its half-amplitude point at cutoff, scaled
        # to unit gain at 0 Hz; the same numtaps-1 denominator as the window.
        taps = signal.firwin(n, cutoff, window=WINDOWS[window], fs=rate, scale=True)
        half = abs(np.sum(taps * np.exp(-2j * np.pi * cutoff / rate * np.arange(n))))
        report.append(f"{name}: {n} taps, |H(cutoff)| = {half:.4f}, DC gain {np.sum(taps):.12f}")
        if window == "blackman":
            # How far the other readings lie: the 5-digit constants, and scipy's
            # rounded Blackman (a misreading these vectors are to catch).
            five = signal.firwin(n, cutoff, window=("general_cosine", [0.42659, 0.49656, 0.076849]), fs=rate)
            rounded = signal.firwin(n, cutoff, window="blackman", fs=rate)
            periodic_w = signal.get_window(("general_cosine", EXACT_BLACKMAN), n, fftbins=True)
            sinc = signal.firwin(n, cutoff, window="boxcar", fs=rate, scale=False)
            periodic = sinc * periodic_w
            periodic /= np.sum(periodic)
            report.append(
                f"  max |tap difference| against exact Blackman: 5-digit constants {np.max(np.abs(five - taps)):.2e}, "
                f"scipy 'blackman' (0.42/0.5/0.08) {np.max(np.abs(rounded - taps)):.2e}, "
                f"periodic exact Blackman {np.max(np.abs(periodic - taps)):.2e}; largest tap {np.max(np.abs(taps)):.3f}"
            )
        out.append((f"case {name} fir window={window} rate={rate} cutoff={cutoff:g} factor={factor:g} count={n}", taps))
    # The design figures the FM decoder's comments quote (dB).
    figures = {
        "fir.wfm_channel": [(95e3, "flat to -0.02"), (100e3, "-0.9"), (115e3, "-53"), (120e3, "below -85")],
        "fir.wfm_audio_first": [(15e3, "flat to -0.02"), (47e3, "below -73")],
        "fir.wfm_audio": [(15e3, "flat to -0.01"), (19e3, "below -85")],
    }
    for (head, taps), case in zip(out, FIR_CASES):
        for f, claim in figures.get(case[0], []):
            worst = response_db(taps, f, case[2])
            if claim.startswith("below"):  # the largest over f .. rate/2
                grid = np.linspace(f, case[2] / 2, 4000)
                worst = max(response_db(taps, g, case[2]) for g in grid)
            elif claim.startswith("flat"):  # the lowest over 0 .. f
                grid = np.linspace(0, f, 400)
                worst = min(response_db(taps, g, case[2]) for g in grid)
            report.append(f"  {case[0]} at {f / 1e3:g} kHz: {worst:.3f} dB (comment: {claim} dB)")
    return out


# ---------------------------------------------------------------------------
# CIC: each halving is the textbook CIC of order N = 3, decimation R = 2,
# differential delay M = 1 (E. B. Hogenauer, 1981): three integrators at the
# input rate, the decimation, three combs y[k] = x[k] - x[k-1] at the output
# rate, and the gain (R M)^N = 8 divided out for unit gain at 0 Hz. Which
# input phase the decimation keeps is a convention: dsp/CICFilter.h keeps
# out[k] = (h * x)[2k + 1], h = [1 3 3 1]/8, i.e. the integrators' odd samples.
# Cross-checked against the convolution with the boxcar^3 kernel by lfilter.
def cic_stage(x):
    v = np.asarray(x, dtype=np.float64)
    for _ in range(3):
        v = np.cumsum(v)
    v = v[1::2]
    for _ in range(3):
        v = np.diff(v, prepend=0.0)
    return v / 8.0


def cic_stage_by_convolution(x):
    kernel = np.convolve(np.convolve([1.0, 1.0], [1.0, 1.0]), [1.0, 1.0]) / 8.0  # boxcar(2)^3
    return signal.lfilter(kernel, [1.0], x)[1::2]


def halvings(rate, minimum):
    s = 0
    while s < 16 and rate // 2 >= minimum:
        rate //= 2
        s += 1
    return s


# (name, input rate, minimum rate): the receiver's CIC decimators at 2048000/s in.
CIC_CONFIGS = [
    ("cic.audio_branch", 256000, 128000),  # FMDecoder audio branches: 1 halving
    ("cic.wfm_head", 2048000, 480000),     # FMDecoder head, WFM: 2
    ("cic.rds", 256000, 16000),            # FMDecoder RDS branch: 4
    ("cic.nfm_head", 2048000, 24000),      # FMDecoder head, NFM: 6
]
CIC_OUTPUTS = 40  # outputs per case


def cic_cases(report):
    out = []
    for name, rate, minimum in CIC_CONFIGS:
        s = halvings(rate, minimum)
        length = CIC_OUTPUTS << s
        last_phase = (1 << s) - 1
        inputs = [("impulse", 0), ("impulse", last_phase), ("step", 0)]
        for kind, at in inputs:
            x = np.zeros(length)
            if kind == "impulse":
                x[at] = 1.0
            else:
                x[:] = 1.0
            y, z = x, x
            for _ in range(s):
                y = cic_stage(y)
                z = cic_stage_by_convolution(z)
            if not np.array_equal(y, z):
                sys.exit(f"{name}: integrator-comb and convolution disagree")
            suffix = f"{kind}{at}" if kind == "impulse" else kind
            out.append((f"case {name}.{suffix} cic rate={rate} minimum={minimum} input={kind} at={at} "
                        f"samples={length} count={len(y)}", y))
        report.append(f"{name}: {s} halvings, {rate} -> {rate >> s} /s")
    return out


# ---------------------------------------------------------------------------
# De-emphasis: the analogue RC low-pass H(s) = 1 / (1 + s tau). The comment of
# dsp/FMDeemphasisFilter.h names no discretisation; its recursion
# y = (1 - a) x + a y[-1], a = exp(-T / tau), is the step-invariant
# (zero-order-hold) transform (1 - a) z^-1 / (1 - a z^-1) without its
# one-sample delay: the matched-z pole e^(-T/tau) with unit gain at 0 Hz, whose
# step response is the analogue one sampled one period late, 1 - e^(-(n+1)T/tau).
# Made here by cont2discrete('zoh'), advanced by one sample, and lfilter;
# checked against the analogue step response by scipy.signal.step.
DEEMPHASIS_CASES = [
    ("deemphasis.wfm_75us_32k", 32000, 75e-6),    # FMDecoder WFM, 2048000/s in
    ("deemphasis.wfm_75us_37k5", 37500, 75e-6),   # FMDecoder WFM, 2400000/s in
    ("deemphasis.wfm_50us_32k", 32000, 50e-6),    # the European time constant
    ("deemphasis.nfm_750us_32k", 32000, 750e-6),  # FMDecoder NFM, 2048000/s in
    ("deemphasis.nfm_750us_37k5", 37500, 750e-6), # FMDecoder NFM, 2400000/s in
]


def gain_db(b, a, f, rate):
    """|B / A| in dB at f of the filter with coefficients b, a in powers of z^-1."""
    _, h = signal.freqz(b, a, worN=[f], fs=rate)
    return 20.0 * np.log10(abs(h[0]))


def deemphasis_cases(report):
    out = []
    for name, rate, tau in DEEMPHASIS_CASES:
        T = 1.0 / rate
        (num, den, _) = signal.cont2discrete(([1.0], [tau, 1.0]), T, method="zoh")
        num = np.ravel(num)
        if abs(num[0]) > 1e-15:
            sys.exit(f"{name}: zoh numerator has no leading delay")
        b = num[1:]
        n = max(32, int(np.ceil(8.0 * tau * rate)))
        y = signal.lfilter(b, den, np.ones(n))
        _, analogue = signal.step(([1.0], [tau, 1.0]), T=T * np.arange(n + 1))  # from t = 0
        analogue = analogue[1:]
        if np.max(np.abs(y - analogue)) > 1e-12:
            sys.exit(f"{name}: the discrete step response is not the analogue one, one period late")
        bz, az = signal.bilinear([1.0], [tau, 1.0], fs=rate)
        yb = signal.lfilter(bz, az, np.ones(n))
        f = 15000.0  # the top of the audio band
        analogue_db = -10 * np.log10(1 + (2 * np.pi * f * tau) ** 2)
        report.append(f"{name}: a = {-den[1]:.9f}; step max |matched - bilinear| {np.max(np.abs(y - yb)):.3f}; "
                      f"at {f / 1e3:g} kHz matched {gain_db(b, den, f, rate):.2f} dB, "
                      f"bilinear {gain_db(bz, az, f, rate):.2f} dB, analogue {analogue_db:.2f} dB")
        out.append((f"case {name} deemphasis rate={rate} tau={tau:g} input=step samples={n} count={n}", y))
    return out


def main():
    report = []
    cases = fir_cases(report) + cic_cases(report) + deemphasis_cases(report)
    with open(OUTPUT, "w") as f:
        f.write("# made by tests/data/make_reference_vectors.py with "
                f"numpy {np.__version__}, scipy {scipy.__version__}\n")
        f.write("# fir: firwin taps (windows symmetric; blackman = exact Blackman), unit gain at 0 Hz\n")
        f.write("# cic: output of the cascade of order-3, decimation-2 CIC halvings, gain 8 divided out\n")
        f.write("# deemphasis: step response of 1/(1 + s tau), step-invariant without its one-sample delay\n")
        for head, values in cases:
            f.write(head + "\n")
            for v in values:
                f.write("%.9g\n" % v)
    print("\n".join(report))
    print(f"wrote {len(cases)} cases")


if __name__ == "__main__":
    main()
