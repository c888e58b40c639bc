#!/usr/bin/env python3
"""fabricd-sim --follow-kernel against the kernel, inside a network namespace
the calling script made (follow_ns_test.sh): the kernel is changed with
`ip -batch`, and after each phase the follower must report `audit` in sync
and answer a table of random addresses as the kernel answers them, and what
its devices do with each address must keep the rule: the longest route a
device holds for it is the kernel's, or hands it to the CPU, or there is
none (SUITE rule holds the devices to it with fewer slots than routes).

The kernel's own answer is `ip route get fibmatch ADDRESS`, except where that
command cannot say what the main table holds: it fails for blackhole,
unreachable and prohibit routes and when there is no route, it answers our
own addresses from the local table, and for IPv6 routes on shared next-hop
objects it may name a prefix that does not hold the address.  Those
addresses are answered from a dump of the main table instead.

Standard library only.  Usage: follow_ns.py SUITE --sim PATH --plugin PATH
--work DIR [--emu 'qemu-arm -L /'] [--scale F]   (SUITE: kernel, bird or rule)
"""

import argparse
import ipaddress
import json
import os
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

PORTS = [1, 2, 3, 4]     # swp1..swp4; their veth peers are swp41..swp44
PEER = 40                # swpN's peer is swp(N+PEER)
EXT = 'ext0'             # a veth that is not a switch port (peer ext1)
EXT_NET = 200            # ext0 has 198.18.200.1/24 and 2001:db8:0:200::1/64
DEVICE_ROUTES = 16384    # what one dummy device holds


class Failure(Exception):
    pass


def log(*args):
    print(*args, flush=True)


def sh(args, check=True, input=None):
    """Runs a command; returns (status, stdout, stderr)."""
    p = subprocess.run(args, input=input, capture_output=True, text=True)
    if check and p.returncode != 0:
        raise Failure(f"{' '.join(args)}: exit {p.returncode}: {p.stderr.strip()}")
    return p.returncode, p.stdout, p.stderr


def ip(*args, check=True):
    return sh(['ip', *args], check=check)


def ip_batch(lines, name, work, force=False):
    """Applies `ip -batch` lines; the batch stops at the first error unless
    forced on (deletes of routes the kernel may have dropped itself)."""
    path = os.path.join(work, f'batch-{name}.txt')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    t0 = time.monotonic()
    ip(*(['-force'] if force else []), '-batch', path, check=not force)
    return time.monotonic() - t0


# ---- Addresses of the namespace -----------------------------------------------

def port_net4(p):
    return f'198.18.{p}'


def port_net6(p):
    return f'2001:db8:0:{p}'


def gw4(p, k):
    return f'{port_net4(p)}.{k}'


def gw6(p, k):
    return f'{port_net6(p)}::{k:x}'


def dev_of_net(p):
    return EXT if p == EXT_NET else f'swp{p}'


def setup_links(extra_ports=()):
    ip('link', 'set', 'lo', 'up')
    for p in list(PORTS) + list(extra_ports):
        ip('link', 'add', f'swp{p}', 'type', 'veth', 'peer', 'name', f'swp{p + PEER}')
    ip('link', 'add', EXT, 'type', 'veth', 'peer', 'name', 'ext1')
    # The peer ends stand for the neighbours' side: no addresses of ours, and
    # no link-local routes of theirs in the table.
    for peer in [f'swp{p + PEER}' for p in PORTS] + ['ext1']:
        sh(['sysctl', '-qw', f'net.ipv6.conf.{peer}.disable_ipv6=1'])
        ip('link', 'set', peer, 'up')
    for p in list(PORTS) + [EXT_NET]:
        add_port_addresses(p)
        ip('link', 'set', dev_of_net(p), 'up')


def add_port_addresses(p):
    dev = dev_of_net(p)
    ip('addr', 'replace', f'{port_net4(p)}.1/24', 'dev', dev)
    ip('-6', 'addr', 'replace', f'{port_net6(p)}::1/64', 'dev', dev, 'nodad')


# ---- Route generator ------------------------------------------------------------

def random_prefix4(rng):
    # Lengths weighted as a routing table is (mostly /16 to /24, some hosts);
    # never inside 198.0.0.0/8 (our links), 10/8, 127/8 or multicast.
    length = rng.choice([8, 12, 14, 16, 16, 18, 20, 20, 22, 22, 23, 24, 24, 24, 24, 24, 26, 28, 30, 32, 32])
    while True:
        first = rng.randint(1, 223)
        if first not in (10, 127, 198):
            break
    addr = (first << 24) | rng.getrandbits(24)
    return ipaddress.ip_network((addr >> (32 - length) << (32 - length), length))


def random_prefix6(rng):
    # The registries' blocks; /113 to /128 included (host routes live in
    # exact-match tables of their own in the follower).
    length = rng.choice([24, 29, 32, 32, 36, 40, 44, 48, 48, 48, 48, 56, 64, 64, 96, 112, 120, 127, 128, 128])
    block = rng.choice([0x2400, 0x2600, 0x2800, 0x2a00, 0x2c00])
    addr = (block << 112) | rng.getrandbits(116)
    return ipaddress.ip_network((addr >> (128 - length) << (128 - length), length))


TAKEN = set()   # every prefix handed out, so that no two sets share one


def prefixes(seed, family, count):
    rng = random.Random(f'{seed}-{family}')
    out = []
    make = random_prefix4 if family == 4 else random_prefix6
    while len(out) < count:
        n = make(rng)
        if n not in TAKEN:
            TAKEN.add(n)
            out.append(n)
    return out


def gateway(family, p, k):
    return gw4(p, k) if family == 4 else gw6(p, k)


def via_lines(verb, nets, family, p, k):
    """`ip -batch` lines: VERB each of nets via gateway k of port p."""
    return [f'route {verb} {n} via {gateway(family, p, k)} dev swp{p}' for n in nets]


def next_hops_text(family, rng, multipath_share, ports=PORTS, ext_share=0.0):
    """`via G dev D` or several `nexthop via G dev D weight W`, at random."""
    if rng.random() < ext_share:
        return f'via {gateway(family, EXT_NET, rng.randint(2, 9))} dev {EXT}'
    if rng.random() >= multipath_share:
        p = rng.choice(ports)
        return f'via {gateway(family, p, rng.randint(2, 9))} dev swp{p}'
    chosen = rng.sample(list(ports), rng.randint(2, min(4, len(ports))))
    equal = rng.random() < 0.5
    return ' '.join(f'nexthop via {gateway(family, p, rng.randint(2, 9))} dev swp{p}'
                    + ('' if equal else f' weight {rng.randint(1, 16)}') for p in chosen)


def route_lines(verb, nets, seed, multipath_share=0.25, metric=None, ext_share=0.0, ports=PORTS, table=None):
    rng = random.Random(f'{seed}-hops')
    out = []
    for n in nets:
        tail = f' metric {metric}' if metric is not None else ''
        tail += f' table {table}' if table is not None else ''
        if verb == 'del':
            out.append(f'route del {n}{tail}')
        else:
            # The metric comes before the next hops: `nexthop` takes the rest.
            out.append(f'route {verb} {n}{tail} {next_hops_text(n.version, rng, multipath_share, ports, ext_share)}')
    return out


# ---- What the kernel holds -------------------------------------------------------

def norm_prefix(dst, family):
    if dst == 'default':
        return ipaddress.ip_network('0.0.0.0/0' if family == 4 else '::/0')
    return ipaddress.ip_network(dst if '/' in dst else dst + ('/32' if family == 4 else '/128'))


def hops_of(entry):
    """The next hops of a route of `ip -j route` as (gateway or '', dev)."""
    if 'nexthops' in entry:
        return sorted((h.get('gateway', ''), h.get('dev', '')) for h in entry['nexthops'])
    if entry.get('dev') or entry.get('gateway'):
        return [(entry.get('gateway', ''), entry.get('dev', ''))]
    return []


class Answer:
    """A route as a lookup answers it: prefix, type, next hops (as a sorted
    list: the kernel may list multipath next hops in another order than the
    one they were given in) and, from the follower, the offload word."""

    def __init__(self, prefix=None, kind='unicast', hops=(), offload=''):
        self.prefix, self.kind, self.hops, self.offload = prefix, kind, sorted(hops), offload

    def key(self):
        if self.prefix is None:
            return None
        return (str(self.prefix), self.kind, tuple(self.hops) if self.kind == 'unicast' else ())

    def __str__(self):
        if self.prefix is None:
            return 'none'
        if self.kind != 'unicast':
            return f'{self.prefix} {self.kind}'
        return ' '.join([str(self.prefix)] + [f'via {g} dev {d}' if g else f'dev {d}' for g, d in self.hops])


