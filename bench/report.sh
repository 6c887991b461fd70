#!/usr/bin/env bash
# The benchmark report: builds every benchmark, runs them all in one go inside
# a private network namespace (the network scan broadcasts), and prints for
# each transport the library's exchange time beside the raw transport round
# trip measured in the same run, their ratio, the scan times and the memory of
# the library with 32 open network boards.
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
for path in sorted(glob.glob(os.path.join(results, "bench_*.json"))):
    prog = os.path.basename(path)[:-5]
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        continue
    runs[prog] = {b["name"]: b for b in data.get("benchmarks", [])
                  if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")}

def us(b):
    """Real time per iteration in microseconds."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

def find(prog, pattern):
    for name, b in runs.get(prog, {}).items():
        if re.search(pattern, name):
            return name, b
    return None, None

# (transport, program, library exchange, raw round trip of the same bytes)
pairs = [
    ("network (TCP)",      "bench_net",    r"^BM_FrameExchange",        r"^BM_RawTcpPingPong"),
    ("serial link (pty)",  "bench_serial", r"^BM_FrameExchange",        r"^BM_RawWriteRead"),
    ("USB (to board)",     "bench_usb",    r"^BM_LibraryFrameExchange", r"^BM_BusRoundTripToBoard"),
    ("USB (canned reply)", "bench_usb",    r"^BM_LibraryFrameExchange", r"^BM_BusRoundTripCanned"),
]
print()
print("== Exchange: library against the raw transport round trip (same run)")
print(f"{'transport':<20} {'library':>12} {'raw':>12} {'ratio':>7}")
for transport, prog, lib_re, raw_re in pairs:
    ln, lb = find(prog, lib_re)
    rn, rb = find(prog, raw_re)
    if lb is None or rb is None:
        print(f"{transport:<20} {'n/a':>12} {'n/a':>12} {'n/a':>7}   ({prog}: not run or not found)")
        continue
    ratio = us(lb) / us(rb) if us(rb) > 0 else float("nan")
    print(f"{transport:<20} {us(lb):>10.1f}us {us(rb):>10.1f}us {ratio:>7.2f}")

# Separate runs drift with the machine's load; the interleaved run alternates
# the library and the raw round trip in one loop, so it is the fairest ratio.
_, ib = find("bench_net", r"^BM_FrameVsRawInterleaved")
if ib is not None and ib.get("raw_ns", 0) > 0:
    lib_us, raw_us = ib["library_ns"] / 1000, ib["raw_ns"] / 1000
    print(f"{'network, interleaved':<20} {lib_us:>10.1f}us {raw_us:>10.1f}us {lib_us / raw_us:>7.2f}")

print()
print("== Scans and probes")
for prog in sorted(runs):
    for name, b in runs[prog].items():
        if re.search(r"Scan|Probe", name):
            extra = ", ".join(f"{k}={v:g}" for k, v in b.items()
                              if k in ("boards_found", "combinations"))
            print(f"{prog + ':' + name:<60} {us(b) / 1000:>9.1f} ms  {extra}")

print()
print("== Memory of the library with 32 open network boards")
_, m = find("bench_memory", r"^BM_Memory32OpenNetworkBoards")
if m is None:
    print("n/a (bench_memory not run)")
else:
    print(f"resident before {m['rss_before_kb']:.0f} KiB, with 32 open boards "
          f"{m['rss_open_kb']:.0f} KiB: +{m['rss_delta_kb']:.0f} KiB "
          f"({m['rss_per_board_kb']:.1f} KiB per board), "
          f"{m['library_threads']:.0f} library threads; after closing {m['rss_after_close_kb']:.0f} KiB")
PY

# The desktop tool's benchmarks (when the tool is built), each beside its
# reference measured in the same run: start-up against a bare Qt window, the
# device scan against the library's scan with 32 network boards, EEPROM and
# firmware transfers against loops of library calls, the UART terminal against
# the port's rate, the ADC chart's repaints and load, GPIO polling of 80 pins.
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
  if cmake --build "$build" --target bench_tool_firmware >/dev/null 2>&1; then echo; echo "== Tool firmware write"; run_in_netns "'$build/bench/tool/bench_tool_firmware' 5"; fi
  if cmake --build "$build" --target bench_tool_adc >/dev/null 2>&1; then echo; echo "== Tool ADC chart under the sampler's load"; run_in_netns "'$build/bench/tool/bench_tool_adc' 3 3"; fi
  if cmake --build "$build" --target bench_tool_gpio >/dev/null 2>&1; then echo; echo "== Tool GPIO panel polling 80 pins"; run_in_netns "'$build/bench/tool/bench_tool_gpio' 10"; fi
fi
