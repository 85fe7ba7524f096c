#!/usr/bin/env python3
"""The SoapySDR plug-in driven by the real programs, over the test device
module (driver "murvanetest") and no hardware:

- murvane-record --list-devices names every device SoapySDR finds;
- murvane-record receives a tone at the rate, frequency and gain asked for,
  scaled to the receiver's scale (recorded as cf32 at SoapySDR's scale again),
  in real time; settings outside the device's ranges are refused and said;
- overflows are survived and said, not once per overflow;
- the headless receiver decodes every page of a generated pager scene that
  the module serves as its samples;
- a device unplugged while receiving ends reception: the receiver says so
  once and ends cleanly when interrupted.

usage: soapy_check.py murvane murvane-record murvane-gen MurvaneSoapy.so MODULE_DIR
"""

import json
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

PAGER_SCENE = {
    "sample_rate": 1024000, "duration": 4, "seed": 21, "center_frequency": 100e6,
    "noise": {"level": 1.0},
    "signals": [
        {"kind": "pocsag", "offset": 150000, "level": 50, "start": 0.2, "bit_rate": 1200,
         "messages": [{"address": 1234567, "function": 3, "type": "alpha", "text": "Soapy page one"},
                      {"address": 7654, "function": 3, "type": "alpha", "text": "Second soapy page"}]},
        {"kind": "flex", "offset": 150000, "level": 50, "start": 2.2, "speed": "1600/2",
         "messages": [{"capcode": 54321, "type": "alpha", "text": "Soapy FLEX page"}]},
    ],
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Check:
    def __init__(self, murvane, record, gen, plugin, modules, work):
        self.murvane, self.record, self.gen, self.plugin = murvane, record, gen, plugin
        self.work = work
        self.log = os.path.join(work, "calls.txt")
        self.env = dict(os.environ)
        # Only the test module: no system module, no hardware.
        self.env["SOAPY_SDR_PLUGIN_PATH"] = modules
        self.env["SOAPY_SDR_ROOT"] = os.path.join(work, "no-root")
        self.env.pop("MURVANE_SOAPY_DEVICE", None)

    def behave(self, controls=""):
        if os.path.exists(self.log):
            os.remove(self.log)
        self.env["MURVANE_TEST_SOAPY"] = "log=" + self.log + ("," + controls if controls else "")

    def calls(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def run_record(self, *args, expect=0):
        result = subprocess.run([self.record, "--plugin", self.plugin, *args], env=self.env,
                                capture_output=True, text=True, timeout=120)
        if result.returncode != expect:
            fail(f"murvane-record {' '.join(args)}: status {result.returncode}, not {expect}:\n"
                 f"{result.stdout}{result.stderr}")
        return result


def cf32(path):
    with open(path, "rb") as f:
        data = f.read()
    values = struct.unpack("<%df" % (len(data) // 4), data)
    return [complex(values[k], values[k + 1]) for k in range(0, len(values) - 1, 2)]


def check_listing(c):
    c.behave("devices=2,norx=MT-0002")
    out = c.run_record("--list-devices").stdout.splitlines()
    want = ["0: murvanetest: Murvane test receiver 1", "1: murvanetest: Murvane test receiver 2 (cannot receive)"]
    if out != want:
        fail(f"listing {out}, not {want}")
    c.behave("devices=0")
    out = c.run_record("--list-devices").stdout.splitlines()
    if out != ["No device found"]:
        fail(f"listing without a device: {out}")


def check_tone(c):
    # 1 s at 1024000 samples/s, centred 100 kHz below the module's tone,
    # 20 dB of manual gain: amplitude 0.5 at SoapySDR's scale.
    c.behave("tone=100100000")
    out = os.path.join(c.work, "tone.cf32")
    result = c.run_record("--center", "100000000", "--sample-rate", "1024000", "--agc", "off", "--gain", "20",
                          "--seconds", "1", "-o", out)
    if "Device string: murvanetest: Murvane test receiver 1" not in result.stderr:
        fail("no device line: " + result.stderr)
    calls = c.calls()
    for wanted in ("gainmode manual", "gain 20", "rate 1024000", "freq 100000000", "setup CF32", "activate",
                   "deactivate", "release MT-0001"):
        if wanted not in calls:
            fail(f"the device was not given '{wanted}': {calls}")
    samples = cf32(out)
    if not 0.6 * 1024000 < len(samples) < 1.3 * 1024000:
        fail(f"{len(samples)} samples in 1 s at 1024000 samples/s")
    worst = max(abs(abs(s) - 0.5) for s in samples[1000:])
    if worst > 0.001:
        fail(f"the tone's amplitude is off by {worst} (scaling)")
    turn = sum(math.atan2((b * a.conjugate()).imag, (b * a.conjugate()).real)
               for a, b in zip(samples[1000:101000], samples[1001:101001]))
    offset = turn / 100000 * 1024000 / (2 * math.pi)
    if abs(offset - 100000) > 1:
        fail(f"the tone is {offset:.1f} Hz from the centre, not 100000")


def check_refusals(c):
    c.behave()
    for args, said in ((["--center", "10000000"], "The device refused the centre frequency 10000000 Hz and keeps"),
                       (["--sample-rate", "20000000"], "The device refused the sample rate 20000000 samples/s")):
        result = c.run_record(*args, "--seconds", "0.2")
        if said not in result.stderr:
            fail(f"{args} not refused: {result.stderr}")
    if any(line in c.calls() for line in ("freq 10000000", "rate 20000000")):
        fail(f"a refused setting reached the device: {c.calls()}")


def check_overflows(c):
    c.behave("overflow_every=0.25")
    result = c.run_record("--sample-rate", "1024000", "--seconds", "2")
    warnings = [line for line in result.stderr.splitlines() if "samples lost" in line]
    if len(warnings) != 1:
        fail(f"{len(warnings)} overflow warnings in 2 s, not 1: {result.stderr}")
    if "overflowed" not in result.stderr or "times while receiving" not in result.stderr:
        fail("no overflow count at the end: " + result.stderr)
    last = [line for line in result.stdout.splitlines() if " samples at " in line]
    if not last or int(last[-1].split(":")[1].split()[0]) < 1024000:
        fail("reception did not go on: " + result.stdout)


def live(c, args, until, seconds):
    """Runs the headless receiver until `until(stdout, stderr)` holds or
    `seconds` pass, then interrupts it; returns (status, stdout, stderr)."""
    out_path, err_path = os.path.join(c.work, "live.out"), os.path.join(c.work, "live.err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        process = subprocess.Popen([c.murvane, "--headless", "--plugin", c.plugin,
                                    "--audio-out", os.path.join(c.work, "live.wav"), *args], env=c.env,
                                   stdout=out, stderr=err)
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline and process.poll() is None:
                time.sleep(0.1)
                with open(out_path) as o, open(err_path) as e:
                    if until(o.read(), e.read()):
                        break
            process.send_signal(signal.SIGTERM)
            status = process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    with open(out_path) as o, open(err_path) as e:
        return status, o.read(), e.read()


def check_pages(c):
    scene = os.path.join(c.work, "pages.json")
    with open(scene, "w") as f:
        json.dump(PAGER_SCENE, f)
    iq = os.path.join(c.work, "pages.cf32")
    truth = os.path.join(c.work, "truth.json")
    subprocess.run([c.gen, scene, "-o", iq, "--truth", truth], check=True, capture_output=True, timeout=120)
    with open(truth) as f:
        sent = [m for s in json.load(f)["signals"] for m in s["messages"]]
    if len(sent) != 3:
        fail(f"{len(sent)} pages in the truth, not 3")
    c.behave("iq=" + iq)

    def pages(stdout):
        found = []
        for line in stdout.splitlines():
            try:
                item = json.loads(line)
            except ValueError:
                fail("not a JSON line: " + line)
            if item.get("type") == "page":
                found.append(item)
        return found

    def decoded(page, items):
        key = "address" if "address" in page else "capcode"
        return any(i.get(key) == page[key] and i.get("text") == page["text"] for i in items)

    status, out, err = live(c, ["--mode", "paging", "--freq", "100150000", "--center", "100000000",
                                "--sample-rate", "1024000", "--json"],
                            lambda o, e: all(decoded(p, pages(o)) for p in sent), 60)
    if status != 0:
        fail(f"status {status}: {err}")
    items = pages(out)
    for page in sent:
        if not decoded(page, items):
            fail(f"page {page} not decoded from the device: {items}\n{err}")


def check_unplugged(c):
    c.behave("vanish_after=1")
    said = "No samples from the device for 2 s"
    status, out, err = live(c, ["--mode", "wfm", "--freq", "99.7M", "--sample-rate", "1024000"],
                            lambda o, e: said in e, 30)
    if status != 0:
        fail(f"status {status} after the device went: {err}")
    if err.count(said) != 1:
        fail(f"said {err.count(said)} times, not once: {err}")
    ended = [line for line in err.splitlines() if "reception from murvanetest: Murvane test receiver 1 ended" in line]
    if len(ended) != 1:
        fail(f"the end of the stream said {len(ended)} times: {err}")


def main():
    murvane, record, gen, plugin, modules = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as work:
        c = Check(murvane, record, gen, plugin, modules, work)
        check_listing(c)
        check_tone(c)
        check_refusals(c)
        check_overflows(c)
        check_pages(c)
        check_unplugged(c)
    print("the SoapySDR plug-in works end to end")


if __name__ == "__main__":
    main()