def answer_of_entry(entry, family):
    kind = entry.get('type', 'unicast')
    hops = hops_of(entry) if kind == 'unicast' else []
    return Answer(norm_prefix(entry['dst'], family), kind, hops)


class PrefixMap:
    """Values by prefix, answered by longest-prefix match."""

    def __init__(self):
        self.by_len = {4: {}, 6: {}}   # family -> prefix length -> network as an integer -> value

    def add(self, net, value):
        self.by_len[net.version].setdefault(net.prefixlen, {})[int(net.network_address)] = value

    def get(self, net):
        return self.by_len[net.version].get(net.prefixlen, {}).get(int(net.network_address))

    def longest(self, addr):
        """The value of the longest prefix holding addr, or None."""
        table, bits = self.by_len[addr.version], addr.max_prefixlen
        for length in sorted(table, reverse=True):
            key = int(addr) >> (bits - length) << (bits - length) if length else 0
            found = table[length].get(key)
            if found is not None:
                return found
        return None


class Dump:
    """A table as `ip -j route show table T` lists it."""

    def __init__(self, table='main'):
        self.routes = PrefixMap()      # prefix -> [(metric, answer)]
        self.nets = {4: [], 6: []}
        for family in (4, 6):
            _, out, _ = ip(f'-{family}', '-j', 'route', 'show', 'table', table)
            for e in json.loads(out or '[]'):
                kind = e.get('type', 'unicast')
                if kind not in ('unicast', 'blackhole', 'unreachable', 'prohibit'):
                    continue
                ans = answer_of_entry(e, family)
                net = ans.prefix
                if self.routes.get(net) is None:
                    self.nets[family].append(net)
                    self.routes.add(net, [])
                self.routes.get(net).append((e.get('metric', 0), ans))

    def lookup(self, addr):
        """The answers the table gives: the longest prefix, the lowest
        metric; several when routes tie (IPv6 keeps one per device)."""
        found = self.routes.longest(addr)
        if not found:
            return [Answer()]
        low = min(m for m, _ in found)
        return [a for m, a in found if m == low]


def local_addresses():
    _, out, _ = ip('-j', 'addr', 'show')
    found = []
    for link in json.loads(out):
        for a in link.get('addr_info', []):
            addr = ipaddress.ip_address(a['local'])
            if not addr.is_link_local and not addr.is_loopback:
                found.append(addr)
    return found


def links_up():
    """Interface name -> up (administratively and with a carrier)."""
    _, out, _ = ip('-j', 'link', 'show')
    return {l['ifname']: 'UP' in l['flags'] and 'LOWER_UP' in l['flags'] for l in json.loads(out)}


def fibmatch_all(addrs):
    """`ip route get fibmatch` for each address, through one `ip -batch`:
    each answer is a JSON line, a failed one prints nothing, so a command
    whose output is known (loopback's link) follows each to keep count."""
    lines = ''.join(f'route get fibmatch {a}\nlink show dev lo\n' for a in addrs)
    p = subprocess.run(['ip', '-j', '-force', '-batch', '-'], input=lines, capture_output=True, text=True)
    answers, pending = [], None
    for line in p.stdout.splitlines():
        if not line.strip():
            continue
        entries = json.loads(line)
        if entries and entries[0].get('ifname') == 'lo':
            answers.append(pending)
            pending = None
        else:
            pending = entries[0] if entries else None
    if len(answers) != len(addrs):
        raise Failure(f'ip -batch of fibmatch: {len(answers)} answers for {len(addrs)} addresses')
    return answers


def kernel_answers(addr, entry, dump):
    """What the kernel answers for addr (entry: its fibmatch answer, None
    when it failed), and where the answer came from."""
    if entry is None:
        return dump.lookup(addr), 'dump:no-fibmatch'
    if entry.get('type', 'unicast') != 'unicast' or entry.get('table', 'main') != 'main':
        return dump.lookup(addr), 'dump:local'
    ans = answer_of_entry(entry, addr.version)
    if addr not in ans.prefix:
        return dump.lookup(addr), 'dump:wrong-prefix'
    return [ans], 'fibmatch'


# ---- The follower ------------------------------------------------------------------

def wait_socket(proc, path, name, limit, output):
    """Waits until the daemon proc opens its control socket at path; a
    Failure (with output(), what it said) when it ends first, or after limit
    seconds."""
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if proc.poll() is not None:
            raise Failure(f'{name} exited with {proc.returncode} before serving: {output()}')
        if time.monotonic() > deadline:
            raise Failure(f'{name}: no control socket after {limit} s')
        time.sleep(0.05)


class Follower:
    def __init__(self, args, sock, name, extra=()):
        self.args, self.sock, self.name = args, sock, name
        self.emu = shlex.split(args.emu) if args.emu else []
        self.out = open(os.path.join(args.work, f'{name}.out'), 'w')
        self.err_path = os.path.join(args.work, f'{name}.err')
        self.err = open(self.err_path, 'w')
        if os.path.exists(sock):
            os.unlink(sock)
        full_env = dict(os.environ, NUM_DUMMIES='2')
        cmd = self.emu + [args.sim, '-p', args.plugin, '--follow-kernel', f'--control={sock}', *extra]
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=self.err, env=full_env)
        wait_socket(self.proc, sock, name, 60 * args.slow, self.stderr)

    def stderr(self):
        self.err.flush()
        with open(self.err_path) as f:
            return f.read()[-3000:]

    def alive(self):
        return self.proc.poll() is None

    def client(self, *command, timeout=None):
        """The client: (exit status, output)."""
        limit = timeout or 120 * self.args.slow
        try:
            p = subprocess.run(self.emu + [self.args.sim, f'--ctl={self.sock}', *command],
                               capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired:
            raise Failure(f'{" ".join(command)}: no answer within {limit} s')
        return p.returncode, p.stdout + p.stderr

    def requests(self, lines, timeout=30.0, chunk=200):
        """Requests over one connection, a chunk of them at a time (the
        daemon reads no more from a client whose reply waits for room):
        [(reply lines, status)] in order.  A reply ends with a line `#end N`,
        N the status the client exits with."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout * self.args.slow)
        s.connect(self.sock)
        replies, current, pending = [], [], b''
        try:
            for i in range(0, len(lines), chunk):
                part = lines[i:i + chunk]
                s.sendall(''.join(l + '\n' for l in part).encode())
                want = len(replies) + len(part)
                while len(replies) < want:
                    data = s.recv(65536)
                    if not data:
                        raise Failure(f'{part[0][:40]!r}: the reply has no end line: {current[-3:]!r}')
                    *done, pending = (pending + data).split(b'\n')
                    for l in done:
                        l = l.decode(errors='replace')
                        if l.startswith('#end '):
                            replies.append((current, int(l[5:])))
                            current = []
                        else:
                            current.append(l)
        finally:
            s.close()
        return replies

    def request(self, line, timeout=30.0):
        """One request: (reply lines, status)."""
        return self.requests([line], timeout)[0]

    def lookups(self, queries):
        """The reply lines of `lookup ADDRESS [table T]` for each (address,
        table) of queries."""
        return [lines for lines, _ in
                self.requests([f'lookup {a}' + (f' table {t}' if t else '') for a, t in queries])]

    def lookup(self, addr, table=None):
        lines = self.lookups([(addr, table)])[0]
        return lines[0] if lines else '(no reply)'

    def route_states(self, table=None):
        """Every route of a followed table as `routes` lists it."""
        lines, status = self.request('routes' + (f' table {table}' if table else ''), timeout=120)
        if status != 0:
            raise Failure(f'routes: status {status}: {lines[:3]}')
        return [parse_lookup(l) for l in lines]

    def stats(self):
        status, out = self.client('stats')
        if status != 0:
            raise Failure(f'stats: exit {status}: {out}')
        values = {}
        for line in out.splitlines():
            if ': ' in line:
                k, v = line.split(': ', 1)
                values[k.strip()] = v.strip()
        return values

    def wait_in_sync(self, phase, timeout=60):
        """audit until it reports `in sync`: changes reach the follower as
        events, so a few audits may come before the last of them."""
        deadline = time.monotonic() + timeout * self.args.slow
        attempts = 0
        while True:
            attempts += 1
            status, out = self.client('audit')
            if status == 0 and out.strip() == 'in sync':
                return attempts
            if status not in (0, 1) or not self.alive():
                raise Failure(f'{phase}: audit exit {status}: {out[:2000]}\n{self.stderr()}')
            if status == 0:
                raise Failure(f'{phase}: audit exit 0 but printed {out[:500]!r}')
            if time.monotonic() > deadline:
                lines = out.splitlines()
                raise Failure(f'{phase}: audit not in sync after {attempts} attempts; '
                              f'{len(lines)} differences, first ones:\n  ' + '\n  '.join(lines[:25]))
            time.sleep(0.3)

    def terminate(self):
        """SIGTERM; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=120 * self.args.slow)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise Failure(f'{self.name}: still running 120 s after SIGTERM')
        self.out.close()
        self.err.close()
        return self.proc.returncode


