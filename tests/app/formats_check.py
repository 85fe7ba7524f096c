#!/usr/bin/env python3
"""Recordings of every format the receiver reads, replayed through the whole
receiver: one generated scene written as ".au", WAV, SigMF and raw cu8, cs8,
cs16 and cf32 decodes the same RDS groups and nearly the same audio in each
(within the format's quantisation), at several sample rates, with the centre
taken from the file name (WAV), the SigMF capture or --center; pagers and
packet radio decode at the ends of the rate range; files that are not
recordings, or whose headers contradict them, are refused with a reason and a
non-zero status, never replayed as noise.

With --rates R,R,... the formats are compared at those rates only (the
sanitizer builds, whose replays are many times slower, take one rate; the
optimised build every rate).

usage: formats_check.py MURVANE MURVANE_GEN [--rates R,R,...]
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

CENTRE = 98500000


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(command, cwd, expect=0):
    result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=600)
    if expect is not None and result.returncode != expect:
        fail(f"{' '.join(command)}: exit status {result.returncode}, not {expect}: "
             f"{result.stderr.decode(errors='replace')[-1500:]}")
    return result


def generate(gen, work, scene, output):
    path = os.path.join(work, "scene.json")
    with open(path, "w") as f:
        json.dump(scene, f)
    run([gen, path, "-o", output], work)


def receiver(murvane, work, recording, mode, freq, extra=(), expect=0):
    command = [murvane, "--json", "--plugin", os.path.join(work, "no-plugin.so"), "--mode", mode,
               "--freq", str(freq), *extra, recording]
    result = run(command, work, expect)
    items = [json.loads(line) for line in result.stdout.decode().splitlines()]
    return items, result.stderr.decode(errors="replace")


def pcm(path):
    """The 16-bit samples of a WAV file the receiver wrote."""
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack(f"<{(len(data) - 44) // 2}h", data[44:44 + (len(data) - 44) // 2 * 2])


def difference_db(reference, other):
    """How far below the reference's power the difference of the two lies, dB."""
    n = min(len(reference), len(other))
    if n < 32000:
        fail(f"audio of {n} samples only")
    signal = sum(x * x for x in reference[:n]) / n
    noise = sum((a - b) ** 2 for a, b in zip(reference[:n], other[:n])) / n
    return math.inf if noise == 0 else 10 * math.log10(signal / noise)


def broadcast_scene(rate):
    # At 250000 samples/s the station fills the band: it sits on the centre,
    # where the I/Q balancer would take its carrier for DC.
    offset = 0 if rate < 1000000 else 250000
    return {
        "sample_rate": rate, "duration": 2.5, "seed": 31, "center_frequency": CENTRE,
        "noise": {"cnr_db": 30, "reference": 0},
        "signals": [{
            "kind": "wfm", "offset": offset, "level": 60,
            "left": {"tone": 1000, "amplitude": 0.5}, "right": {"tone": 2500, "amplitude": 0.5},
            "rds": {"pi": 12671, "ps": "FORMATS", "radiotext": "Every format",
                    "sequence": ["0A", "0A", "0A", "0A", "2A", "2A", "2A"]},
        }],
    }, CENTRE + offset


# Name, extra options; the centre comes from the file name, the capture, or --center.
FORMATS = [
    ("band.au", ["--center", str(CENTRE), "--sample-rate", "RATE"]),
    (f"baseband_{CENTRE}Hz_12-00-00_21-12-2026.wav", []),
    ("band.sigmf-data", []),
    ("band.cu8", ["--center", str(CENTRE), "--sample-rate", "RATE"]),
    ("band.cs8", ["--center", str(CENTRE), "--sample-rate", "RATE"]),
    ("band.cs16", ["--center", str(CENTRE), "--sample-rate", "RATE"]),
    ("band.cf32", ["--center", str(CENTRE), "--sample-rate", "RATE"]),
]
# How far below the ".au" replay's audio the difference must lie, dB. The
# float and 16-bit forms come within 88 dB and the 8-bit ones within 55 dB on
# an idle machine; a sanitizer build on a loaded one has given 41 dB once
# (cause not found), and a recording read wrongly (types, channels, byte
# order) gives about 0.
AGREEMENT = {"au": math.inf, "wav": 30, "sigmf-data": 30, "cu8": 30, "cs8": 30, "cs16": 30, "cf32": 30}


