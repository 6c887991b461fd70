#!/usr/bin/env bash
# The benchmark report: builds every benchmark, runs them all in one go inside
# a private network namespace (the network scan broadcasts), and prints each
# fair ratio with its goal (the library's exchange and its baseline alternated
# in one loop, against a lean peer), the scan and probe times, the memory
# of the library in the real flow with 32 network boards, and the cost of
# 8 to 512 open idle network boards.
#
#   bench/report.sh            (results kept in build-bench/results/*.json)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source scripts/lib.sh

install_packages "${VK_BASE_PACKAGES[@]}" "${VK_TEST_PACKAGES[@]}" python3

build="${VK_BENCH_BUILD:-build-bench}"
results="$build/results"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_BENCH=ON >/dev/null
mapfile -t benches < <(ls bench/bench_*.cpp | xargs -n1 basename | sed 's/\.cpp$//')
cmake --build "$build" -j "$(nproc)" --target "${benches[@]}" >/dev/null
rm -rf "$results"
mkdir -p "$results"

# All benchmarks in one namespace, one after the other (never side by side:
# they would disturb each other's timings).
cmds=""
for b in "${benches[@]}"; do
  cmds+="echo '== $b'; '$build/bench/$b' --benchmark_format=console \
    --benchmark_out='$results/$b.json' --benchmark_out_format=json \
    --benchmark_counters_tabular=false || echo '$b failed' >&2; "
done
run_in_netns "$cmds" | tee "$results/console.log"

python3 - "$results" <<'PY'
import glob, json, os, re, sys

