#!/usr/bin/env python3
"""Z-modem downloads side by side with Debian's sz: one command, one table.

Runs bench/zmodem_instructions.py (callgrind's instructions per file byte,
over a socket pair) and BUILD/bench/zmodem_send_bench (speed and sender
CPU over a socket pair, TCP, a pty and telnet, each zmodem_send run paired
with an sz run just before it; efficiency at 115,200 bps), both with JSON
output, and prints:

- per path and sender: ours, sz and the ratio for speed (MiB/s), sender CPU
  per MiB and instructions per file byte. The speeds and CPU times are
  medians over the repetitions; each ratio is the median of the pairs'
  own ratios (not a ratio of medians);
- at 115,200 bps, random and text: the efficiency through the benchmark's
  pacing relay (the same line for sz and both of ours) and on the runtime's
  own paced line, with ours minus sz in percentage points (median of the
  repetitions' differences);
- the targets docs/performance.md sets, each met or not.

Usage: bench/zmodem_side_by_side.py BUILD_DIR [--mib N] [--repetitions N]
           [--paced-seconds N] [--instructions-mib N] [--keep DIR]
       bench/zmodem_side_by_side.py --from DIR
--keep writes the two JSON files (instructions.json, transfers.json) to
DIR; --from formats a DIR written so, without running anything. Exit status
0 when every run succeeded (targets met or not), 1 when a transfer failed
or a figure is missing, 2 for a usage error.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PATHS = (("socketpair", "socket pair"), ("tcp", "TCP"), ("pty", "pty"), ("telnet", "telnet"))
SENDERS = (("uart", "UART"), ("fossil", "FOSSIL"))


class Missing(Exception):
    pass


def run_instructions(build, mib, out):
    subprocess.run([sys.executable, os.path.join(HERE, "zmodem_instructions.py"), build, str(mib), "--json", out],
                   check=True, stdout=subprocess.DEVNULL)


def run_transfers(build, mib, repetitions, paced_seconds, out):
    environment = dict(os.environ, MORVAK_BENCH_TRANSFER_MIB=str(mib), MORVAK_BENCH_REPETITIONS=str(repetitions),
                       MORVAK_BENCH_PACED_SECONDS=str(paced_seconds))
    bench = subprocess.run([os.path.join(build, "bench", "zmodem_send_bench"), "--benchmark_out=" + out,
                            "--benchmark_out_format=json"], env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    if bench.returncode != 0:   # its context and messages only when it failed
        sys.stderr.write(bench.stderr)
        raise subprocess.CalledProcessError(bench.returncode, bench.args)


def repetitions_of(transfers, name):
    """The per-repetition entries of one case (each one pair or one round)."""
    entries = [b for b in transfers["benchmarks"]
               if b.get("run_type") == "iteration" and b["run_name"].split("/")[:2] == name.split("/")]
    failed = [b for b in entries if b.get("error_occurred")]
    if failed:
        raise Missing("%s: %s" % (name, failed[0].get("error_message", "failed")))
    if not entries:
        raise Missing("%s: no runs in the benchmark's output" % name)
    return entries


def median(entries, counter):
    return statistics.median(entry[counter] for entry in entries)


def pair_rows(transfers, instructions):
    rows = []
    for path, path_name in PATHS:
        for sender, sender_name in SENDERS:
            pairs = repetitions_of(transfers, "BM_Pair/%s_%s" % (sender, path))
            row = {"path": path_name, "sender": sender_name, "pairs": len(pairs),
                   "speed": median(pairs, "mib_per_s"), "sz_speed": median(pairs, "sz_mib_per_s"),
                   "vs_sz": median(pairs, "vs_sz"),
                   "cpu": median(pairs, "cpu_ms_per_mib"), "sz_cpu": median(pairs, "sz_cpu_ms_per_mib"),
                   "cpu_vs_sz": median(pairs, "cpu_vs_sz")}
            if path == "socketpair" and instructions:
                row["instructions"] = instructions[sender]
                row["sz_instructions"] = instructions["sz"]
            rows.append(row)
    return rows


def paced_rows(transfers):
    rows = []
    for data in ("random", "text"):
        rounds = repetitions_of(transfers, "BM_Paced/%s_115200" % data)
        rows.append({"data": data, "sender": "sz", "rounds": len(rounds), "relay": median(rounds, "sz_relay_percent")})
        for sender, sender_name in SENDERS:
            rows.append({"data": data, "sender": sender_name, "rounds": len(rounds),
                         "relay": median(rounds, sender + "_relay_percent"),
                         "relay_minus_sz": median(rounds, sender + "_relay_minus_sz"),
                         "own_line": median(rounds, sender + "_own_line_percent"),
                         "own_line_minus_sz": median(rounds, sender + "_own_line_minus_sz")})
    return rows


def print_pairs(rows):
    print("Speed, sender CPU and instructions against sz (medians of %d pairs; each ratio the median of the pairs' ratios)"
          % rows[0]["pairs"])
    print()
    print("| Path | Sender | MiB/s ours | MiB/s sz | Speed vs sz | CPU ms/MiB ours | CPU ms/MiB sz | CPU ours/sz "
          "| Instructions/byte ours | sz | ours/sz |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        if "instructions" in r:
            counted = "%.1f | %.1f | %.2fx" % (r["instructions"], r["sz_instructions"], r["instructions"] / r["sz_instructions"])
        else:
            counted = "- | - | -"
        print("| %s | %s | %.1f | %.1f | %.2fx | %.2f | %.2f | %.2fx | %s |"
              % (r["path"], r["sender"], r["speed"], r["sz_speed"], r["vs_sz"], r["cpu"], r["sz_cpu"],
                 r["cpu_vs_sz"], counted))


def print_paced(rows):
    print("At 115,200 bps 8N1: file bytes a second over 11,520 (median of %d rounds; differences in percentage points,"
          " the median of the rounds' own)" % rows[0]["rounds"])
    print()
    print("| Data | Sender | Through the pacing relay | Ours - sz | On our own paced line | Ours - sz |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        if r["sender"] == "sz":
            print("| %s | sz | %.2f %% | - | - | - |" % (r["data"], r["relay"]))
        else:
            print("| %s | %s | %.2f %% | %+.2f | %.2f %% | %+.2f |" % (r["data"], r["sender"], r["relay"],
                                                                  r["relay_minus_sz"], r["own_line"],
                                                                  r["own_line_minus_sz"]))


def targets(pairs, paced):
    """(target, figure, met) for each of the Z-modem targets. On TCP, the pty
    and telnet the socket pair's targets hold within 10 %."""
    wanted = {"FOSSIL": (1.0, 1.0, 60), "UART": (0.6, 2.0, 110)}
    checks = []
    for r in pairs:
        speed, cpu, counted = wanted[r["sender"]]
        slack = 1.0 if r["path"] == "socket pair" else 0.9
        checks.append(("%s, %s: speed at least %.2fx sz" % (r["sender"], r["path"], speed * slack),
                       "%.2fx" % r["vs_sz"], r["vs_sz"] >= speed * slack))
        checks.append(("%s, %s: CPU per MiB at most %.2fx sz's" % (r["sender"], r["path"], cpu / slack),
                       "%.2fx" % r["cpu_vs_sz"], r["cpu_vs_sz"] <= cpu / slack))
        if "instructions" in r:
            checks.append(("%s: instructions per file byte at most %d" % (r["sender"], counted),
                           "%.1f" % r["instructions"], r["instructions"] <= counted))
    for r in paced:
        if r["sender"] != "sz":
            checks.append(("%s, %s at 115,200 bps: within 0.1 %% of sz's on the same line" % (r["sender"], r["data"]),
                           "%+.2f points" % r["relay_minus_sz"], r["relay_minus_sz"] >= -0.1))
    return checks