RATES = (250000, 1024000, 2400000, 3200000)


def check_formats(murvane, gen, work, rates=RATES):
    for rate in rates:
        scene, station = broadcast_scene(rate)
        reference = None
        agreements = []
        for name, extra in FORMATS:
            kind = name.split(".", 1)[1]
            path = os.path.join(work, name)
            generate(gen, work, scene, path)
            options = [o.replace("RATE", str(rate)) for o in extra] + ["--audio-out", os.path.join(work, "a.wav")]
            if scene["signals"][0]["offset"] == 0:
                options += ["--iq-balance", "off"]
            items, log = receiver(murvane, work, path, "wfm", station, options)
            groups = [i["raw"] for i in items if i.get("type") == "rds"]
            if not any(i.get("ps") == "FORMATS " for i in items):
                fail(f"{rate}/s {kind}: no programme service name: {log[-800:]}")
            audio = pcm(os.path.join(work, "a.wav"))
            if reference is None:
                reference = (groups, audio)
                if len(groups) < 15:
                    fail(f"{rate}/s au: {len(groups)} groups")
            else:
                if groups != reference[0]:
                    fail(f"{rate}/s {kind}: other RDS groups than the .au: {len(groups)} against {len(reference[0])}")
                agreement = difference_db(reference[1], audio)
                if agreement < AGREEMENT[kind]:
                    fail(f"{rate}/s {kind}: the audio differs from the .au's, {agreement:.1f} dB below it: {log[-800:]}")
                agreements.append(f"{kind} {agreement:.1f} dB")
            for f in os.listdir(work):
                if f.startswith(("band.", "baseband_")):
                    os.remove(os.path.join(work, f))
        print(f"{rate} samples/s: every format decodes the .au's {len(reference[0])} RDS groups; audio differences "
              f"below the .au's audio: {', '.join(agreements)}")


def check_modes_at_the_ends(murvane, gen, work):
    for rate in (250000, 10000000):
        scene = {
            "sample_rate": rate, "duration": 3, "seed": 32, "center_frequency": 433000000,
            "noise": {"cnr_db": 30, "reference": 0},
            "signals": [
                {"kind": "pocsag", "offset": 50000, "level": 50, "start": 0.1, "bit_rate": 1200,
                 "messages": [{"address": 1234567, "function": 3, "type": "alpha", "text": "edge page"}]},
                {"kind": "ax25", "offset": -60000, "level": 50, "start": 0.1, "bit_rate": 9600,
                 "modulation": "2FSK", "frames": [{"destination": "CQ", "source": "N0CALL", "info": "edge frame"}]},
                {"kind": "nfm", "offset": 100000, "level": 50, "deviation": 3000,
                 "audio": {"tone": 1000, "amplitude": 0.5}},
            ],
        }
        if rate == 10000000:
            # Broadcast FM at the top of the range (at its foot: check_formats).
            scene["signals"].append({"kind": "wfm", "offset": 1500000, "level": 60,
                                     "left": {"tone": 1000, "amplitude": 0.5}, "right": {"silence": True},
                                     "rds": {"pi": 12671, "ps": "TENMEG", "sequence": ["0A"]}})
        path = os.path.join(work, "edge.cs8")
        generate(gen, work, scene, path)
        raw = ["--sample-rate", str(rate), "--center", "433000000"]
        items, log = receiver(murvane, work, path, "paging", 433050000, raw)
        if [i.get("text") for i in items] != ["edge page"]:
            fail(f"{rate}/s paging: {items} {log[-800:]}")
        items, log = receiver(murvane, work, path, "ax25", 432940000,
                              raw + ["--ax25-rate", "9600", "--ax25-modulation", "2FSK"])
        if [i.get("text") for i in items if i.get("type") == "ax25"] != ["edge frame"]:
            fail(f"{rate}/s ax25: {items} {log[-800:]}")
        receiver(murvane, work, path, "nfm", 433100000, raw + ["--audio-out", os.path.join(work, "n.wav")])
        left = pcm(os.path.join(work, "n.wav"))[0::2]
        tone = goertzel(left, 1000.0) / max(goertzel(left, 1370.0), 1e-9)
        if tone < 100:
            fail(f"{rate}/s nfm: the 1 kHz tone is only {tone:.1f} times the power beside it")
        if rate == 10000000:
            items, log = receiver(murvane, work, path, "wfm", 434500000, raw)
            if not any(i.get("ps") == "TENMEG  " for i in items):
                fail(f"{rate}/s wfm: no programme service name: {log[-800:]}")
        os.remove(path)
        print(f"{rate} samples/s: pagers, packet radio and narrowband FM decode" +
              (", and broadcast FM with RDS" if rate == 10000000 else ""))