def stop_quietly(fol):
    """Stops a follower on the way out of a failed phase, so that the
    phase's own failure is the one reported."""
    if fol.alive():
        try:
            fol.terminate()
        except Failure as e:
            log(f'  (also: {e})')


STATE_WORD = re.compile(r'offloaded|to-cpu:[a-z-]+|not-offloaded:[a-z-]+(\(\S+\))?')


def parse_route(tokens, state=True):
    """PREFIX, a type word or none, `nhid N` when the route uses a next-hop
    object, `via G dev D` / `dev D` hops each followed by `weight W`,
    `nhid N`, `lladdr MAC` where they apply, then (with state) the word
    saying what the devices do with it: `offloaded`, `to-cpu:REASON` or
    `not-offloaded:REASON`."""
    if state and (len(tokens) < 2 or not STATE_WORD.fullmatch(tokens[-1])):
        raise ValueError('no offload word')
    prefix = ipaddress.ip_network(tokens[0])
    body, hops, kind = tokens[1:-1] if state else tokens[1:], [], 'unicast'
    if body and body[0] in ('blackhole', 'unreachable', 'prohibit'):
        kind, body = body[0], body[1:]
    i = 0
    while i < len(body):
        if body[i] == 'via' and i + 3 < len(body) and body[i + 2] == 'dev':
            hops.append((str(ipaddress.ip_address(body[i + 1])), body[i + 3]))
            i += 4
        elif body[i] == 'dev' and i + 1 < len(body):
            hops.append(('', body[i + 1]))
            i += 2
        elif body[i] in ('nhid', 'weight', 'lladdr') and i + 1 < len(body):
            i += 2  # weights, object ids and MACs are not compared
        else:
            raise ValueError(f'unexpected {body[i]!r}')
    if kind != 'unicast' and hops:
        raise ValueError(f'a {kind} route with next hops')
    return Answer(prefix, kind, hops, tokens[-1] if state else '')


def parse_lookup(line):
    """A follower's route line, or `none`."""
    if line == 'none':
        return Answer()
    return parse_route(line.split(' '))


def covered_prefix(state):
    """The kernel route a `not-offloaded:covers-unoffloaded(PREFIX)` route
    covers, or None."""
    m = re.fullmatch(r'not-offloaded:covers-unoffloaded\((\S+)\)', state)
    return ipaddress.ip_network(m.group(1)) if m else None


def parse_hw(line):
    """A lookup's second line, what the devices do with the address:
    ('none', None), ('cpu', PREFIX) or ('route', Answer)."""
    t = line.split(' ')
    if t[0] != 'hw:' or len(t) < 2:
        raise ValueError('no hw: line')
    if t[1:] == ['none']:
        return 'none', None
    if t[1] == 'cpu' and len(t) == 3:
        return 'cpu', ipaddress.ip_network(t[2])
    return 'route', parse_route(t[1:], state=False)


def live_hops(answer, up):
    """answer with only the next hops through links that are up: the ones
    the kernel forwards by, and the only ones a device is given."""
    return Answer(answer.prefix, answer.kind, [h for h in answer.hops if up.get(h[1], False)])


def hw_fault(addr, expected, route, hw, up):
    """Why what a device does with addr breaks the rule, or None: the
    longest route a device holds for it is the kernel's route with the
    kernel's next hops (all of them, or the live ones), or a CPU entry, or
    there is none; never a broader route.  And it agrees with the state word
    of the kernel's route (route)."""
    kind, what = hw
    held = route.offload == 'offloaded' or route.offload.startswith('to-cpu:')
    if kind == 'none':
        return f'the route is {route.offload}, yet no device route matches' if held else None
    prefix = what if kind == 'cpu' else what.prefix
    if addr not in prefix:
        return f'the device route {prefix} does not hold the address'
    if kind == 'cpu':
        if route.offload == 'offloaded':
            return f'the route is offloaded, yet a CPU entry of {prefix} catches it'
        if route.offload.startswith('to-cpu:') and prefix != route.prefix:
            return f'the route is {route.offload}, yet the CPU entry is one of {prefix}'
        return None
    if what.key() not in [e.key() for e in expected] + [live_hops(e, up).key() for e in expected]:
        return f'a device forwards it by {what}, the kernel by {" | ".join(map(str, expected))}'
    if route.offload != 'offloaded':
        return f'a device holds the route, yet it is {route.offload}'
    return None


MAPPED = set()   # interfaces the follower was told are ports (--port-map)


def is_port(dev):
    if dev in MAPPED:
        return True
    m = re.fullmatch(r'swp(\d+)', dev)
    return m is not None and int(m.group(1)) < 64


def inside(net, rng):
    """A random address of net."""
    return net.network_address + rng.randrange(net.num_addresses)


def sample_addresses(dump, rng, count):
    """Addresses inside routes of the table (often inside a longer one too),
    anywhere in the routed space, and our own addresses."""
    out = []
    routes = {f: [n for n in dump.nets[f] if not n.is_link_local] for f in (4, 6)}
    for i in range(count):
        family = 4 if i % 2 == 0 else 6
        pick = rng.random()
        if pick < 0.75 and routes[family]:
            out.append(inside(rng.choice(routes[family]), rng))
        elif family == 4:
            out.append(ipaddress.IPv4Address(rng.randint(1 << 24, (224 << 24) - 1)))
        else:
            out.append(ipaddress.IPv6Address((0x2 << 125) | rng.getrandbits(125)))
    local = local_addresses()
    out += rng.sample(local, min(4, len(local)))
    return out


class DeviceView:
    """What the devices hold by the route states `routes` lists: the
    offloaded routes, and a CPU entry for each to-cpu one."""

    def __init__(self, states):
        self.held = PrefixMap()
        for r in states:
            if r.offload == 'offloaded':
                self.held.add(r.prefix, ('route', r))
            elif r.offload.startswith('to-cpu:'):
                self.held.add(r.prefix, ('cpu', r.prefix))

    def hw(self, addr):
        return self.held.longest(addr) or ('none', None)


def route_state_faults(states, dump):
    """Each route taken off for covering one the devices do not hold must
    name a kernel route strictly beneath it that the devices indeed lack."""
    by_prefix = {r.prefix: r for r in states}
    wrong = []
    for r in states:
        below = covered_prefix(r.offload)
        if below is None:
            continue
        held = by_prefix.get(below)
        if below.version != r.prefix.version or below == r.prefix or not below.subnet_of(r.prefix):
            wrong.append(f'{r.prefix} {r.offload}: not a prefix beneath it')
        elif dump.routes.get(below) is None:
            wrong.append(f'{r.prefix} {r.offload}: the kernel has no route {below}')
        elif held is not None and (held.offload == 'offloaded' or held.offload.startswith('to-cpu:')):
            wrong.append(f'{r.prefix} {r.offload}: the devices hold it ({held.offload})')
    return wrong


CHECKED = {'addresses': 0, 'rule-breaks': 0}   # over the run, for its last line


def answer_faults(addr, expected, source, lines, devices, up, allow_not_offloaded):
    """What is wrong with the follower's reply (lines) for addr, the kernel
    answering expected: ([faults], how many of them break the rule)."""
    line = lines[0] if lines else '(no reply)'
    try:
        got = parse_lookup(line)
    except ValueError as e:
        return [f'{addr}: cannot read {line!r}: {e}'], 0
    if got.key() not in [e.key() for e in expected]:
        return [f'{addr}: follower {line!r}, kernel ({source}) {" | ".join(map(str, expected))}'], 0
    wrong, breaks = [], 0
    try:
        hw = parse_hw(lines[1] if len(lines) > 1 else '')
    except ValueError as e:
        hw = None
        wrong.append(f'{addr}: cannot read what the devices do, {lines[1:]!r}: {e}')
    for view, what in (('route states', devices.hw(addr)), ('hw line', hw)):
        fault = what and hw_fault(addr, expected, got, what, up)
        if fault:
            breaks += 1
            wrong.append(f'{addr}: {view}: {fault}')
    if got.prefix is None or got.kind != 'unicast':
        return wrong, breaks
    # Offload: through ports only, the devices hold it unless told they may
    # be full, or every port it leaves by is down; through any other
    # interface, never.
    ports_only = all(is_port(d) for _, d in got.hops)
    live = any(up.get(d, False) for _, d in got.hops)
    if not ports_only and got.offload == 'offloaded':
        wrong.append(f'{addr}: {line!r}: offloaded through an interface that is not a port')
    elif ports_only and not live and got.offload not in ('not-offloaded:link-down', 'to-cpu:link-down'):
        wrong.append(f'{addr}: {line!r}: offloaded though its ports are down')
    elif ports_only and live and got.offload != 'offloaded' and not allow_not_offloaded:
        wrong.append(f'{addr}: {line!r}: not offloaded')
    return wrong, breaks


