"""The shaped-link rows of the performance table: the download over a slow,
lossy link made by bench/linkemu.c between a network namespace of the
clients and the benchmark's own, where nginx serves. Used by table.py."""

import hashlib
import os
import shutil
import signal
import subprocess
import time

CLIENT_IP = "10.77.0.1"
SERVER_IP = "10.77.0.2"
SIZE_MB = 30
RATE_KBIT = 20000  # each direction
DELAY_MS = 40  # each way: an 80 ms round trip
QUEUE_PACKETS = 128  # about one round trip's worth at the rate
LOSS_PPM = 5000  # 0.5 %, each direction
RUN_LIMIT_S = 300  # one measured run at most, rows 4 and 5
FULL_PACKET = 1500

# The links of the rows that compare the installer with one curl, parallel
# curl -r pieces and aria2c: (name, sender's congestion control, rate in
# kbit/s, round trip in ms, loss each way in ppm, connections the server
# allows a client at once, 0 for any number). The queue holds about one
# round trip at the rate (128 packets at least), as for rows 4 and 5. Where
# the server allows any number the peers open 16 connections, as many as
# aria2c allows; else as many as it allows.
LINKS = [
    ("cubic-20", "cubic", 20000, 80, 5000, 0),
    ("cubic-100-200", "cubic", 100000, 200, 10000, 0),
    ("cubic-50-300", "cubic", 50000, 300, 20000, 0),
    ("cubic-clean", "cubic", 100000, 30, 0, 0),
    ("bbr-20", "bbr", 20000, 80, 5000, 0),
    ("bbr-clean", "bbr", 100000, 30, 0, 0),
    ("cubic-20-limit2", "cubic", 20000, 80, 5000, 2),
]
PIECES = 16
# The sides of the link rows; SHAPED_SIDES may leave peers out (one curl on
# the long rows takes minutes).
SIDES = ("installer", "curl", "curl -r", "aria2c")
# One run of these rows at most: one connection on the 300 ms row takes over
# 11 minutes.
LINK_RUN_LIMIT_S = 1500


def queue_packets(rate_kbit, rtt_ms):
    return max(QUEUE_PACKETS, rate_kbit * 1000 * rtt_ms // 1000 // 8 // FULL_PACKET)


class Link:
    """The clients' namespace (held by a sleeping process) and the emulator
    between it and this one."""

    def __init__(self, linkemu, log, seed, cut_bytes, rate_kbit=RATE_KBIT, delay_ms=DELAY_MS,
                 queue=QUEUE_PACKETS, loss_ppm=LOSS_PPM, congestion="bbr"):
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "3600"])
        ns = f"/proc/{self.holder.pid}/ns/net"
        own = os.readlink("/proc/self/ns/net")
        for _ in range(250):
            try:
                if os.readlink(ns) != own:
                    break
            except OSError:
                pass
            time.sleep(0.02)
        else:
            raise SystemExit("the clients' namespace did not come up")
        self.enter = [shutil.which("nsenter"), f"--net={ns}"]
        self.emu = subprocess.Popen(
            [linkemu, "-n", ns, "-r", str(rate_kbit), "-d", str(delay_ms), "-q", str(queue),
             "-l", str(loss_ppm), "-s", str(seed), "-c", str(cut_bytes), "-t", "7200"],
            stdout=subprocess.PIPE, stderr=log)
        if self.emu.stdout.readline().strip() != b"ready":
            raise SystemExit("linkemu did not start")
        subprocess.run(self.enter + ["sh", "-c",
                                     f"ip link set lo up && ip addr add {CLIENT_IP} peer {SERVER_IP} "
                                     "dev lnk0 && ip link set lnk0 up"], check=True)
        subprocess.run(["sh", "-c", f"ip addr add {SERVER_IP} peer {CLIENT_IP} dev lnk1 && "
                                    "ip link set lnk1 up"], check=True)
        # The sender is nginx, in this namespace: its congestion control is
        # set on the route to the clients, since a namespace may only make
        # some of the kernel's algorithms its default. Both ends get it.
        subprocess.run(["ip", "route", "replace", CLIENT_IP, "dev", "lnk1", "src", SERVER_IP,
                        "congctl", congestion], check=True)
        subprocess.run(self.enter + ["ip", "route", "replace", SERVER_IP, "dev", "lnk0", "src",
                                     CLIENT_IP, "congctl", congestion], check=True)

    def reset(self, cut):
        """Starts the loss sequence again and arms the cut or not."""
        os.kill(self.emu.pid, signal.SIGUSR1 if cut else signal.SIGUSR2)
        time.sleep(0.1)

    def close(self):
        self.emu.terminate()
        self.emu.wait()
        self.holder.terminate()
        self.holder.wait()


