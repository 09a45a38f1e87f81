#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs quavlo's benchmarks and prints one table of the figures against their goals.

    python3 bench/report.py [--build build/release] [--full]

The engine and loading figures come from the Google Benchmark binary (quavlo_bench), the
whole-process figures from running the player on generated songs. The render rows come
from bench/render_speed.py (two 3-minute songs on 1 and 4 cores, 5 interleaved pairs, about
8 minutes), the live rows from bench/live_timing.py (1-minute songs, about 2 minutes; --full
adds 10-minute songs, about 22 minutes).
"""

import argparse
import json
import os
import platform
import re
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def song_file(path: Path, title: str, sections: list[list[str]]) -> Path:
    body = "\r\n\u00fe\r\n".join("|".join(voices) for voices in sections)
    path.write_bytes(f"{title}\r\n{body}\r\n".encode("cp1252"))
    return path


def long_song(path: Path, minutes: float, tempo: int) -> Path:
    """One section of 16 voices playing 255-tick notes, long enough for the given minutes."""
    period_ms = -(-573 // tempo)
    ticks = int(minutes * 60_000 / period_ms)
    notes = ticks // 255 + 1
    voices = [f"T{tempo:02X}LFF" + "CEG" * (notes // 3 + 1)] + [
        "LFF" + "DFA" * (notes // 3 + 1) for _ in range(15)
    ]
    return song_file(path, "Long", [voices])


def grid_song(path: Path) -> Path:
    """256 sections of 64 voices, each a bar of short notes."""
    voice = "L03CDEFGAB>C<BAGFEDC"
    return song_file(path, "Grid", [[voice] * 64 for _ in range(256)])


def run_measured(cmd: list[str]) -> tuple[float, int, str]:
    """Wall seconds, peak resident kB of the child, and its stdout's last line."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out:
        subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL, check=False)
        wall = time.perf_counter() - start
        out.seek(0, os.SEEK_END)
        size = out.tell()
        out.seek(max(0, size - 4096))
        last = out.read().decode(errors="replace").strip().splitlines()[-1:]
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, max(after.ru_maxrss, before.ru_maxrss), (last[0] if last else "")


def google_benchmarks(build: Path) -> dict:
    exe = build / "bench" / "quavlo_bench"
    if not exe.exists():
        return {}
    out = subprocess.run(
        [str(exe), "--benchmark_format=json", "--benchmark_min_time=0.5"],
        capture_output=True, text=True, check=True,
    ).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--full", action="store_true")
    args = parser.parse_args()
    build = Path(args.build)
    quavlo = str(build / "quavlo")
    rows: list[tuple[str, str, str]] = []

    benches = google_benchmarks(build)
    goals = {
        "BM_TraceDenseSong": "",
        "BM_ExportLongSong": ">= 1,000,000 ticks/s",
        "BM_LoadDenseGrid": "< 20 ms on one core",
        "BM_RejectBomb": "well under 1 s, little memory",
    }
    for name, b in sorted(benches.items()):
        # Of the repeated benchmarks, the median and the fastest repetition are shown.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") not in ("median", "min"):
            continue
        if "real_time" not in b:
            rows.append((name, "error: " + b.get("error_message", "no time"), ""))
            continue
        figures = [f"{b['real_time']:.3g} {b['time_unit']}"]
        for key, value in b.items():
            if key.endswith("_per_s") or key.startswith("peak_rss"):
                figures.append(f"{value:.3g} {key.replace('_', ' ')}")
        rows.append((name, ", ".join(figures), goals.get(name.split("/")[0], "")))
    def aggregate(prefix: str, which: str):
        return next((b for n, b in benches.items()
                     if n.startswith(prefix) and b.get("aggregate_name") == which), None)

    for which in ("median", "min"):
        grid = aggregate("BM_LoadDenseGrid/", which)
        literal = aggregate("BM_LiteralLoopOrderBySections/256", which)
        if grid and literal:
            rows.append((f"macro passes against the literal loop order, 256 x 64 grid ({which})",
                         f"{literal['real_time'] / grid['real_time']:.0f}x faster", ">= 1000x"))

    with tempfile.TemporaryDirectory() as tmp:
        tmpdir = Path(tmp)
        song = long_song(tmpdir / "long.dat", 10, 191)
        wall, _, last = run_measured([quavlo, "--trace", str(song)])
        ticks = int(last.split()[0]) if last else 0
        rows.append(("trace, 10-minute song at 3 ms ticks (16 voices)",
                     f"{ticks / wall:,.0f} ticks/s ({wall * 1000:.0f} ms)", ">= 1,000,000 ticks/s"))

        grid = grid_song(tmpdir / "grid.dat")
        wall, peak_kb, last = run_measured([quavlo, "--trace", str(grid)])
        rows.append(("trace, 256 x 64 song: peak memory of the whole process",
                     f"{peak_kb / 1024:.1f} MiB ({wall * 1000:.0f} ms, {last.split()[0]} ticks)", ""))

    # Render: quavlo --render against fluidsynth -F of our exported file, same run.
    out = subprocess.run(["/usr/bin/python3", str(ROOT / "bench" / "render_speed.py"), quavlo],
                         capture_output=True, text=True, check=False).stdout
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 6 and cells[0] in ("dense", "sparse"):
            song, cores, ours, theirs, ratio = cells[:5]
            rows.append((f"render, {song} 3-minute song on {cores} core(s): quavlo --render / "
                         f"fluidsynth -F of our .mid (wall time, medians of interleaved pairs)",
                         f"{ours} s / {theirs} s: {ratio} x as fast",
                         ">= 1.0" if cores == "1" else ""))
        elif m := re.match(r"(\w+): fluidsynth -F on 1 core s / quavlo on (\d+) cores s: (\S+)",
                           line):
            song, cores, ratio = m.groups()
            rows.append((f"render, {song}: quavlo on {cores} cores against fluidsynth -F on 1",
                         f"{ratio} x as fast", ">= 2.5"))

    # Live timing against cyclictest at the same interval (1-minute songs; --full adds 10).
    cmd = [sys.executable, str(ROOT / "bench" / "live_timing.py"), "--quavlo", quavlo]
    if args.full:
        cmd.append("--full")
    out = subprocess.run(cmd, capture_output=True, text=True, check=False).stdout
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 14 or not cells[0].endswith("ms"):
            continue
        tick, song, _, _, p50, p99, mx, drift, cpu, f50, f99, _, r50, r99 = cells
        rows.append((f"live, {tick} ticks, {song} song: lateness p50 / p99 / max (µs)",
                     f"{p50} / {p99} / {mx}; floor {f50} / {f99}; ratio {r50} / {r99}",
                     "ratios <= 1.2"))
        rows.append((f"live, {tick} ticks, {song} song: end drift (µs), CPU",
                     f"{drift}, {cpu}", f"drift <= p99; CPU <= {'3' if tick == '3 ms' else '1'} %"))

    print(f"Machine: {platform.node()}, {os.cpu_count()} CPUs, {platform.platform()}")
    print()
    print("| measure | figure | goal |")
    print("|---|---|---|")
    for measure, figure, goal in rows:
        print(f"| {measure} | {figure} | {goal} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
