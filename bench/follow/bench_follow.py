#!/usr/bin/env python3
"""The kernel follower's benchmark, inside a network namespace that
bench_follow.sh made: fabricd-sim --follow-kernel runs while `ip -batch`
installs the LPM benchmark's tables and then deletes them.  Per phase:

  convergence  the time from the start of the batch until the follower has
               handled the last change (its CPU time stops growing; an audit
               afterwards must say `in sync`), over the time `ip` took;
  CPU          the follower's user and system time over the phase, over the
               system time of the `ip` that made the changes (what the
               kernel spent on them), both per route change;
  memory       the follower's resident memory per route, beside the bytes
               libzolt accounts for its tables (`stats`).

Standard library only.  Usage: bench_follow.py SIM PLUGIN FOLLOW_BATCH WORK V4 V6
"""

import os
import resource
import subprocess
import sys
import time

PORTS = 8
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


def setup():
    run('ip', 'link', 'set', 'lo', 'up')
    for p in range(1, PORTS + 1):
        run('ip', 'link', 'add', f'swp{p}', 'type', 'veth', 'peer', 'name', f'swp{p + 40}')
        run('sysctl', '-qw', f'net.ipv6.conf.swp{p + 40}.disable_ipv6=1')
        run('ip', 'link', 'set', f'swp{p + 40}', 'up')
        run('ip', 'addr', 'add', f'10.0.{p}.1/24', 'dev', f'swp{p}')
        run('ip', '-6', 'addr', 'add', f'fd00:0:0:{p}::1/64', 'dev', f'swp{p}', 'nodad')
        run('ip', 'link', 'set', f'swp{p}', 'up')


class Follower:
    def __init__(self, sim, plugin, work):
        self.sim, self.sock = sim, os.path.join(work, 'ctl.sock')
        env = dict(os.environ, NUM_DUMMIES='1')
        self.log = open(os.path.join(work, 'follower.log'), 'w')
        self.proc = subprocess.Popen([sim, '-p', plugin, '--follow-kernel', f'--control={self.sock}'],
                                     stdout=self.log, stderr=subprocess.STDOUT, env=env)
        while not os.path.exists(self.sock):
            if self.proc.poll() is not None:
                sys.exit(f'the follower exited with {self.proc.returncode}')
            time.sleep(0.05)

    def ctl(self, *cmd):
        p = subprocess.run([self.sim, f'--ctl={self.sock}', *cmd], capture_output=True, text=True)
        return p.returncode, p.stdout

    def stats(self):
        return dict(l.split(': ', 1) for l in self.ctl('stats')[1].splitlines() if ': ' in l)

    def idle_after(self, since, quiet=1.0):
        """Samples the CPU time every 10 ms until it has not grown for
        `quiet` seconds; returns when it last grew (monotonic)."""
        pid = self.proc.pid
        last, last_change = cpu_seconds(pid), time.monotonic()
        while time.monotonic() - last_change < quiet:
            time.sleep(0.01)
            now = cpu_seconds(pid)
            if now != last:
                last, last_change = now, time.monotonic()
        return max(last_change, since)


def phase(name, fol, batch, changes):
    pid = fol.proc.pid
    cpu0, rss0 = cpu_seconds(pid), rss_bytes(pid)
    start = time.monotonic()
    ip = subprocess.Popen(['ip', '-batch', batch])
    _, status, usage = os.wait4(ip.pid, 0)
    ip_done = time.monotonic()
    ip.returncode = os.waitstatus_to_exitcode(status)
    if ip.returncode != 0:
        sys.exit(f'{name}: ip -batch exit {ip.returncode}')
    converged = fol.idle_after(ip_done)
    cpu1, rss1 = cpu_seconds(pid), rss_bytes(pid)
    # The follower may have been idle only because it waited for a dump: the
    # audit says whether it holds what the kernel holds.
    audits = 0
    while True:
        audits += 1
        rc, out = fol.ctl('audit')
        if rc == 0:
            break
        if audits == 20:
            sys.exit(f"{name}: audit not in sync after {audits} audits, {len(out.splitlines())} differences, first: {out.splitlines()[:10]}")
        converged = fol.idle_after(time.monotonic())
    ip_time, ip_sys, ip_user = ip_done - start, usage.ru_stime, usage.ru_utime
    conv = converged - start
    cpu = cpu1 - cpu0
    print(f'{name}: {changes} route changes')
    print(f'  ip -batch: {ip_time:.2f} s wall, {ip_sys:.2f} s system, {ip_user:.2f} s user')
    print(f'  follower idle and in sync {conv:.2f} s after the start ({audits} audit(s)): '
          f'ratio {conv / ip_time:.2f} (goal <= 1.1)')
    print(f'  follower CPU {cpu:.2f} s = {cpu / changes * 1e6:.2f} us per change; ip system time '
          f'{ip_sys / changes * 1e6:.2f} us per change: ratio {cpu / ip_sys:.2f} (goal <= 0.5)')
    print(f'  follower resident memory {rss0 / 2**20:.1f} -> {rss1 / 2**20:.1f} MiB')
    return rss0, rss1


def main():
    sim, plugin, gen, work, v4, v6 = sys.argv[1:7]
    v4, v6 = int(v4), int(v6)
    os.makedirs(work, exist_ok=True)
    setup()
    add, delete = os.path.join(work, 'add.txt'), os.path.join(work, 'del.txt')
    with open(add, 'w') as f:
        subprocess.run([gen, 'add', str(v4), str(v6), str(PORTS)], stdout=f, check=True)
    with open(delete, 'w') as f:
        subprocess.run([gen, 'del', str(v4), str(v6), str(PORTS)], stdout=f, check=True)
    changes = sum(1 for _ in open(add))
    fol = Follower(sim, plugin, work)
    try:
        while fol.ctl('audit')[0] != 0:
            time.sleep(0.1)
        base = fol.stats()
        rss_empty, rss_full = phase('install', fol, add, changes)
        full = fol.stats()
        routes = sum(int(v) for k, v in full.items() if k.endswith('-routes')) - \
            sum(int(v) for k, v in base.items() if k.endswith('-routes'))
        zolt = sum(int(v) for k, v in full.items() if '-zolt-' in k)
        zolt0 = sum(int(v) for k, v in base.items() if '-zolt-' in k)
        print(f'  {routes} routes more in the follower; resident memory '
              f'{(rss_full - rss_empty) / routes:.0f} bytes per route, libzolt accounts '
              f'{(zolt - zolt0) / routes:.0f} bytes per route ({zolt / 2**20:.1f} MiB in all)')
        print('  stats: ' + ', '.join(f'{k}={v}' for k, v in full.items()))
        phase('delete', fol, delete, changes)
        print('  stats: ' + ', '.join(f'{k}={v}' for k, v in fol.stats().items()))
    finally:
        fol.proc.terminate()
        rc = fol.proc.wait()
        print(f'follower exit status after SIGTERM: {rc}')


if __name__ == '__main__':
    main()