def prepare(work, put_archive):
    """Leads the built-in hosts over the link to this namespace's nginx and
    puts a random archive of SIZE_MB in place."""
    hosts_file = os.path.join(work, "hosts")
    with open(hosts_file) as f:
        names = f.read().split()[2:]
    with open(hosts_file, "w") as f:
        f.write(f"127.0.0.1 localhost\n{SERVER_IP} {' '.join(names)}\n")

    data = os.path.join(work, "shaped.bin")
    with open(data, "wb") as f:
        for _ in range(SIZE_MB):
            f.write(os.urandom(1 << 20))
    put_archive(work, data)


def rows(a, spawn, work, curl_env, machine, url, med_range):
    """Rows 4 and 5 (a bbr sender): the whole run against curl + sha256sum,
    without and with one cut at 50 %; those of a.shaped_links ("4", "5")."""
    half = SIZE_MB << 19
    ca = os.path.join(work, "ca.pem")
    log = open(os.path.join(work, "linkemu.log"), "ab")

    results = {}
    cuts = [cut for cut, row in ((False, "4"), (True, "5")) if row in a.shaped_links]
    for cut in cuts:
        inst, peer = [], []
        for i in range(a.shaped_pairs):
            link = Link(a.linkemu, log, seed=i + 1, cut_bytes=half)
            try:
                for side in (("installer", "curl") if i % 2 == 0 else ("curl", "installer")):
                    link.reset(cut)
                    if side == "installer":
                        env = machine(work, f"shaped-{int(cut)}-{i}")
                        w, _, _, _, out = spawn.run([a.installer], env=env, stdin=b"\n",
                                                    timeout=RUN_LIMIT_S, prefix=link.enter)
                        # A download that goes on over parts may never carry
                        # half the file on one connection: the cut then
                        # spares it.
                        if b"SHA-256" not in out:
                            raise SystemExit("the installer's shaped run went wrong:\n" +
                                             out.decode(errors="replace"))
                        inst.append(w)
                    else:
                        dest = os.path.join(work, f"shaped-curl-{int(cut)}-{i}.out")
                        # Without -C -: a retry fetches the whole file again.
                        retry = "--retry 3 --retry-all-errors" if cut else ""
                        w, _, _, rc, out = spawn.run(
                            ["/bin/sh", "-c",
                             f'curl -sS {retry} --cacert "$1" -o "$2" "$3" && sha256sum "$2"',
                             "sh", ca, dest, url], env=curl_env, timeout=RUN_LIMIT_S,
                            prefix=link.enter)
                        if rc != 0:
                            raise SystemExit(f"curl over the shaped link failed ({rc})")
                        os.remove(dest)
                        peer.append(w)
            finally:
                link.close()
        results[cut] = (inst, peer)

    secs = lambda v: f"{v:.1f} s"
    ratio = lambda inst, peer: "ratio " + med_range([x / y for x, y in zip(inst, peer)],
                                                    lambda v: f"{v:.2f}")
    link_text = (f"{SIZE_MB} MiB, bbr, {RATE_KBIT // 1000} Mbit/s, {2 * DELAY_MS} ms, "
                 f"{LOSS_PPM / 1e4:g} %")
    out = []
    if False in results:
        inst, peer = results[False]
        out.append((f"4. {link_text}: run vs curl && sha256sum", med_range(inst, secs),
                    med_range(peer, secs), ratio(inst, peer)))
    if True in results:
        inst, peer = results[True]
        out.append(("5. the same, cut once at 50 %: resuming run vs curl --retry (no resume) && "
                    "sha256sum", med_range(inst, secs), med_range(peer, secs), ratio(inst, peer)))
    return out


def limit_connections(work, limit):
    """Lets nginx answer a client more than `limit` connections at once
    with 503 (its limit_conn), or any number with 0."""
    state = os.path.join(work, "nginx")
    with open(os.path.join(state, "limits.conf"), "w") as f:
        if limit:
            f.write(f"limit_conn perclient {limit};\n")
    subprocess.run(["nginx", "-c", os.path.join(state, "nginx.conf"), "-p", state, "-s", "reload"],
                   check=True, stderr=subprocess.DEVNULL)
    # The old workers finish; the new ones take the next connections.
    time.sleep(1)