results = sys.argv[1]
runs = {}   # benchmark program -> {benchmark name: entry}
reps = {}   # benchmark program -> {benchmark name: [entry of each repetition]}
for path in sorted(glob.glob(os.path.join(results, "bench_*.json"))):
    prog = os.path.basename(path)[:-5]
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        continue
    kept = [b for b in data.get("benchmarks", [])
            if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")]
    runs[prog] = {b["name"]: b for b in kept}
    reps[prog] = {}
    for b in kept:
        reps[prog].setdefault(b["name"], []).append(b)

def us(b):
    """Real time per iteration in microseconds."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

def find(prog, pattern):
    for name, b in runs.get(prog, {}).items():
        if re.search(pattern, name):
            return name, b
    return None, None

# Fair ratios: each comes from one run that alternates the library's exchange
# and its baseline in one loop (library_us, baseline_us, ratio counters).
# (what, program, benchmark, baseline, goal)
pairs = [
    ("network exchange",  "bench_net",    r"^BM_NetExchangeVsMinimal",   "minimal client: send + blocking recv, same bytes, lean peer", 1.05),
    ("net vs poll client", "bench_net",   r"^BM_NetExchangeVsRaw",       "raw TCP round trip with poll(), same bytes, lean peer", 1.05),
    ("serial exchange",   "bench_serial", r"^BM_SerialExchangeVsRaw",    "raw pty flush+write+read, same bytes, lean peer", 1.05),
    ("8 KiB EEPROM read", "bench_net",    r"^BM_Eeprom8KVsRaw",          "raw TCP round trip, same bytes, lean peer", 1.10),
    ("64 KiB SPI read",   "bench_net",    r"^BM_Spi64KVsRaw",            "raw TCP round trip, same bytes, lean peer", 1.10),
    ("USB exchange",      "bench_usb",    r"^BM_UsbExchangeVsCipherCrc", "its cipher+CRC work + stand-in bulk OUT/IN", 1.3),
]
def median(v):
    v = sorted(v)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2

def pair_runs(prog, pattern):
    """The repetitions of an interleaved pair: each gives library_us, baseline_us, ratio."""
    for name, entries in reps.get(prog, {}).items():
        if re.search(pattern, name):
            return [b for b in entries if b.get("baseline_us", 0) > 0]
    return []

print()
print("== Exchange: library against its baseline, interleaved in one loop (median of the repetitions)")
print(f"{'what':<18} {'library':>11} {'baseline':>11} {'ratio':>6} {'spread':>13} {'goal':>5}  verdict  baseline")
for what, prog, name_re, baseline, goal in pairs:
    rs = pair_runs(prog, name_re)
    if not rs:
        print(f"{what:<18} {'n/a':>11} {'n/a':>11} {'n/a':>6} {'':>13} {goal:>5.2f}  n/a      ({prog}: not run, failed or skipped)")
        continue
    ratios = [b["ratio"] for b in rs]
    ratio = median(ratios)
    spread = f"{min(ratios):.3f}-{max(ratios):.3f}"
    verdict = "met" if ratio <= goal else "OVER"
    print(f"{what:<18} {median([b['library_us'] for b in rs]):>9.2f}us "
          f"{median([b['baseline_us'] for b in rs]):>9.2f}us {ratio:>6.3f} {spread:>13} {goal:>5.2f}  "
          f"{verdict:<7}  {baseline}")
cal = pair_runs("bench_net", r"^BM_RawVsRawCalibration")
if cal:
    print(f"(method check, raw TCP against raw TCP paired the same way: ratio {median([b['ratio'] for b in cal]):.3f}, "
          f"spread {min(b['ratio'] for b in cal):.3f}-{max(b['ratio'] for b in cal):.3f})")
_, c = find("bench_net", r"^BM_Crc16Of8KiBReply")
if c is not None:
    print(f"(CRC-16 of the 8 KiB read's reply alone: {us(c):.2f} us)")
_, c = find("bench_usb", r"^BM_UsbCipherAndCrc")
if c is not None:
    print(f"(USB cipher and CRC work alone, request and reply: {us(c) * 1000:.0f} ns)")

print()
print("== Scans and probes")
for prog in sorted(runs):
    for name, b in runs[prog].items():
        if re.search(r"Scan|Probe", name) and not name.startswith("BM_Memory"):
            extra = ", ".join(f"{k}={v:g}" for k, v in b.items()
                              if k in ("boards_found", "combinations"))
            print(f"{prog + ':' + name:<60} {us(b) / 1000:>9.1f} ms  {extra}")

print()
print("== Memory of the library in the real flow: scan, open, exchange, heartbeats (32 network boards)")
_, m = find("bench_memory", r"^BM_MemoryScanOpenExchange32")
if m is None:
    print("n/a (bench_memory not run, or skipped outside the network namespace)")
else:
    print(f"resident before {m['rss_before_kb']:.0f} KiB, after the scan {m['rss_scanned_kb']:.0f} KiB, "
          f"open with heartbeats running {m['rss_running_kb']:.0f} KiB: +{m['rss_delta_kb']:.0f} KiB "
          f"({m['rss_per_board_kb']:.1f} KiB per board), {m['library_threads']:.0f} library threads; "
          f"after closing and dropping {m['rss_after_close_kb']:.0f} KiB")

print()
print("== Open network boards left idle, heartbeats running (each count in a process of its own)")
print("   goal at 512 boards: at most 1 % of a core and 4 KiB per board; the baseline, one heartbeat")
print("   thread per board, measured 0.51 / 1.18 / 7.5 / 15.4 % and 12.6-13.8 KiB per board")
print(f"{'boards':>6} {'idle cpu':>9} {'KiB/board':>10} {'(before its first exchange)':>28} {'threads':>8} {'heartbeats/s':>13}  verdict")
for n in (8, 32, 128, 512):
    _, b = find("bench_boards", rf"^BM_OpenBoardsIdle/{n}/")
    if b is None:
        print(f"{n:>6} n/a (bench_boards not run, failed or skipped)")
        continue
    verdict = ""
    if n == 512:
        verdict = "met" if b["idle_cpu_pct"] <= 1.0 and b["rss_per_board_kb"] <= 4.0 else "OVER"
    print(f"{n:>6} {b['idle_cpu_pct']:>8.2f}% {b['rss_per_board_kb']:>10.2f} {b['rss_open_per_board_kb']:>28.2f} "
          f"{b['library_threads']:>8.0f} {b['heartbeats_per_s']:>13.1f}  {verdict}")
PY

# The desktop tool's benchmarks (when the tool is built), each beside its
# reference measured in the same run and printed with its goal: start-up
# against a bare Qt window that shows one line of text (goal 1.30), the device
# scan against the library's scan with 32 network boards, EEPROM and firmware
# transfers against loops of library calls (EEPROM reads and verifies with the
# same 5 ms block pauses on both sides, goal 1.05), the UART terminal against
# the port's rate, the UART panel's heap growth while it receives against the
# same panel idle (goal: within 1 MB/h), the ADC chart's repaints and load,
# GPIO polling of 80 pins.
if cmake --build "$build" --target bench_tool_startup >/dev/null 2>&1; then
  install_packages "${VK_TOOL_PACKAGES[@]}"
  echo
  echo "== Tool start-up"
  run_in_netns "'$build/bench/tool/bench_tool_startup' 15"
  if cmake --build "$build" --target bench_tool_scan >/dev/null 2>&1; then
    echo
    echo "== Tool device scan"
    run_in_netns "'$build/bench/tool/bench_tool_scan' 15"
  fi
  if cmake --build "$build" --target bench_tool_eeprom >/dev/null 2>&1; then echo; echo "== Tool EEPROM read, write, verify"; run_in_netns "'$build/bench/tool/bench_tool_eeprom' 7"; fi
  if cmake --build "$build" --target bench_tool_uart >/dev/null 2>&1; then echo; echo "== Tool UART terminal receive rate"; run_in_netns "'$build/bench/tool/bench_tool_uart' 10"; fi
  if cmake --build "$build" --target bench_tool_uart_memory >/dev/null 2>&1; then echo; echo "== Tool UART panel heap while receiving"; run_in_netns "'$build/bench/tool/bench_tool_uart_memory'"; fi
  if cmake --build "$build" --target bench_tool_firmware >/dev/null 2>&1; then echo; echo "== Tool firmware write"; run_in_netns "'$build/bench/tool/bench_tool_firmware' 5"; fi
  if cmake --build "$build" --target bench_tool_adc >/dev/null 2>&1; then echo; echo "== Tool ADC chart under the sampler's load"; run_in_netns "'$build/bench/tool/bench_tool_adc' 3 3"; fi
  if cmake --build "$build" --target bench_tool_gpio >/dev/null 2>&1; then echo; echo "== Tool GPIO panel polling 80 pins"; run_in_netns "'$build/bench/tool/bench_tool_gpio' 10"; fi
  if cmake --build "$build" --target bench_tool_settings >/dev/null 2>&1; then echo; echo "== Tool settings file of many keys"; run_in_netns "'$build/bench/tool/bench_tool_settings' 7"; fi
fi
