#!/usr/bin/env python3
"""The receiver's JSON lines against the generator's truth: a band with a
broadcast station (RDS), pagers (POCSAG 512 and 1200, FLEX) and a packet
channel (AX.25 frames and a file) is generated once and replayed in each mode
with --json. Every line must be one JSON object with the common fields; every
item sent must come out exactly once, with what was sent and a time within
50 ms of when it ended in the recording; nothing may come out that was not
sent; the same file replayed twice must give the same lines.

usage: json_check.py MURVANE MURVANE_GEN SCENE.json
"""
import json
import os
import subprocess
import sys
import tempfile

TOLERANCE = 0.050  # s


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def replay(murvane, recording, mode, freq, extra, cwd):
    command = [murvane, "--json", "--plugin", os.path.join(cwd, "no-plugin.so"), "--mode", mode,
               "--freq", str(freq), *extra, recording]
    result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300)
    if result.returncode != 0:
        fail(f"{mode}: exit status {result.returncode}: {result.stderr.decode(errors='replace')[-2000:]}")
    items = []
    for number, raw in enumerate(result.stdout.split(b"\n")[:-1], 1):
        if b"\x1b" in raw or any(b < 0x20 for b in raw):
            fail(f"{mode}: line {number} carries a raw control character: {raw!r}")
        try:
            item = json.loads(raw)
        except ValueError as error:
            fail(f"{mode}: line {number} is not JSON ({error}): {raw!r}")
        if not isinstance(item, dict) or list(item)[:3] != ["time", "freq", "mode"]:
            fail(f"{mode}: line {number} does not begin with time, freq, mode: {raw!r}")
        if item["freq"] != freq or item["mode"] != mode or not isinstance(item["time"], (int, float)):
            fail(f"{mode}: line {number} has the wrong common fields: {raw!r}")
        items.append(item)
    if not result.stdout.endswith(b"\n") and result.stdout:
        fail(f"{mode}: the output does not end with a whole line")
    return items, result.stdout


def match_once(mode, sent, decoded, same, what):
    """Every sent item matches exactly one decoded item and none is left."""
    left = list(decoded)
    for s in sent:
        found = [d for d in left if same(s, d)]
        if len(found) != 1:
            fail(f"{mode}: {what(s)} decoded {len(found)} times; decoded: {json.dumps(decoded)}")
        d = found[0]
        if abs(d["time"] - s["end"]) > TOLERANCE:
            fail(f"{mode}: {what(s)} at {d['time']} s, ended at {s['end']:.4f} s")
        left.remove(d)
    if left:
        fail(f"{mode}: decoded what was not sent: {json.dumps(left)}")


def address(call, ssid):
    return f"{call}-{ssid}" if ssid else call


def check_paging(mode, truth, items):
    sent = []
    for signal in truth["signals"]:
        if signal["kind"] == "pocsag":
            for m in signal["messages"]:
                sent.append(dict(m, protocol="POCSAG", rate=int(signal["bit_rate"])))
        elif signal["kind"] == "flex":
            for m in signal["messages"]:
                sent.append(dict(m, protocol="FLEX", rate=int(signal["speed"].split("/")[0]),
                                 levels=int(signal["speed"].split("/")[1])))

    def same(s, d):
        if d.get("type") != "page" or d.get("protocol") != s["protocol"] or d.get("rate") != s["rate"]:
            return False
        if s["protocol"] == "POCSAG":
            return d.get("address") == s["address"] and d.get("function") == s["function"] and \
                d.get("text") == s["text"]
        return d.get("capcode") == s["capcode"] and d.get("levels") == s["levels"] and \
            d.get("function") == "alpha" and d.get("text") == s["text"]

    match_once(mode, sent, items, same, lambda s: f"{s['protocol']} page {s['text']!r}")


def check_ax25(mode, truth, items, folder):
    signal = next(s for s in truth["signals"] if s["kind"] == "ax25")
    frames = [i for i in items if i.get("type") == "ax25"]
    files = [i for i in items if i.get("type") == "file"]
    if len(frames) + len(files) != len(items):
        fail(f"{mode}: items of another type: {json.dumps(items)}")

    def same(s, d):
        return d["dst"] == address(s["destination"], s["destination_ssid"]) and \
            d["src"] == address(s["source"], s["source_ssid"]) and \
            d["via"] == [address(h["call"], h["ssid"]) for h in s["digipeaters"]] and \
            d["ctl"] == 3 and d["pid"] == 0xF0 and d["info"] == s["info_hex"] and \
            d["text"] == bytes.fromhex(s["info_hex"]).decode("latin-1")

    match_once(mode, signal["frames"], frames, same, lambda s: f"frame {s['info_text'][:30]!r}")
    sent_file = signal["file"]
    if len(files) != 1:
        fail(f"{mode}: {len(files)} file items: {json.dumps(files)}")
    f = files[0]
    if f["size"] != sent_file["size"] or f["complete"] is not True:
        fail(f"{mode}: file item {json.dumps(f)}, sent {sent_file['size']} bytes")
    if abs(f["time"] - sent_file["end"]) > TOLERANCE:
        fail(f"{mode}: file at {f['time']} s, ended at {sent_file['end']:.4f} s")
    with open(os.path.join(folder, f["name"]), "rb") as received, open(sent_file["path"], "rb") as original:
        if received.read() != original.read():
            fail(f"{mode}: {f['name']} differs from what was sent")