def link_rows(a, spawn, work, curl_env, machine, url, med_range, first_row):
    """For each link of a.shaped_links (names of LINKS): the installer's
    whole run against curl + sha256sum, parallel curl -r pieces + sha256sum
    over them, and aria2c + sha256sum (those of a.shaped_sides), the sides
    interleaved, each pair on a link of its own seed. The archive of rows 4
    and 5 must be in place."""
    ca = os.path.join(work, "ca.pem")
    log = open(os.path.join(work, "linkemu.log"), "ab")
    size = SIZE_MB << 20
    # Every side must have brought the archive itself: the installer names
    # the digest it computed when it refuses the random archive.
    with open(os.path.join(work, "shaped.bin"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest().encode()

    def commands(n):
        pieces = [(k * size // n, (k + 1) * size // n - 1) for k in range(n)]
        fetch = " & ".join(f'curl -sS --cacert "$1" -r {lo}-{hi} -o "$2.{k}" "$3"'
                           for k, (lo, hi) in enumerate(pieces))
        parts = " ".join(f'"$2.{k}"' for k in range(n))
        return {
            "curl": 'curl -sS --cacert "$1" -o "$2" "$3" && sha256sum "$2"',
            # Each piece into a file of its own; the digest reads them in order.
            "curl -r": f'{fetch} & wait && cat {parts} | sha256sum && rm -f {parts}',
            "aria2c": (f'aria2c -q -x{n} -s{n} -k1M --async-dns=false --ca-certificate="$1" '
                       '-d "$(dirname "$2")" -o "$(basename "$2")" "$3" && sha256sum "$2"'),
        }

    out = []
    for index, (name, congestion, rate, rtt, loss, limit) in enumerate(LINKS):
        if name not in a.shaped_links:
            continue
        row = first_row + index
        n = limit or PIECES
        cmds = commands(n)
        sides = [s for s in SIDES if s in a.shaped_sides]
        wall = {s: [] for s in sides}
        rss = []
        limit_connections(work, limit)
        for i in range(a.shaped_pairs):
            link = Link(a.linkemu, log, seed=i + 1, cut_bytes=0, rate_kbit=rate,
                        delay_ms=rtt // 2, queue=queue_packets(rate, rtt), loss_ppm=loss,
                        congestion=congestion)
            try:
                k = i % len(sides)
                for side in sides[k:] + sides[:k]:
                    link.reset(False)
                    if side == "installer":
                        env = machine(work, f"link-{name}-{i}")
                        w, _, r, _, o = spawn.run([a.installer], env=env, stdin=b"\n",
                                                  timeout=LINK_RUN_LIMIT_S, prefix=link.enter)
                        if b"SHA-256" not in o or digest not in o:
                            raise SystemExit(f"the installer's run on {name} went wrong:\n" +
                                             o.decode(errors="replace"))
                        rss.append(r)
                        shutil.rmtree(os.path.join(work, f"link-{name}-{i}"))
                    else:
                        d = os.path.join(work, f"link-{name}-{i}-{side.replace(' ', '')}")
                        os.makedirs(d)
                        dest = os.path.join(d, "node.tar.xz")
                        w, _, _, rc, o = spawn.run(["/bin/sh", "-c", cmds[side], "sh", ca, dest,
                                                    url], env=curl_env,
                                                   timeout=LINK_RUN_LIMIT_S, prefix=link.enter)
                        words = o.split()
                        if rc != 0 or not words or words[0] != digest:
                            raise SystemExit(f"{side} on {name} failed ({rc})")
                        shutil.rmtree(d)
                    wall[side].append(w)
            finally:
                link.close()
        limit_connections(work, 0)
        secs = lambda v: f"{v:.1f} s"
        peer = lambda side: med_range(wall[side], secs) if side in wall else "-"
        ratio = lambda side: ("ratio " + med_range(
            [x / y for x, y in zip(wall["installer"], wall[side])], lambda v: f"{v:.2f}")
            if side in wall else "")
        allowed = f", {limit} connections per client" if limit else ""
        text = (f"{row}. {SIZE_MB} MiB, {congestion}, {rate // 1000} Mbit/s, {rtt} ms, "
                f"{loss / 1e4:g} %{allowed}: run vs curl && sha256sum")
        out.append((text, med_range(wall["installer"], secs), peer("curl"), ratio("curl")))
        out.append((f"   vs {n} parallel curl -r && sha256sum", "", peer("curl -r"),
                    ratio("curl -r")))
        out.append((f"   vs aria2c -x{n} -s{n} -k1M && sha256sum", "", peer("aria2c"),
                    ratio("aria2c")))
        out.append(("   the installer's peak RSS", med_range(rss, lambda v: f"{v / 1024:.1f} MiB"),
                    "", f"{a.shaped_pairs} pair" + ("s" if a.shaped_pairs != 1 else "")))
    return out