def print_targets(checks):
    print("| Target | Now | Met |")
    print("|---|---|---|")
    for target, figure, met in checks:
        print("| %s | %s | %s |" % (target, figure, "yes" if met else "no"))


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)   # a pager or head that stops reading ends us quietly
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?")
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--paced-seconds", type=int, default=10)
    parser.add_argument("--instructions-mib", type=int, default=4)
    parser.add_argument("--keep")
    parser.add_argument("--from", dest="saved")
    arguments = parser.parse_args()
    if (arguments.build is None) == (arguments.saved is None):
        parser.error("give BUILD_DIR or --from DIR")
    if min(arguments.mib, arguments.repetitions, arguments.paced_seconds, arguments.instructions_mib) < 1:
        parser.error("--mib, --repetitions, --paced-seconds and --instructions-mib must be at least 1")
    directory = arguments.saved or arguments.keep or tempfile.mkdtemp(prefix="zside")
    instructions_file = os.path.join(directory, "instructions.json")
    transfers_file = os.path.join(directory, "transfers.json")
    try:
        if arguments.build is not None:
            build = os.path.abspath(arguments.build)
            os.makedirs(directory, exist_ok=True)
            run_instructions(build, arguments.instructions_mib, instructions_file)
            run_transfers(build, arguments.mib, arguments.repetitions, arguments.paced_seconds, transfers_file)
        with open(instructions_file) as f:
            instructions = json.load(f)
        with open(transfers_file) as f:
            transfers = json.load(f)
        pairs, paced = pair_rows(transfers, instructions), paced_rows(transfers)
    except (subprocess.CalledProcessError, OSError, ValueError, KeyError, Missing) as problem:
        print("zmodem_side_by_side: %s" % problem, file=sys.stderr)
        return 1
    finally:
        if arguments.build is not None and arguments.keep is None:
            for name in (instructions_file, transfers_file):
                if os.path.exists(name):
                    os.remove(name)
            os.rmdir(directory)
    print_pairs(pairs)
    print()
    print_paced(paced)
    print()
    print_targets(targets(pairs, paced))
    return 0


if __name__ == "__main__":
    sys.exit(main())
