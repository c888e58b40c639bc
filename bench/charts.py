#!/usr/bin/env python3
"""Turns the benchmarks' JSON output (Google Benchmark's --benchmark_out)
into one table per comparison, draws each as an SVG chart with gnuplot
(bench/charts.gp) and writes the same figures as Markdown tables.

Usage: charts.py JSON_DIR OUT_DIR TABLES_MD
  JSON_DIR   kelda.json, poll.json, numra.json, lpm.json (a missing one is
             skipped with a note)
  OUT_DIR    where the SVGs go (bench/charts)
  TABLES_MD  the Markdown tables, one per chart, with the run's date and load
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def si(v, unit=""):
    """A figure the way the tables print it: 3 significant digits; bytes in KiB and MiB."""
    if v is None:
        return "-"
    if unit == "bytes":
        for div, name in ((1 << 20, " MiB"), (1 << 10, " KiB")):
            if abs(v) >= div:
                return f"{v / div:.3g}{name}"
        return f"{v:.0f} B"
    for div, unit in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if abs(v) >= div:
            return f"{v / div:.3g}{unit}"
    return f"{v:.3g}"


class Chart:
    """Groups (rows) by series (columns) of one figure."""

    def __init__(self, name, title, ylabel, series, logy=True, unit=""):
        self.name, self.title, self.ylabel, self.unit = name, title, ylabel, unit
        self.series, self.logy = series, logy
        self.groups = []  # labels in order of appearance
        self.values = {}  # (group, series) -> value

    def put(self, group, series, value):
        if group not in self.groups:
            self.groups.append(group)
        self.values[(group, series)] = value

    def empty(self):
        return not self.values

    def draw(self, out_dir, work_dir):
        data = os.path.join(work_dir, self.name + ".dat")
        with open(data, "w") as f:
            f.write("group " + " ".join(self.series) + "\n")
            for g in self.groups:
                row = [self.values.get((g, s)) for s in self.series]
                f.write(f'"{g}" ' + " ".join("-" if v is None else repr(v) for v in row) + "\n")
        svg = os.path.join(out_dir, self.name + ".svg")
        args = (f"data='{data}'; out='{svg}'; ttl='{self.title}'; "
                f"ylab='{self.ylabel}'; logy={1 if self.logy else 0}")
        subprocess.run(["gnuplot", "-e", args, os.path.join(HERE, "charts.gp")], check=True)
        # gnuplot writes the path of its data file into the SVG; keep it plain.
        with open(svg) as f:
            text = f.read()
        with open(svg, "w") as f:
            f.write(text.replace(data, self.name + ".dat"))
        return svg

    def markdown(self):
        lines = ["| " + " | ".join([""] + self.series) + " |",
                 "|" + "---|" * (len(self.series) + 1)]
        for g in self.groups:
            lines.append("| " + " | ".join([g] + [si(self.values.get((g, s)), self.unit) for s in self.series]) + " |")
        return "\n".join(lines)


def load(path):
    if not os.path.exists(path):
        print(f"charts: {path} missing, its charts are skipped")
        return None
    with open(path) as f:
        return json.load(f)


def runs(doc):
    """The benchmark rows (no aggregates), by name."""
    return [b for b in doc["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def kelda_charts(doc):
    c = Chart("kelda", "libkelda against std::unordered_map (operations per second, key bytes after /)",
              "operations per second", ["libkelda", "std::unordered_map"])
    for b in runs(doc):
        m = re.match(r"BM_(\w+)<(Kelda|StdMap)>/(\d+)$", b["name"])
        if m:
            op, who, klen = m.groups()
            c.put(f"{op} /{klen}", "libkelda" if who == "Kelda" else "std::unordered_map", b["items_per_second"])
    return [c]


def poll_charts(doc):
    c = Chart("poll", "libpoll against libevent (select backend): callbacks, timer firings, round trips per second",
              "per second", ["libpoll", "libevent"])
    for b in runs(doc):
        m = re.match(r"BM_(dispatch|timers|round_trip)_(libpoll|libevent)(?:/(\d+))?", b["name"])
        if not m:
            continue
        what, who, n = m.groups()
        if what == "round_trip":
            # A latency: shown as round trips per second, so that higher is better throughout.
            scale = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[b["time_unit"]]
            value, label = scale / b["real_time"], "thunk round trip"
        else:
            value = b["items_per_second"]
            label = f"{what} {n} {'fds' if what == 'dispatch' else 'timers'}"
        c.put(label, who, value)
    return [c]


def numra_charts(doc):
    rate = Chart("numra", "libnumra against std::set and a flat bitmap (allocations and frees per second)",
                 "operations per second", ["libnumra", "std::set", "flat_bitmap"])
    mem = Chart("numra_memory", "libnumra against std::set and a flat bitmap (bytes held)",
                "bytes", ["libnumra", "std::set", "flat_bitmap"], unit="bytes")
    names = {"numra": "libnumra", "std_set": "std::set", "flat_bitmap": "flat_bitmap"}
    for b in runs(doc):
        m = re.match(r"(numra|std_set|flat_bitmap)/(\d+)/(\d+)", b["name"])
        if m:
            who, ids, ops = m.groups()
            label = f"{int(ids):,} ids, {int(ops):,} live"
            rate.put(label, names[who], b["items_per_second"])
            if "bytes" in b:
                mem.put(label, names[who], b["bytes"])
    return [rate, mem]


def lpm_charts(doc):
    rows = {}
    for b in runs(doc):
        m = re.match(r"(ipv4|ipv6)/(add|lookup_random|lookup_hits|remove)/([^/]+)", b["name"])
        if m:
            rows[m.groups()] = b
    charts = []
    # Memory: one group per family; the checked and unchecked copies of a
    # layout hold the same, so one bar per layout, named by its shape (the
    # layouts differ between the families).
    shapes = [("rte_lpm", r"rte_lpm6?$"), ("hash_per_len", r"hash_per_len$"),
              ("zolt_8-bit_strides", r"zolt_8x\d+_chk$"), ("zolt_14-10-8_then_8", r"zolt_14-10-8(x\d+)?_chk$"),
              ("zolt_4-bit_strides", r"zolt_4x\d+_chk$")]
    mem = Chart("lpm_memory", "LPM: bytes held for the whole table (ipv4: 8x4, 14-10-8, 4x8; ipv6: 8x14, 14-10-8x11, 4x28)",
                "bytes held", [name for name, _ in shapes], unit="bytes")
    ops = [("add", "add"), ("lookup_random", "lookup, random"), ("lookup_hits", "lookup, hits"),
           ("remove", "remove")]
    for fam in ("ipv4", "ipv6"):
        peers = []
        for (f, _, peer) in rows:
            if f == fam and peer not in peers:
                peers.append(peer)
        if not peers:
            continue
        c = Chart(f"lpm_{fam}", f"LPM {fam}: prefixes added and removed, addresses looked up per second",
                  "per second", peers)
        for op, label in ops:
            for peer in peers:
                b = rows.get((fam, op, peer))
                if b:
                    c.put(label, peer, b["items_per_second"])
        charts.append(c)
        for peer in peers:
            b = rows.get((fam, "add", peer))
            for name, pattern in shapes:
                if b and "held" in b and re.match(pattern, peer):
                    mem.put(fam, name, b["held"])
    charts.append(mem)
    return charts


def context_line(doc):
    ctx = doc["context"]
    load_avg = " ".join(f"{x:.2f}" for x in ctx.get("load_avg", []))
    return f"{ctx.get('date', '?')}, {ctx.get('num_cpus', '?')} CPUs, load average {load_avg}"


def main():
    json_dir, out_dir, tables = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    work = os.path.dirname(os.path.abspath(tables))
    os.makedirs(work, exist_ok=True)
    md = []
    for name, make in (("lpm", lpm_charts), ("kelda", kelda_charts), ("poll", poll_charts),
                       ("numra", numra_charts)):
        doc = load(os.path.join(json_dir, name + ".json"))
        if doc is None:
            continue
        for chart in make(doc):
            if chart.empty():
                continue
            svg = chart.draw(out_dir, work)
            md += [f"### {chart.name}", "", f"Run: {context_line(doc)}.", "",
                   f"![{chart.title}](charts/{os.path.basename(svg)})", "", chart.markdown(), ""]
            print(f"charts: {svg}")
    with open(tables, "w") as f:
        f.write("\n".join(md))


if __name__ == "__main__":
    main()
