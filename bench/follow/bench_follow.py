#!/usr/bin/env python3
"""The kernel follower's benchmark, inside a network namespace that
bench_follow.sh made: fabricd-sim --follow-kernel runs while `ip -batch`
changes the kernel's tables (follow_batch writes the lines).  For each device
count, one follower goes through these phases:

  install   every next-hop object and route
  activity  clients read `stats`, `routes` and `audit` in a loop while one
            port goes down and comes back, and a batch restores the routes
            the port took with it and moves 20,000 others
  withdraw  half of the routes deleted; then a fresh follower started on
            that half, to compare resident memory with the first one's
  delete    the other half and the next-hop objects

Per phase (install, withdraw, delete):
  convergence  the time from the start of the batch until the follower has
               handled the last change (it stops using CPU; an audit
               afterwards must say `in sync`), over the time `ip` took;
  CPU          the follower's user and system time over the phase, over the
               system time of the `ip` that made the changes (what the
               kernel spent on them);
  overflows    the `resyncs*` counters of `stats` before and after;
  memory       the follower's resident memory per route.
During every phase a probe sends `lookup ADDRESS` on one control connection
every 20 ms and the worst and 99th percentile latency are reported.

Standard library only.  Usage: see bench_follow.sh, which passes
  bench_follow.py SIM PLUGIN FOLLOW_BATCH WORK V4 V6 DEVICES [--memory-only] [--emulator=CMD]
"""

import argparse
import os
import socket
import subprocess
import sys
import threading
import time

PORTS = 8
FLAP_PORT = 1
CHANGES = 20000
PROBE_EVERY = 0.020
TICK = os.sysconf('SC_CLK_TCK')


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK   # utime, stime


def rss_bytes(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) * 1024
    return 0


def load_average():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def setup():
    run('ip', 'link', 'set', 'lo', 'up')
    for p in range(1, PORTS + 1):
        run('ip', 'link', 'add', f'swp{p}', 'type', 'veth', 'peer', 'name', f'swp{p + 40}')
        run('sysctl', '-qw', f'net.ipv6.conf.swp{p + 40}.disable_ipv6=1')
        # The port that goes down keeps its addresses, as a switch's do.
        run('sysctl', '-qw', f'net.ipv6.conf.swp{p}.keep_addr_on_down=1')
        run('ip', 'link', 'set', f'swp{p + 40}', 'up')
        run('ip', 'addr', 'add', f'10.0.{p}.1/24', 'dev', f'swp{p}')
        run('ip', '-6', 'addr', 'add', f'fd00:0:0:{p}::1/64', 'dev', f'swp{p}', 'nodad')
        run('ip', 'link', 'set', f'swp{p}', 'up')