def check_lookups(fol, phase, rng, count, allow_not_offloaded=False, focus=(), table=None, sampler=sample_addresses):
    """Random addresses (sampler(dump, rng, count)) answered by the follower
    as the kernel answers them; one inside each prefix of focus besides.
    What the devices do with each, by the lookup's hw: line and by the route
    states of `routes`, must keep the rule (hw_fault).  Another table than
    main is answered from its dump alone: `ip route get` takes no table.
    Returns the route states."""
    dump = Dump(str(table or 'main'))
    up = links_up()
    addrs = sampler(dump, rng, count)
    addrs += [inside(n, rng) for n in focus]
    states = fol.route_states(table)
    devices = DeviceView(states)
    wrong, breaks = route_state_faults(states, dump), 0
    sources, bad = {}, 0
    fibmatches = fibmatch_all(addrs) if table is None else [None] * len(addrs)
    for addr, entry, lines in zip(addrs, fibmatches, fol.lookups([(a, table) for a in addrs])):
        if table is None:
            expected, source = kernel_answers(addr, entry, dump)
        else:
            expected, source = dump.lookup(addr), f'dump:table-{table}'
        sources[source] = sources.get(source, 0) + 1
        faults, rule = answer_faults(addr, expected, source, lines, devices, up, allow_not_offloaded)
        wrong += faults
        bad += bool(faults)
        breaks += rule > 0
    CHECKED['addresses'] += len(addrs)
    CHECKED['rule-breaks'] += breaks
    summary = ', '.join(f'{n} {s}' for s, n in sorted(sources.items()))
    log(f'  {phase}: {len(addrs)} addresses ({summary}): {len(addrs) - bad} agree, {breaks} break the rule')
    if wrong:
        raise Failure(f'{phase}: {len(wrong)} answers differ from the kernel or break the rule '
                      f'({breaks} breaks):\n  ' + '\n  '.join(wrong[:25]))
    return states


def settle(fol, phase, rng, count, allow_not_offloaded=False, focus=(), sampler=sample_addresses):
    """audit in sync, then check_lookups of the main table; the route states."""
    attempts = fol.wait_in_sync(phase)
    log(f'  {phase}: audit in sync (attempt {attempts})')
    return check_lookups(fol, phase, rng, count, allow_not_offloaded, focus, sampler=sampler)


# ---- The kernel suite -----------------------------------------------------------------

def nexthop_object_lines():
    lines = []
    for i, p in enumerate(PORTS):
        lines.append(f'nexthop add id {1 + i} via {gw4(p, 2)} dev swp{p}')
        lines.append(f'nexthop add id {11 + i} via {gw6(p, 2)} dev swp{p}')
    lines += ['nexthop add id 21 dev swp1',           # connected, IPv4
              f'nexthop add id 31 via {gw4(EXT_NET, 2)} dev {EXT}',
              'nexthop add id 100 group 1/2',
              'nexthop add id 101 group 1,3/2,1/3',
              'nexthop add id 110 group 11/12',
              'nexthop add id 111 group 13,2/14',
              'nexthop add id 199 blackhole']
    return lines