def check_rds(mode, truth, items):
    signal = next(s for s in truth["signals"] if s["kind"] == "wfm")
    rds = signal["rds"]
    groups = [" ".join(f"{w:04X}" for w in g) for g in rds["groups"]]
    ends = rds["group_ends"]
    if len(ends) != len(groups):
        fail(f"{mode}: the truth has {len(groups)} groups and {len(ends)} ends")
    used = set()
    for d in items:
        if d.get("type") != "rds":
            fail(f"{mode}: not an RDS item: {json.dumps(d)}")
        near = [k for k in range(len(groups)) if groups[k] == d["raw"] and abs(ends[k] - d["time"]) <= TOLERANCE]
        if len(near) != 1 or near[0] in used:
            fail(f"{mode}: group {d['raw']} at {d['time']} s was not sent then, or came twice")
        used.add(near[0])
        b = int(d["raw"].split()[1], 16)
        if d["pi"] != f"{rds['pi']:04X}" or d["group"] != f"{b >> 12}{'B' if b >> 11 & 1 else 'A'}":
            fail(f"{mode}: pi or group name wrong: {json.dumps(d)}")
        if "ps" in d and d["ps"] != rds["ps"].ljust(8):
            fail(f"{mode}: ps {d['ps']!r}, sent {rds['ps']!r}")
        if "rt" in d and d["rt"] != rds["radiotext"]:
            fail(f"{mode}: rt {d['rt']!r}, sent {rds['radiotext']!r}")
        if d["group"] == "0A" and "af" in d and not set(d["af"]) <= set(rds["af"]):
            fail(f"{mode}: af {d['af']}, sent {rds['af']}")
    # Every group from the first second on (block sync takes a few groups) to
    # the end of the recording, less what the filters hold back.
    duration = truth["duration"]
    missing = [k for k in range(len(groups)) if 1.0 < ends[k] < duration - 0.1 and k not in used]
    if missing:
        fail(f"{mode}: {len(missing)} groups sent but not decoded, the first ending at {ends[missing[0]]:.3f} s")
    if not any(d.get("ps") == rds["ps"].ljust(8) for d in items) or not any(d.get("rt") == rds["radiotext"] for d in items):
        fail(f"{mode}: the name or the RadioText never came complete")
    clocks = [d for d in items if d["group"] == "4A"]
    if not clocks or any(d.get("clock") != "2026-12-21T15:30Z" or d.get("offset") != -1.5 for d in clocks):
        fail(f"{mode}: clock items {json.dumps(clocks)}")


def main():
    murvane, gen, scene = sys.argv[1:4]
    scene_folder = os.path.dirname(os.path.abspath(scene))
    with tempfile.TemporaryDirectory() as work:
        recording = os.path.join(work, "band.au")
        truth_file = os.path.join(work, "truth.json")
        result = subprocess.run([gen, os.path.abspath(scene), "-o", recording, "--truth", truth_file],
                                cwd=scene_folder, capture_output=True)
        if result.returncode != 0:
            fail("murvane-gen: " + result.stderr.decode(errors="replace"))
        with open(truth_file) as f:
            truth = json.load(f)
        centre = int(truth["center_frequency"])
        by_kind = {s["kind"]: s for s in truth["signals"]}
        for s in truth["signals"]:
            if s["kind"] == "ax25" and "file" in s:
                s["file"]["path"] = os.path.join(scene_folder, s["file"]["path"])

        items, _ = replay(murvane, recording, "wfm", centre + int(by_kind["wfm"]["offset"]), [], work)
        check_rds("wfm", truth, items)

        paging_freq = centre + int(by_kind["pocsag"]["offset"])
        items, first = replay(murvane, recording, "paging", paging_freq, [], work)
        check_paging("paging", truth, items)
        _, second = replay(murvane, recording, "paging", paging_freq, [], work)
        if first != second:
            fail("paging: the same file replayed twice gave other lines")

        packet = os.path.join(work, "packet")
        os.mkdir(packet)
        ax25 = by_kind["ax25"]
        items, _ = replay(murvane, recording, "ax25", centre + int(ax25["offset"]),
                          ["--ax25-rate", str(int(ax25["bit_rate"])), "--ax25-modulation", ax25["modulation"]], packet)
        check_ax25("ax25", truth, items, packet)
    print("JSON lines match what was sent")


if __name__ == "__main__":
    main()