class Conn:
    """One persistent connection to the control socket, speaking its line
    protocol: a command a line, the reply's lines ending with `#end N`."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b''

    def ask(self, cmd, keep=True):
        """Returns (status, lines); with keep False only counts the lines
        (a full `routes` reply is read, but not kept)."""
        self.sock.sendall(cmd.encode() + b'\n')
        lines = []
        count = 0
        while True:
            nl = self.buf.find(b'\n')
            while nl >= 0:
                line, self.buf = self.buf[:nl], self.buf[nl + 1:]
                if line.startswith(b'#end '):
                    return int(line[5:]), lines if keep else count
                count += 1
                if keep:
                    lines.append(line.decode())
                nl = self.buf.find(b'\n')
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError(f'the follower closed the control socket during {cmd!r}')
            self.buf += chunk

    def close(self):
        self.sock.close()


class Follower:
    def __init__(self, args, devices, name):
        self.sock = os.path.join(args.work, f'{name}.sock')
        env = dict(os.environ, NUM_DUMMIES=str(devices))
        cmd = args.emulator.split() + [args.sim, '-p', args.plugin, '--follow-kernel', f'--control={self.sock}']
        if args.devices_option:
            cmd.append(f'--devices={devices}')
        self.log = open(os.path.join(args.work, f'{name}.log'), 'w')
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 600
        while not os.path.exists(self.sock):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                sys.exit(f'the follower did not start (exit {self.proc.poll()}); see {self.log.name}')
            time.sleep(0.05)
        self.conn = Conn(self.sock)

    def stats(self):
        return dict(l.split(': ', 1) for l in self.conn.ask('stats')[1] if ': ' in l)

    def wait_in_sync(self, limit, every=0.1):
        """Audits until `in sync`, at most `limit` seconds; returns when it
        said so (monotonic), or None."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.conn.ask('audit')[0] == 0:
                return time.monotonic()
            time.sleep(every)
        return None

    def caught_up(self, link_syncs, limit):
        """Polls `stats` every 10 ms until a link sync after the first
        `link_syncs` has ended and no work is queued; returns when
        (monotonic), or None after `limit` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            st = self.stats()
            if (int(st.get('link-syncs', '0')) > link_syncs and st.get('sync') == 'idle'
                    and st.get('work-queued') == '0' and st.get('work-queued-lists', '0') == '0'):
                return time.monotonic()
            time.sleep(0.01)
        return None

    def idle_after(self, since, quiet=1.0):
        """Samples the CPU time every 10 ms until the follower has not been
        busy for `quiet` seconds; returns when it last was (monotonic).  Busy
        means two clock ticks within 50 ms: the probe's lookups alone add a
        lone tick every few seconds."""
        pid = self.proc.pid
        last, busy, ticks = cpu_seconds(pid), time.monotonic(), []
        while time.monotonic() - busy < quiet:
            time.sleep(0.01)
            now, t = cpu_seconds(pid), time.monotonic()
            if now != last:
                ticks = [x for x in ticks if t - x <= 0.05] + [t]
                last = now
                if len(ticks) >= 2:
                    busy = t
        return max(busy, since)

    def stop(self):
        self.conn.close()
        self.proc.terminate()
        try:
            rc = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        self.log.close()
        return rc


class Probe(threading.Thread):
    """`lookup ADDRESS` every 20 ms on its own connection; keeps (send time,
    latency) of each.  A thread: the main thread mostly waits on processes."""

    def __init__(self, path, addresses):
        super().__init__(daemon=True)
        self.conn, self.addresses = Conn(path), addresses
        self.samples, self.stopping = [], threading.Event()

    def run(self):
        i = 0
        next_at = time.monotonic()
        while not self.stopping.is_set():
            t0 = time.monotonic()
            self.conn.ask(f'lookup {self.addresses[i % len(self.addresses)]}')
            self.samples.append((t0, time.monotonic() - t0))
            i += 1
            next_at = max(next_at + PROBE_EVERY, time.monotonic())
            self.stopping.wait(next_at - time.monotonic())
        self.conn.close()

    def between(self, t0, t1):
        lat = sorted(l for t, l in self.samples if t0 <= t <= t1)
        if not lat:
            return 'no lookups'
        p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
        return f'{len(lat)} lookups, worst {lat[-1] * 1e3:.1f} ms, 99th percentile {p99 * 1e3:.1f} ms'


class Clients(threading.Thread):
    """`stats`, `routes` (read fully) and `audit` in turn on one connection,
    at most `limit` rounds, until stopped."""

    def __init__(self, path, limit=1000):
        super().__init__(daemon=True)
        self.conn, self.limit, self.rounds = Conn(path), limit, 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set() and self.rounds < self.limit:
            self.conn.ask('stats')
            self.conn.ask('routes', keep=False)
            self.conn.ask('audit', keep=False)
            self.rounds += 1
        self.conn.close()


def counters(stats, prefix):
    return {k: v for k, v in stats.items() if k.startswith(prefix)}


def routes_in(stats):
    return sum(int(v) for k, v in stats.items() if k.endswith('-routes'))


def batch(gen, work, name, *args):
    path = os.path.join(work, f'{name}.txt')
    with open(path, 'w') as f:
        subprocess.run([gen, *map(str, args)], stdout=f, check=True)
    return path, sum(1 for l in open(path) if l.startswith('route '))


def run_ip(name, path):
    """ip -batch PATH; returns (start, end, resource usage)."""
    start = time.monotonic()
    ip = subprocess.Popen(['ip', '-batch', path])
    _, status, usage = os.wait4(ip.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f'{name}: ip -batch {path}: exit {os.waitstatus_to_exitcode(status)}')
    return start, time.monotonic(), usage


def report_stats_change(before, after):
    over0, over1 = counters(before, 'resyncs'), counters(after, 'resyncs')
    print('  overflows and resyncs: ' + ', '.join(f'{k} {over0.get(k, "-")} -> {v}' for k, v in over1.items()))
    # The longest callback since the start, and how many ran over 5 ms.
    loop = counters(after, 'loop-')
    if loop:
        print('  ' + ', '.join(f'{k}: {counters(before, "loop-").get(k, "-")} -> {v}'
                               for k, v in loop.items()))
    else:
        print('  loop-longest-callback: not in stats')


def phase(name, fol, path, changes, probe):
    pid = fol.proc.pid
    print(f'{name}: {changes} route changes; load average at the start {load_average()}')
    before = fol.stats()
    cpu0, rss0 = cpu_seconds(pid), rss_bytes(pid)
    start, ip_done, usage = run_ip(name, path)
    converged = fol.idle_after(ip_done)
    cpu1, rss1 = cpu_seconds(pid), rss_bytes(pid)
    # The follower may have been idle only because it waited for a dump: the
    # audit says whether it holds what the kernel holds.
    audits = 0
    while True:
        audits += 1
        rc, out = fol.conn.ask('audit')
        if rc == 0:
            break
        if audits == 20:
            sys.exit(f'{name}: audit not in sync after {audits} audits, {len(out)} differences, first: {out[:10]}')
        converged = fol.idle_after(time.monotonic())
    end = time.monotonic()
    ip_time, ip_sys, ip_user = ip_done - start, usage.ru_stime, usage.ru_utime
    conv, cpu = converged - start, cpu1 - cpu0
    after = fol.stats()
    print(f'  ip -batch: {ip_time:.2f} s wall, {ip_sys:.2f} s system, {ip_user:.2f} s user')
    print(f'  follower idle and in sync {conv:.2f} s after the start ({audits} audit(s)): '
          f'ratio {conv / ip_time:.2f} (goal <= 1.1)')
    print(f'  follower CPU {cpu:.2f} s = {cpu / changes * 1e6:.2f} us per change; ip system time '
          f'{ip_sys / changes * 1e6:.2f} us per change: ratio {cpu / max(ip_sys, 1 / TICK):.2f} (goal <= 0.5)')
    print(f'  follower resident memory {rss0 / 2**20:.1f} -> {rss1 / 2**20:.1f} MiB')
    report_stats_change(before, after)
    if probe:
        print(f'  probe: {probe.between(start, end)}')
    return rss0, rss1, after


def activity(fol, gen, work, v4, v6, probe):
    """Clients reading the tables while port swpK goes down and up and a
    batch restores its routes and moves CHANGES others."""
    print(f'activity: clients on stats/routes/audit, swp{FLAP_PORT} down and up, restore and '
          f'{CHANGES} changes; load average at the start {load_average()}')
    restore, n_restore = batch(gen, work, 'restore', 'restore', FLAP_PORT, v4, v6, PORTS)
    change, n_change = batch(gen, work, 'change', 'change', CHANGES, v4, v6, PORTS)
    both = os.path.join(work, 'restore-change.txt')
    with open(both, 'w') as f:
        f.write(open(restore).read() + open(change).read())
    before = fol.stats()
    clients = Clients(fol.sock)
    start = time.monotonic()
    clients.start()
    time.sleep(1.0)  # the clients alone first
    link_syncs = int(before.get('link-syncs', '0'))
    down = time.monotonic()
    run('ip', 'link', 'set', f'swp{FLAP_PORT}', 'down')
    caught = fol.caught_up(link_syncs, 300)
    synced = fol.wait_in_sync(300)
    behind = f'{synced - down:.2f} s' if synced else 'not in sync within 300 s'
    caught_text = f'{caught - down:.2f} s' if caught else 'not within 300 s'
    print(f'  swp{FLAP_PORT} down: the follower caught up (its link sync over, nothing queued) {caught_text} '
          f'and the audit said in sync {behind} after the port went down')
    run('ip', 'link', 'set', f'swp{FLAP_PORT}', 'up')
    deadline = time.monotonic() + 30
    # (/sys/class/net shows the machine's own namespace, not this one.)
    while 'LOWER_UP' not in run('ip', '-o', 'link', 'show', f'swp{FLAP_PORT}'):
        if time.monotonic() > deadline:
            sys.exit(f'swp{FLAP_PORT} did not come up')
        time.sleep(0.05)
    b0, b1, usage = run_ip('activity', both)
    synced = fol.wait_in_sync(300)
    behind = f'{synced - b0:.2f} s after the start ({synced - b1:.2f} s after ip ended)' if synced \
        else 'not in sync within 300 s'
    print(f'  restore ({n_restore} routes with a next hop on swp{FLAP_PORT}) and {n_change} changes: '
          f'ip -batch {b1 - b0:.2f} s wall, {usage.ru_stime:.2f} s system; audit in sync {behind}')
    clients.stopping.set()
    clients.join()
    end = time.monotonic()
    print(f'  clients: {clients.rounds} rounds of stats, routes, audit in {end - start:.1f} s')
    report_stats_change(before, fol.stats())
    print(f'  probe: {probe.between(start, end)}')


def stuck_client(fol, probe, seconds=10):
    """A client sends 16 KiB of `routes` lines and never reads: how much the
    follower grows meanwhile, and how long another client waits for `stats`
    (the probe's lookups go on beside them)."""
    pid = fol.proc.pid
    rss0 = peak = rss_bytes(pid)
    stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stuck.connect(fol.sock)
    line = b'routes\n'
    stuck.sendall(line * (16384 // len(line)))
    other = Conn(fol.sock)
    start = time.monotonic()
    worst = 0.0
    while time.monotonic() - start < seconds:
        t0 = time.monotonic()
        other.ask('stats')
        worst = max(worst, time.monotonic() - t0)
        peak = max(peak, rss_bytes(pid))
        time.sleep(0.1)
    end = time.monotonic()
    stuck.close()
    other.close()
    print(f'stuck client: 16 KiB of `routes` sent and never read for {seconds} s: resident '
          f'{rss0 / 2**20:.1f} -> at most {peak / 2**20:.1f} MiB (+{(peak - rss0) / 2**20:.1f} MiB); '
          f'another client\'s `stats` answered within {worst * 1e3:.1f} ms at worst; '
          f'probe: {probe.between(start, end)}')


def run_devices(args, devices, addresses):
    print(f'=== {devices} device(s), {args.v4} IPv4 + {args.v6} IPv6 routes ===')
    gen, work, v4, v6 = args.gen, args.work, args.v4, args.v6
    add, n_add = batch(gen, work, 'add', 'add', v4, v6, PORTS)
    fol = Follower(args, devices, 'follower')
    probe = None
    result = {}
    try:
        if fol.wait_in_sync(600) is None:
            sys.exit('the follower never said in sync on an empty table')
        base = fol.stats()
        if not args.memory_only:
            probe = Probe(fol.sock, addresses)
            probe.start()
        rss_empty, rss_full, full = phase('install', fol, add, n_add, probe)
        routes = routes_in(full) - routes_in(base)
        result['per_route'] = (rss_full - rss_empty) / routes
        zolt = sum(int(v) for k, v in full.items() if '-zolt-' in k) - \
            sum(int(v) for k, v in base.items() if '-zolt-' in k)
        print(f'  {routes} routes more in the follower; resident memory {result["per_route"]:.0f} bytes per route, '
              f'libzolt accounts {zolt / routes:.0f} bytes per route')
        print('  stats: ' + ', '.join(f'{k}={v}' for k, v in full.items()))
        if args.memory_only:
            return result
        activity(fol, gen, work, v4, v6, probe)
        stuck_client(fol, probe)
        withdraw, n_withdraw = batch(gen, work, 'withdraw', 'withdraw', v4, v6, PORTS)
        _, rss_half, _ = phase('withdraw', fol, withdraw, n_withdraw, probe)
        # The same half in a follower that never held the rest.
        fresh = Follower(args, devices, 'fresh')
        try:
            if fresh.wait_in_sync(600, every=1.0) is None:
                sys.exit('the fresh follower did not get in sync within 600 s')
            fresh.idle_after(time.monotonic())
            rss_fresh = rss_bytes(fresh.proc.pid)
        finally:
            fresh.stop()
        result['given_back'] = rss_half / rss_fresh
        print(f'memory given back: after withdrawing half, {rss_half / 2**20:.1f} MiB resident; a fresh '
              f'follower on that half {rss_fresh / 2**20:.1f} MiB: ratio {rss_half / rss_fresh:.2f} '
              f'(1.00: everything given back; full table {rss_full / 2**20:.1f} MiB)')
        delete, n_delete = batch(gen, work, 'del', 'del', v4, v6, PORTS)
        phase('delete', fol, delete, n_delete, probe)
    finally:
        if probe:
            probe.stopping.set()
            probe.join()
        print(f'follower exit status after SIGTERM: {fol.stop()}')
    return result


def main():
    ap = argparse.ArgumentParser()
    for a in ('sim', 'plugin', 'gen', 'work'):
        ap.add_argument(a)
    ap.add_argument('v4', type=int)
    ap.add_argument('v6', type=int)
    ap.add_argument('devices', help='device counts, comma-separated')
    ap.add_argument('--memory-only', action='store_true', help='the install phase alone, no probe')
    ap.add_argument('--emulator', default='', help='command the follower runs under, e.g. "qemu-arm -L /"')
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    helptext = subprocess.run(args.emulator.split() + [args.sim, '--help'], capture_output=True, text=True).stdout
    args.devices_option = '--devices' in helptext
    setup()
    lookups, _ = batch(args.gen, args.work, 'lookups', 'lookups', 1000, args.v4, args.v6, PORTS)
    addresses = open(lookups).read().split()
    counts = [int(d) for d in args.devices.split(',')]
    results = {d: run_devices(args, d, addresses) for d in counts}
    print('=== summary ===')
    for d, r in results.items():
        line = f'{d} device(s): {r["per_route"]:.0f} bytes resident per route after the install'
        if 'given_back' in r:
            line += f'; after withdrawing half, {r["given_back"]:.2f} x a fresh follower\'s'
        print(line)
    if len(counts) > 1:
        lo, hi = min(counts), max(counts)
        extra = (results[hi]['per_route'] - results[lo]['per_route']) / (hi - lo)
        print(f'per extra device: {extra:.0f} bytes resident per route ({lo} -> {hi} devices)')


if __name__ == '__main__':
    main()