def suite_kernel(args):
    rng = random.Random(args.seed)
    s = args.scale
    n4, n6 = max(50, int(3000 * s)), max(30, int(1500 * s))
    lookups = max(40, int(300 * min(s, 1)))
    work = args.work
    setup_links()
    sock = os.path.join(work, 'ctl.sock')

    # Routes before the follower starts come with its first dump.
    early4, early6 = prefixes('early', 4, 200), prefixes('early', 6, 100)
    ip_batch(route_lines('add', early4 + early6, 'early', ext_share=0.05), 'early', work)
    ip_batch(['route add blackhole 203.0.113.0/24', 'route add unreachable 203.0.112.0/24',
              'route add prohibit 2001:db8:dead::/48', 'route add unreachable 2001:db8:beef::/48'],
             'types', work)
    fol = Follower(args, sock, 'follower', extra=['--tables=main,100'])
    try:
        settle(fol, 'first sync', rng, lookups)

        bulk4, bulk6 = prefixes('bulk', 4, n4), prefixes('bulk', 6, n6)
        t = ip_batch(route_lines('add', bulk4 + bulk6, 'bulk', ext_share=0.02), 'bulk', work)
        log(f'  bulk: {n4} IPv4 and {n6} IPv6 routes added in {t:.2f} s')
        settle(fol, 'bulk add', rng, lookups)

        # A second followed table (VRF 1), some of its prefixes also in main
        # with other next hops, and a table that is not followed.
        t100 = prefixes('t100', 4, max(30, n4 // 10)) + prefixes('t100', 6, max(20, n6 // 10))
        shared = bulk4[:20] + bulk6[:20]
        ip_batch(route_lines('add', t100 + shared, 't100', table=100, ext_share=0.05)
                 + route_lines('add', prefixes('t200', 4, 50), 't200', table=200), 'tables', work)
        settle(fol, 'table 100', rng, lookups // 2)
        check_lookups(fol, 'table 100', rng, lookups, focus=shared[:10], table=100)
        ip_batch(route_lines('del', t100[::2] + shared[::3], 't100', table=100), 'tables-del', work)
        settle(fol, 'table 100 thinned', rng, lookups // 4)
        check_lookups(fol, 'table 100 thinned', rng, lookups // 2, focus=shared[:10], table=100)
        ignored = int(fol.stats().get('ignored-table', '0'))
        if ignored < 50:
            raise Failure(f'table 200 is not followed, yet only {ignored} messages were ignored for their table')

        # Next-hop objects and groups, then each of them changed.
        # Under an emulator whose netlink translation does not know them, the
        # follower says so at start (it cannot subscribe to their group): the
        # case is left out, with the reason.
        nh_ok = 'no next-hop object events' not in fol.stderr()
        if not nh_ok:
            log('  SKIP next-hop objects and groups: the follower gets no next-hop object events here '
                f'({"under " + args.emu if args.emu else "this kernel"}: '
                + next(l for l in fol.stderr().splitlines() if 'no next-hop object events' in l) + ')')
        else:
            nh4, nh6 = prefixes('nh', 4, max(30, n4 // 10)), prefixes('nh', 6, max(20, n6 // 10))
            lines = nexthop_object_lines()
            ids4, ids6 = [1, 2, 21, 31, 100, 101, 199], [11, 12, 110, 111, 198]
            lines += [f'route add {n} nhid {ids4[i % len(ids4)]}' for i, n in enumerate(nh4)]
            lines += [f'route add {n} nhid {ids6[i % len(ids6)]}' for i, n in enumerate(nh6)]
            ip('-6', 'nexthop', 'add', 'id', '198', 'blackhole')
            ip_batch(lines, 'nexthops', work)
            settle(fol, 'next-hop objects', rng, lookups)
            ip_batch(['nexthop replace id 100 group 2/3/4',
                      f'nexthop replace id 1 via {gw4(1, 5)} dev swp1',
                      f'nexthop replace id 11 via {gw6(1, 5)} dev swp1',
                      'nexthop replace id 111 group 13/14',
                      f'nexthop replace id 21 via {gw4(2, 6)} dev swp2',
                      f'nexthop replace id 31 via {gw4(3, 6)} dev swp3'], 'nexthops-replace', work)
            settle(fol, 'next-hop objects replaced', rng, lookups)
            ip_batch(['nexthop del id 101', 'nexthop del id 110', 'nexthop del id 2'], 'nexthops-del', work)
            settle(fol, 'next-hop objects deleted', rng, lookups)

        # Metric stacks: the lowest metric wins; when it goes, the next one.
        stack = prefixes('stack', 4, max(20, n4 // 30)) + prefixes('stack', 6, max(20, n6 // 15))
        lines = []
        for metric in (30, 10, 20):
            lines += route_lines('add', stack, f'stack{metric}', metric=metric)
        ip_batch(lines, 'stack', work)
        settle(fol, 'metric stacks', rng, lookups)
        ip_batch(route_lines('del', stack, 'stack10', metric=10), 'stack-del10', work)
        settle(fol, 'metric stacks, lowest deleted', rng, lookups)
        ip_batch(route_lines('del', stack[::2], 'stack20', metric=20), 'stack-del20', work)
        settle(fol, 'metric stacks, next deleted', rng, lookups)

        # IPv6 multipath made with `append`, then thinned by deleting one next
        # hop: the kernel announces that next hop alone, the route stays.
        app = prefixes('append', 6, 40)
        lines = via_lines('add', app, 6, 1, 2) + via_lines('append', app, 6, 2, 3)
        lines += via_lines('append', app[::2], 6, 3, 4)
        ip_batch(lines, 'append', work)
        settle(fol, 'IPv6 next hops appended', rng, lookups // 4, focus=app)
        ip_batch(via_lines('del', app, 6, 2, 3), 'append-del', work)
        settle(fol, 'IPv6 next hop deleted', rng, lookups // 4, focus=app)

        # IPv4 keeps several routes of one prefix and metric in order and
        # forwards by the first: appended and prepended ones, then the first
        # deleted (a del naming no next hop takes the first) or replaced.
        ali = prefixes('alias', 4, 40)
        lines = via_lines('add', ali, 4, 1, 2) + via_lines('append', ali, 4, 2, 3)
        lines += via_lines('prepend', ali[::2], 4, 3, 4)
        ip_batch(lines, 'alias', work)
        settle(fol, 'IPv4 routes of one metric', rng, lookups // 4, focus=ali)
        lines = [f'route del {n}' for n in ali[::3]] + via_lines('replace', ali[1::3], 4, 4, 5)
        ip_batch(lines, 'alias-change', work)
        settle(fol, 'IPv4 routes of one metric, first deleted or replaced', rng, lookups // 4, focus=ali)

        # IPv6 keeps routes of one prefix and metric through a device without
        # a gateway as routes of their own (it merges only gateway routes)
        # and forwards by the first: appended ones, then the first deleted
        # (by its device, or by a del naming none, which takes the first).
        dev6 = prefixes('dev6', 6, 40)
        lines = [f'route add {n} dev swp1' for n in dev6] + [f'route append {n} dev swp2' for n in dev6]
        lines += [f'route append {n} dev swp3' for n in dev6[::2]]
        ip_batch(lines, 'dev6', work)
        settle(fol, 'IPv6 routes of one metric through devices', rng, lookups // 4, focus=dev6)
        lines = [f'route del {n} dev swp1' for n in dev6[::2]] + [f'route del {n}' for n in dev6[1::2]]
        ip_batch(lines, 'dev6-del', work)
        settle(fol, 'IPv6 routes of one metric through devices, first deleted', rng, lookups // 4, focus=dev6)

        # Replace: a third of the bulk routes get other next hops (single and
        # multipath both ways), a few become blackholes.
        third = bulk4[::3] + bulk6[::3]
        lines = route_lines('replace', third, 'replace', multipath_share=0.5)
        lines += [f'route replace blackhole {n}' for n in bulk4[1::50]]
        lines += [f'route add default via {gw4(2, 2)} dev swp2', f'route add default via {gw6(1, 2)} dev swp1']
        ip_batch(lines, 'replace', work)
        settle(fol, 'replace', rng, lookups)

        # Link down and up: the kernel drops IPv4 routes through the port
        # without a message; IPv6 ones are deleted with messages.
        ip('link', 'set', 'swp3', 'down')
        settle(fol, 'swp3 down', rng, lookups)
        ip('link', 'set', 'swp3', 'up')
        add_port_addresses(3)
        ip_batch(route_lines('replace', bulk4[:n4 // 5] + bulk6[:n6 // 5], 'relink', ports=[3, 4]),
                 'relink', work)
        settle(fol, 'swp3 up, routes back', rng, lookups)
        ip('link', 'set', f'swp{4 + PEER}', 'down')   # swp4 loses its carrier
        settle(fol, 'swp4 without carrier', rng, lookups)
        ip('link', 'set', f'swp{4 + PEER}', 'up')
        settle(fol, 'swp4 carrier back', rng, lookups)
        # Reported, never asserted: how long the longest callback of the
        # follower's loop ran through the link phases (timing belongs to the
        # benchmarks).
        st = fol.stats()
        log(f"  loop after the link phases: longest callback {st.get('loop-longest-callback-us', '?')} us "
            f"({st.get('loop-longest-callback', '?')}), {st.get('loop-callbacks-over-5ms', '?')} over 5 ms")

        # Neighbours: the MACs of gateways, changed, then gone.
        gws = [(g, p) for p in PORTS for k in range(2, 10) for g in (gw4(p, k), gw6(p, k))]
        ip_batch([f'neigh replace {g} lladdr 02:00:00:{p:02x}:{i // 256:02x}:{i % 256:02x} dev swp{p} nud permanent'
                  for i, (g, p) in enumerate(gws)], 'neigh', work)
        settle(fol, 'neighbours', rng, lookups // 2)
        known = int(fol.stats().get('neighbours', '0'))
        if known >= len(gws):
            log(f'  neighbours: the follower knows {known}')
        elif args.emu:
            log(f'  SKIP neighbours: the follower learned {known} of {len(gws)} under {args.emu} '
                '(its netlink translation does not carry neighbour messages); audit and lookups still checked')
        else:
            raise Failure(f'neighbours: the follower knows {known}, the kernel {len(gws)} or more')
        lines = [f'neigh replace {g} lladdr 02:aa:00:{p:02x}:00:{i % 256:02x} dev swp{p} nud permanent'
                 for i, (g, p) in enumerate(gws[::3])]
        lines += [f'neigh del {g} dev swp{p}' for g, p in gws[1::4]]
        ip_batch(lines, 'neigh-change', work)
        settle(fol, 'neighbours changed', rng, lookups // 2)

        # Delete: half of the bulk, then everything that is left of it.
        half = bulk4[::2] + bulk6[::2]
        ip_batch(route_lines('del', half, 'del') + ['route del default', 'route del ::/0'],
                 'del-half', work, force=True)
        settle(fol, 'half deleted', rng, lookups)
        # Every next-hop object goes first (taking its routes with it: IPv4
        # ones without a message); iproute2 cannot flush routes that use them.
        if nh_ok:
            ip('nexthop', 'flush')
            settle(fol, 'next-hop objects flushed', rng, lookups // 2)
        ip('-4', 'route', 'flush', 'table', 'main', 'proto', 'boot')
        ip('-6', 'route', 'flush', 'table', 'main', 'proto', 'boot')
        settle(fol, 'flushed', rng, lookups // 2)

        # More routes than a device holds (DEVICE_ROUTES): the rest wait in software
        # as table-full and are programmed when deletes make room.  The
        # device's size is fixed, so a scaled-down run (sanitizers, emulator)
        # would spend minutes here: it leaves the case out.
        if s < 1:
            log(f'  devices full: left out at scale {s} (it needs 16,500 routes whatever the scale)')
        else:
            full = prefixes('full', 4, DEVICE_ROUTES + 116)
            ip_batch(route_lines('add', full, 'full', multipath_share=0), 'full', work)
            settle(fol, 'devices full', rng, lookups // 2, allow_not_offloaded=True)
            waiting = int(fol.stats().get('not-offloaded-table-full', '0'))
            if waiting == 0:
                raise Failure('devices full: no route waits as table-full')
            ip_batch(route_lines('del', full[:2000], 'full'), 'full-del', work)
            settle(fol, 'room again', rng, lookups // 2)
            stats = fol.stats()
            if 'not-offloaded-table-full' in stats:
                raise Failure(f"room again: {stats['not-offloaded-table-full']} routes still wait as table-full")
            log(f'  {waiting} routes waited as table-full, then were programmed')
            ip('route', 'flush', 'table', 'main', 'proto', 'boot')

        stats = fol.stats()
        log('  stats: ' + ', '.join(f'{k}={v}' for k, v in stats.items()))
        control_socket_cases(fol)
        status = fol.terminate()
        if status != 0:
            raise Failure(f'SIGTERM: exit {status}: {fol.stderr()}')
        log('  SIGTERM: exit 0')
    finally:
        stop_quietly(fol)
    overflow_case(args, rng)


def control_socket_cases(fol):
    """Bad input, clients that vanish, many clients at once: each gets its
    answer and the daemon keeps everything."""
    # Bad input gets an error line, not silence and not a crash.
    for request in ['frobnicate', 'lookup 300.1.2.3', 'lookup', 'lookup 10.0.0.1 table x',
                    'lookup 10.0.0.1 table 77', 'routes table nine', 'stats now', '',
                    'lookup ' + 'a' * 100000]:
        lines, status = fol.request(request)
        if status != 2 or len(lines) != 1 or not lines[0].startswith('error: '):
            raise Failure(f'control: {request[:40]!r} got {lines[:2]!r} (status {status}), not an error line')
    # Several requests on one connection, the bad one among them, answered in order.
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(fol.sock)
    s.sendall(b'lookup 198.18.2.9\nbogus\r\nlookup 2001:db8:0:3::9\n')
    s.shutdown(socket.SHUT_WR)
    data = b''
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    got = data.decode().splitlines()
    first, last = fol.lookups([('198.18.2.9', None), ('2001:db8:0:3::9', None)])
    want = first + ['#end 0', 'error: ', '#end 2'] + last + ['#end 0']
    if len(got) != len(want) or any(g != w and not (w == 'error: ' and g.startswith(w)) for g, w in zip(got, want)):
        raise Failure(f'control: three requests on one connection: {got!r}, want {want!r}')
    status, out = fol.client('frobnicate')
    if status != 2 or 'unknown command' not in out:
        raise Failure(f'client: unknown command exit {status}: {out}')
    status, out = fol.client('lookup', '10.1.2.3.4')
    if status != 2 or 'bad address' not in out:
        raise Failure(f'client: bad address exit {status}: {out}')
    # A client that vanishes mid-reply: ask for every route, read a little, go.
    for _ in range(5):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(fol.sock)
        s.sendall(b'routes\n')
        s.recv(10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\1\0\0\0\0\0\0\0')
        s.close()
    # Clients that connect and say nothing, or half a line, and then go.
    for text in (b'', b'look'):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(fol.sock)
        s.sendall(text)
        s.close()
    # Many clients at once, some of them idle while the others are served.
    idle = []
    for _ in range(20):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(fol.sock)
        idle.append(s)
    want = fol.lookup('198.18.1.77')
    results, errors = [], []

    def worker():
        try:
            results.append(fol.lookup('198.18.1.77'))
        except OSError as e:
            errors.append(str(e))
    threads = [threading.Thread(target=worker) for _ in range(64)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in idle:
        s.close()
    if errors or len(results) != 64 or any(r != want for r in results):
        raise Failure(f'control: 64 clients at once: {len(results)} answers, errors {errors[:3]}, '
                      f'answers {sorted(set(results))[:3]} (want {want!r})')
    if not fol.alive():
        raise Failure('control: the daemon died')
    fol.wait_in_sync('after bad clients', timeout=20)
    log('  control socket: bad input answered with errors, 64 clients at once served; still in sync')


def overflow_case(args, rng):
    """A burst bigger than a tiny receive buffer: events are lost (ENOBUFS),
    the follower dumps again and reconciles."""
    sock = os.path.join(args.work, 'ctl-small.sock')
    keep = prefixes('keep', 4, 100) + prefixes('keep', 6, 100)
    ip_batch(route_lines('add', keep, 'keep'), 'keep', args.work)
    port_map = os.path.join(args.work, 'ports.txt')
    with open(port_map, 'w') as f:
        f.write(f'# not named swpN, still a port\n{EXT} 50\n')
    fol = Follower(args, sock, 'follower-small', extra=['--netlink-rcvbuf=4096', f'--port-map={port_map}'])
    MAPPED.add(EXT)
    try:
        fol.wait_in_sync('small buffer, first sync')
        line = fol.lookup(f'{port_net4(EXT_NET)}.9')
        if line != f'{port_net4(EXT_NET)}.0/24 dev {EXT} offloaded':
            raise Failure(f'--port-map: {EXT} is port 50, yet its connected route is {line!r}')
        # The burst stays within what a device holds, so that every route of
        # it must end up offloaded whatever the scale.
        n = min(max(2000, int(5000 * args.scale)), (DEVICE_ROUTES - len(keep)) * 2 // 3)
        burst4, burst6 = prefixes('burst', 4, n), prefixes('burst', 6, n // 2)
        lines = route_lines('add', burst4 + burst6, 'burst')
        lines += route_lines('replace', burst4[::4] + burst6[::4], 'burst2')
        lines += route_lines('del', keep[::2] + burst4[1::3], 'burst3')
        ip_batch(lines, 'burst', args.work)
        settle(fol, 'burst', rng, 100)
        stats = fol.stats()
        resyncs = int(stats.get('resyncs-lost-events', '0'))
        log(f'  burst of {len(lines)} changes: resyncs {resyncs}')
        if resyncs < 1:
            raise Failure('burst: no resync counted: the socket did not overflow')
        status = fol.terminate()
        if status != 0:
            raise Failure(f'SIGTERM: exit {status}: {fol.stderr()}')
    finally:
        stop_quietly(fol)


# ---- The rule: what the devices hold forwards as the kernel, or goes to the CPU -----------

MGMT = 'mgmt0'           # a veth that is not a switch port (peer mgmt1), as a management link
MGMT_NET = 250           # mgmt0 has 198.18.250.1/24 and 2001:db8:0:250::1/64
LINK_NETS = ipaddress.ip_network('198.18.0.0/16')


def rule_route_line(net, rng, table=None):
    """`ip -batch` add of net: mostly through ports (some multipath), a few
    that the devices can only hand to the CPU (drops, through mgmt0)."""
    tail = f' table {table}' if table else ''
    r = rng.random()
    if r < 0.03:
        return f'route add {rng.choice(["blackhole", "unreachable"])} {net}{tail}'
    if r < 0.05:
        return f'route add {net}{tail} via {gateway(net.version, MGMT_NET, 2)} dev {MGMT}'
    return f'route add {net}{tail} {next_hops_text(net.version, rng, 0.1)}'


def more_specifics(rng, covers, count):
    """count distinct IPv4 prefixes strictly beneath covers (/8 to /31), at
    lengths a routing table has, nested among themselves too.  Few are
    longer than 12 bits beneath their cover: slots go most specific first,
    so that beneath a /16 the slots of a table end among its /28s, and
    offloaded routes have more-specifics beneath them (room for churn)."""
    out = set()
    while len(out) < count:
        c = rng.choice(covers)
        step = rng.choice([2, 4, 6, 8, 8, 8, 8, 10, 12]) if rng.random() < 0.97 else rng.choice([14, 16])
        length = min(32, c.prefixlen + step)
        addr = int(c.network_address) | rng.getrandbits(32 - c.prefixlen)
        out.add(ipaddress.ip_network((addr >> (32 - length) << (32 - length), length)))
    return sorted(out)


def nested(rng, tops, covers, count):
    """/8s (first octets tops), covers /16s spread under them, and count
    more-specifics beneath those: (the /8s and /16s, the more-specifics)."""
    top = [ipaddress.ip_network(f'{o}.0.0.0/8') for o in tops]
    mid = [ipaddress.ip_network((int(top[i % len(top)].network_address) | (i // len(top)) << 16, 16))
           for i in range(covers)]
    return top + mid, more_specifics(rng, mid, count)


def beside(net, rng):
    """The address just before or after net: a hole in the route that covers
    it, where a device's broader route would catch traffic wrongly."""
    last = (1 << net.max_prefixlen) - 1
    if rng.random() < 0.5 and int(net.network_address) > 0 or int(net.broadcast_address) == last:
        return net.network_address - 1 if int(net.network_address) > 0 else net.network_address
    return net.broadcast_address + 1


def rule_sampler(focus=()):
    """Addresses biased to where the rule breaks: inside the prefixes of
    focus (the ones just changed), inside routes (most are more-specifics),
    beside them (the holes of their covers), and anywhere."""
    def sample(dump, rng, count):
        nets = [n for f in (4, 6) for n in dump.nets[f] if not n.is_link_local]
        out = []
        for _ in range(count):
            r = rng.random()
            if r < 0.3 and focus:
                out.append(inside(rng.choice(focus), rng))
            elif r < 0.65:
                out.append(inside(rng.choice(nets), rng))
            elif r < 0.9:
                out.append(beside(rng.choice(nets), rng))
            else:
                out.append(ipaddress.IPv4Address(rng.randint(1 << 24, (224 << 24) - 1)))
        return out
    return sample


def rule_check(fol, phase, rng, count, allow_not_offloaded=True, focus=None):
    """audit in sync (it checks the rule on every device too), then count
    addresses, three quarters of main and a quarter of table 100, biased to
    focus (table -> prefixes): the route states of both tables."""
    focus = focus or {}
    attempts = fol.wait_in_sync(phase)
    log(f'  {phase}: audit in sync (attempt {attempts})')
    return {t: check_lookups(fol, f'{phase}, table {t or "main"}', rng, n, allow_not_offloaded,
                             table=t, sampler=rule_sampler(focus.get(t, [])))
            for t, n in ((None, count * 3 // 4), (100, count - count * 3 // 4))}


def rule_fixed_lines(rng):
    """The worked example of a table and its traps: a default route, a /8 and
    a /16 beneath it with a drop beneath that, a /16 only the CPU can send
    out of mgmt0, and a /16 with 40 more-specifics of every kind; table 100
    alike; a few IPv6 routes."""
    g = lambda p, k=2: gateway(4, p, k)
    lines = [f'route add default via {g(3)} dev swp3',
             f'route add 10.0.0.0/8 via {g(1)} dev swp1',
             f'route add 10.1.0.0/16 via {g(2)} dev swp2',
             'route add blackhole 10.1.2.0/24',
             f'route add 10.9.0.0/16 via {g(MGMT_NET)} dev {MGMT}',
             f'route add 10.2.0.0/16 via {g(4)} dev swp4',
             f'route add default via {gw6(1, 2)} dev swp1',
             f'route add 2001:db8:100::/48 via {gw6(2, 2)} dev swp2',
             'route add blackhole 2001:db8:100:5::/64',
             f'route add 2001:db8:100:6::/64 via {gw6(3, 2)} dev swp3',
             f'route add 2001:db8:100:7::/64 via {gw6(MGMT_NET, 2)} dev {MGMT}',
             f'route add default table 100 via {g(4, 3)} dev swp4',
             f'route add 10.0.0.0/8 table 100 via {g(2, 3)} dev swp2',
             'route add blackhole 10.1.2.0/24 table 100',
             f'route add 10.5.0.0/16 table 100 via {g(MGMT_NET, 3)} dev {MGMT}',
             f'route add 2001:db8:110::/48 table 100 via {gw6(4, 3)} dev swp4',
             'route add blackhole 2001:db8:110:5::/64 table 100']
    lines += [rule_route_line(n, rng) for n in more_specifics(rng, [ipaddress.ip_network('10.2.0.0/16')], 40)]
    return lines


# What the devices do with the example's addresses while they have room.
RULE_FIXED_ANSWERS = [
    ('10.1.2.1', None, '10.1.2.0/24 blackhole to-cpu:no-drop', 'hw: cpu 10.1.2.0/24'),
    ('10.9.1.1', None, f'10.9.0.0/16 via {gw4(MGMT_NET, 2)} dev {MGMT} to-cpu:not-a-port', 'hw: cpu 10.9.0.0/16'),
    ('10.1.3.1', None, f'10.1.0.0/16 via {gw4(2, 2)} dev swp2 offloaded', f'hw: 10.1.0.0/16 via {gw4(2, 2)} dev swp2'),
    ('10.200.0.1', None, f'10.0.0.0/8 via {gw4(1, 2)} dev swp1 offloaded', f'hw: 10.0.0.0/8 via {gw4(1, 2)} dev swp1'),
    ('2001:db8:100:5::1', None, '2001:db8:100:5::/64 blackhole to-cpu:no-drop', 'hw: cpu 2001:db8:100:5::/64'),
    ('10.1.2.1', 100, '10.1.2.0/24 blackhole to-cpu:no-drop', 'hw: cpu 10.1.2.0/24'),
    ('10.5.1.1', 100, f'10.5.0.0/16 via {gw4(MGMT_NET, 3)} dev {MGMT} to-cpu:not-a-port', 'hw: cpu 10.5.0.0/16'),
]


def check_fixed_answers(fol):
    got = fol.lookups([(a, t) for a, t, _, _ in RULE_FIXED_ANSWERS])
    wrong = [f'{a} (table {t or "main"}): {lines!r}, want {[line, hw]!r}'
             for (a, t, line, hw), lines in zip(RULE_FIXED_ANSWERS, got) if lines != [line, hw]]
    if wrong:
        raise Failure('the example table:\n  ' + '\n  '.join(wrong))
    log(f'  the example table: {len(RULE_FIXED_ANSWERS)} answers as the worked example has them')


def check_slots(fol, states, slots):
    """More routes than slots: each device uses nearly all of them, each
    followed table has its share, and some covering routes wait for room
    beneath them."""
    stats = fol.stats()
    devices = sorted(k[:-len('-slots')] for k in stats if re.fullmatch(r'dev\d+-slots', k))
    if not devices:
        raise Failure(f'stats: no devN-slots line: {sorted(stats)[:40]}')
    for d in devices:
        used, total = int(stats.get(f'{d}-slots-used', '0')), int(stats[f'{d}-slots'])
        if total != slots or used < 0.95 * total:
            raise Failure(f'{d}: {used} of {total} slots used (--offload-slots={slots}): want 95 % or more')
    held = {t: sum(r.offload == 'offloaded' or r.offload.startswith('to-cpu:') for r in rs) for t, rs in states.items()}
    covers = sum(covered_prefix(r.offload) is not None for rs in states.values() for r in rs)
    if any(n < slots // 4 for n in held.values()) or covers == 0:
        raise Failure(f'slots by table {held} of {slots} (equal shares), {covers} routes covering a hole')
    log(f'  slots: {", ".join(d + " " + stats[d + "-slots-used"] for d in devices)} of {slots} used; '
        f'held by table {held}; {covers} routes off for covering a hole')


def rule_churn(fol, rng, states, removable, covers, ops, work):
    """ops adds and removes of more-specifics, in batches of 1,000, each
    followed by the check.  Adds go beneath offloaded routes while a table
    has ones with room beneath (every add there outranks a held route for
    its slot), beneath the covers (table -> prefixes) once its devices'
    share holds only host routes."""
    present = {t: {r.prefix for r in rs} for t, rs in states.items()}
    done, batch, adds = 0, 0, {(t, w): 0 for t in (None, 100) for w in ('offloaded', 'covers')}
    while done < ops:
        lines, changed = [], {None: [], 100: []}
        # Never beneath the links' own networks (198.18/16): a route there
        # would take the gateways of other routes away from their ports.
        beneath = {t: [r.prefix for r in rs if r.offload == 'offloaded' and r.prefix.version == 4
                       and 8 <= r.prefix.prefixlen <= 31 and not r.prefix.overlaps(LINK_NETS)]
                   for t, rs in states.items()}
        size = min(1000, ops - done)
        while len(lines) < size:
            t = None if rng.random() < 0.75 else 100
            tail = f' table {t}' if t else ''
            if removable[t] and rng.random() < 0.5:
                i = rng.randrange(len(removable[t]))
                removable[t][i], removable[t][-1] = removable[t][-1], removable[t][i]
                n = removable[t].pop()
                lines.append(f'route del {n}{tail}')
                present[t].discard(n)
            else:
                # A few tries beneath the offloaded routes (their room may be
                # taken already), then beneath the covers: an add stays an add.
                where, n = 'offloaded', None
                for _ in range(20 if beneath[t] else 0):
                    n = more_specifics(rng, beneath[t], 1)[0]
                    if n not in present[t]:
                        break
                while n is None or n in present[t]:
                    where, n = 'covers', more_specifics(rng, covers[t], 1)[0]
                lines.append(rule_route_line(n, rng, t))
                present[t].add(n)
                removable[t].append(n)
                adds[t, where] += 1
            changed[t].append(n)
        done += len(lines)
        batch += 1
        ip_batch(lines, f'churn-{batch}', work)
        states = rule_check(fol, f'churn {done}', rng, max(100, int(1000 * min(1, fol.args.scale))), focus=changed)
    log(f'  churn: {done} changes in {batch} batches; adds beneath offloaded routes, beneath covers: '
        + ', '.join(f'{adds[t, "offloaded"]}, {adds[t, "covers"]} in table {t or "main"}' for t in (None, 100)))
    return states


def suite_rule(args):
    """The devices keep the rule while the kernel holds several times more
    routes than the slots the follower may use, through bulk loads, churn and
    a restart."""
    rng = random.Random(args.seed)
    s = args.scale
    work = args.work
    slots = max(300, int(2000 * s))
    count = max(400, int(5000 * min(s, 1)))
    setup_links()
    ip('link', 'add', MGMT, 'type', 'veth', 'peer', 'name', 'mgmt1')
    sh(['sysctl', '-qw', 'net.ipv6.conf.mgmt1.disable_ipv6=1'])
    ip('link', 'set', 'mgmt1', 'up')
    ip('addr', 'add', f'{gw4(MGMT_NET, 1)}/24', 'dev', MGMT)
    ip('-6', 'addr', 'add', f'{gw6(MGMT_NET, 1)}/64', 'dev', MGMT, 'nodad')
    ip('link', 'set', MGMT, 'up')
    ip_batch(rule_fixed_lines(rng), 'rule-fixed', work)
    extra = ['--tables=main,100', f'--offload-slots={slots}', '--offload-share=1,1']
    sock = os.path.join(work, 'ctl.sock')
    fol = Follower(args, sock, 'follower', extra=extra)
    try:
        rule_check(fol, 'the example table', rng, count // 5, allow_not_offloaded=False)
        check_fixed_answers(fol)

        # Several times more routes than slots, nested: 300 /16s under two
        # /8s with 20,000 more-specifics in main, 50 with 3,000 in table 100.
        covers4, more4 = nested(rng, [100, 101], max(30, int(300 * s)), int(20000 * s))
        covers100, more100 = nested(rng, [110], max(10, int(50 * s)), int(3000 * s))
        t = ip_batch([rule_route_line(n, rng) for n in covers4 + more4]
                     + [rule_route_line(n, rng, 100) for n in covers100 + more100], 'rule-nested', work)
        log(f'  nested: {len(covers4) + len(more4)} routes in main, {len(covers100) + len(more100)} '
            f'in table 100, {slots} slots per device; added in {t:.2f} s')
        states = rule_check(fol, 'nested', rng, count)
        check_slots(fol, states, slots)

        removable = {None: list(more4), 100: list(more100)}
        states = rule_churn(fol, rng, states, removable, {None: covers4, 100: covers100}, int(20000 * s), work)
        check_slots(fol, states, slots)

        status = fol.terminate()
        if status != 0:
            raise Failure(f'SIGTERM: exit {status}: {fol.stderr()}')
        fol = Follower(args, sock, 'follower-again', extra=extra)
        states = rule_check(fol, 'restarted', rng, count)
        check_slots(fol, states, slots)

        # Room again: without the nested routes every route fits.
        lines = [f'route del {n}' for n in covers4 + removable[None]]
        lines += [f'route del {n} table 100' for n in covers100 + removable[100]]
        ip_batch(lines, 'rule-room', work)
        rule_check(fol, 'nested routes gone', rng, count // 5, allow_not_offloaded=False)
        check_fixed_answers(fol)
        status = fol.terminate()
        if status != 0:
            raise Failure(f'SIGTERM: exit {status}: {fol.stderr()}')
    finally:
        stop_quietly(fol)
    log(f'  {CHECKED["addresses"]} addresses checked, {CHECKED["rule-breaks"]} broke the rule')
    return 0


# ---- BIRD as the routing daemon ------------------------------------------------------------

def bird_config(seed, work, n4, n6):
    rng = random.Random(seed)
    lines = [f'log "{work}/bird.log" all;', 'router id 198.18.1.1;',
             'protocol device { scan time 2; }',
             'protocol kernel kernel4 { ipv4 { export all; import none; }; }',
             'protocol kernel kernel6 { ipv6 { export all; import none; }; }',
             'protocol static static4 { ipv4;']
    for n in prefixes('bird', 4, n4):
        if rng.random() < 0.1:
            continue                      # this round leaves it out
        lines.append(f'  route {n} {bird_hops(4, rng)};')
    lines += ['}', 'protocol static static6 { ipv6;']
    for n in prefixes('bird', 6, n6):
        if rng.random() < 0.1:
            continue
        lines.append(f'  route {n} {bird_hops(6, rng)};')
    lines.append('}')
    return '\n'.join(lines) + '\n'


def bird_hops(family, rng):
    r = rng.random()
    if r < 0.03:
        return 'blackhole'
    if r < 0.28:
        chosen = rng.sample(PORTS, rng.randint(2, 3))
        return ' '.join(f'via {gateway(family, p, rng.randint(2, 9))}%swp{p} weight {rng.randint(1, 4)}'
                        if family == 6 else f'via {gateway(family, p, rng.randint(2, 9))} weight {rng.randint(1, 4)}'
                        for p in chosen)
    p = rng.choice(PORTS)
    g = gateway(family, p, rng.randint(2, 9))
    return f'via {g}'


def suite_bird(args):
    bird, birdc = shutil.which('bird'), shutil.which('birdc')
    if not bird or not birdc:
        log('SKIP: bird or birdc is not installed (Debian package bird2)')
        return 77
    rng = random.Random(args.seed)
    s = args.scale
    n4, n6 = max(100, int(2000 * s)), max(50, int(800 * s))
    work = args.work
    setup_links()
    conf = os.path.join(work, 'bird.conf')
    bsock = os.path.join(work, 'bird.ctl')
    with open(conf, 'w') as f:
        f.write(bird_config(1, work, n4, n6))
    fol = Follower(args, os.path.join(work, 'ctl.sock'), 'follower')
    bird_proc = None
    try:
        # In the foreground BIRD stays our own child: no pid file to race
        # with its daemonising fork, and it is ended by its own handle.
        bird_log = open(os.path.join(work, 'bird.log'), 'w')
        bird_proc = subprocess.Popen([bird, '-f', '-c', conf, '-s', bsock],
                                     stdout=bird_log, stderr=subprocess.STDOUT)
        bird_log.close()
        wait_socket(bird_proc, bsock, 'bird', 20 * args.slow,
                    lambda: open(os.path.join(work, 'bird.log')).read().strip())
        for round in range(4):
            if round:
                with open(conf, 'w') as f:
                    f.write(bird_config(round + 1, work, n4, n6))
                status, out, err = sh([birdc, '-s', bsock, 'configure'], check=False)
                if status != 0 or 'Reconfigured' not in out + err and 'Reconfiguration' not in out + err:
                    raise Failure(f'birdc configure: exit {status}: {out} {err}')
            want = count_bird_routes(conf)
            wait_kernel_routes(want, args)
            settle(fol, f'bird round {round + 1}', rng, 150)
        sh([birdc, '-s', bsock, 'down'], check=False)
        wait_kernel_routes((0, 0), args)
        settle(fol, 'bird stopped', rng, 60)
        status = fol.terminate()
        if status != 0:
            raise Failure(f'SIGTERM: exit {status}: {fol.stderr()}')
    finally:
        if bird_proc and bird_proc.poll() is None:
            bird_proc.terminate()
            try:
                bird_proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                bird_proc.kill()
                bird_proc.wait()
        stop_quietly(fol)
    return 0


def count_bird_routes(conf):
    v4 = v6 = 0
    section = None
    for line in open(conf):
        if line.startswith('protocol static static4'):
            section = 4
        elif line.startswith('protocol static static6'):
            section = 6
        elif line.strip().startswith('route '):
            if section == 4:
                v4 += 1
            else:
                v6 += 1
    return v4, v6


def wait_kernel_routes(want, args):
    """BIRD writes to the kernel at its own pace: wait until the kernel holds
    exactly the routes of its configuration (protocol bird)."""
    deadline = time.monotonic() + 60 * args.slow
    while True:
        got = tuple(len(json.loads(ip(f'-{f}', '-j', 'route', 'show', 'table', 'main', 'proto', 'bird')[1] or '[]'))
                    for f in (4, 6))
        if got == tuple(want):
            return
        if time.monotonic() > deadline:
            raise Failure(f'BIRD installed {got} routes, its configuration has {want}')
        time.sleep(0.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('suite', choices=['kernel', 'bird', 'rule'])
    ap.add_argument('--sim', required=True)
    ap.add_argument('--plugin', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--emu', default='')
    ap.add_argument('--scale', type=float, default=float(os.environ.get('FOLLOW_TEST_SCALE', '1')))
    ap.add_argument('--seed', type=int, default=int(os.environ.get('FOLLOW_TEST_SEED', '18')))
    args = ap.parse_args()
    args.slow = 4 if args.emu else 1   # timeouts stretch under an emulator
    log(f'follow_ns {args.suite}: seed {args.seed}, scale {args.scale}')
    try:
        rc = {'kernel': suite_kernel, 'bird': suite_bird, 'rule': suite_rule}[args.suite](args)
    except Failure as e:
        log(f'FAIL: {e}')
        return 1
    if rc:
        return rc
    log(f'follow_ns {args.suite}: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