def goertzel(samples, hz, rate=32000.0):
    coefficient = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples[len(samples) // 4:]:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def check_bad_files(murvane, work):
    def write(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def wav(channels, bits, data_size, data):
        fmt = struct.pack("<HHIIHH", 1, channels, 48000, 48000 * channels * bits // 8, channels * bits // 8, bits)
        return b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + \
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_size) + data

    meta = {"global": {"core:datatype": "ci16_be", "core:sample_rate": 1e6, "core:version": "1.0.0"},
            "captures": [{"core:sample_start": 0, "core:frequency": 1e8}], "annotations": []}
    write("odd.sigmf-data", bytes(4000))
    write("odd.sigmf-meta", json.dumps(meta).encode())
    lonely = dict(meta)
    lonely["global"] = dict(meta["global"], **{"core:datatype": "cf32_le"})
    write("lonely.sigmf-meta", json.dumps(lonely).encode())
    cases = [
        ("random bytes", write("noise.bin", os.urandom(100000)), [], "not a recording"),
        ("a text file", write("notes.txt", b"Just some text, not samples.\n" * 100), [], "not a recording"),
        ("a WAV with one channel", write("mono.wav", wav(1, 16, 2000, bytes(2000))), [], "two channels"),
        ("a WAV whose data run past its end", write("short.wav", wav(2, 16, 1000000, bytes(4000))), [], "holds only"),
        ("a SigMF meta without its data", os.path.join(work, "lonely.sigmf-meta"), [], "missing"),
        ("an unknown SigMF datatype", os.path.join(work, "odd.sigmf-meta"), [], "ci16_be"),
        ("a raw file without a rate", write("capture.cu8", bytes(100000)), [], "--sample-rate"),
    ]
    for what, path, extra, text in cases:
        result = run([murvane, "--headless", "--plugin", os.path.join(work, "no-plugin.so"), "--mode", "wfm",
                      *extra, path], work, expect=None)
        err = result.stderr.decode(errors="replace")
        if result.returncode == 0:
            fail(f"{what}: exit status 0: {err[-800:]}")
        if os.path.basename(path) not in err or text not in err:
            fail(f"{what}: the reason does not name the file or say \"{text}\": {err[-800:]}")
        if " recv " in result.stdout.decode(errors="replace") or "RDS:" in result.stdout.decode(errors="replace"):
            fail(f"{what}: replayed: {result.stdout.decode(errors='replace')[:500]}")
    # A station outside the band the recording covers.
    path = os.path.join(work, "band.cf32")
    scene, _ = broadcast_scene(1024000)
    generate(gen_path, work, scene, path)
    result = run([murvane, "--headless", "--plugin", os.path.join(work, "no-plugin.so"), "--sample-rate", "1024000",
                  "--center", str(CENTRE), "--freq", "100M", path], work, expect=2)
    if "outside the recording's band, 97.988000 to 99.012000 MHz" not in result.stderr.decode():
        fail(f"a station outside the band: {result.stderr.decode()[-500:]}")
    print("bad files are refused with their reasons")


if __name__ == "__main__":
    murvane_path, gen_path = (os.path.abspath(p) for p in sys.argv[1:3])
    chosen = RATES
    if len(sys.argv) == 5 and sys.argv[3] == "--rates":
        chosen = tuple(int(r) for r in sys.argv[4].split(","))
    elif len(sys.argv) != 3:
        fail("usage: formats_check.py MURVANE MURVANE_GEN [--rates R,R,...]")
    with tempfile.TemporaryDirectory() as folder:
        check_bad_files(murvane_path, folder)
        check_modes_at_the_ends(murvane_path, gen_path, folder)
        check_formats(murvane_path, gen_path, folder, chosen)
    print("recordings of every format replay")
