"""The shaped-link rows of the performance table: the download over a slow,
lossy link made by bench/linkemu.c between a network namespace of the
clients and the benchmark's own, where nginx serves. Used by table.py."""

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
RUN_LIMIT_S = 300  # one measured run at most


class Link:
    """The clients' namespace (held by a sleeping process) and the emulator
    between it and this one."""

    def __init__(self, linkemu, log, seed, cut_bytes):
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
            [linkemu, "-n", ns, "-r", str(RATE_KBIT), "-d", str(DELAY_MS), "-q", str(QUEUE_PACKETS),
             "-l", str(LOSS_PPM), "-s", str(seed), "-c", str(cut_bytes), "-t", "3600"],
            stdout=subprocess.PIPE, stderr=log)
        if self.emu.stdout.readline().strip() != b"ready":
            raise SystemExit("linkemu did not start")
        subprocess.run(self.enter + ["sh", "-c",
                                     f"ip link set lo up && ip addr add {CLIENT_IP} peer {SERVER_IP} "
                                     "dev lnk0 && ip link set lnk0 up"], check=True)
        subprocess.run(["sh", "-c", f"ip addr add {SERVER_IP} peer {CLIENT_IP} dev lnk1 && "
                                    "ip link set lnk1 up"], check=True)

    def reset(self, cut):
        """Starts the loss sequence again and arms the cut or not."""
        os.kill(self.emu.pid, signal.SIGUSR1 if cut else signal.SIGUSR2)
        time.sleep(0.1)

    def close(self):
        self.emu.terminate()
        self.emu.wait()
        self.holder.terminate()
        self.holder.wait()


def rows(a, spawn, work, curl_env, machine, put_archive, url, med_range):
    """Rows 4 and 5: the whole run against curl + sha256sum, without and with
    one cut at 50 %."""
    # The built-in hosts now lead over the link to this namespace's nginx.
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
    half = SIZE_MB << 19
    ca = os.path.join(work, "ca.pem")
    log = open(os.path.join(work, "linkemu.log"), "ab")

    results = {}
    for cut in (False, True):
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
                        if b"SHA-256" not in out or (cut and "正在重试 (1/3)".encode() not in out):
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
    link_text = f"{SIZE_MB} MiB, {RATE_KBIT // 1000} Mbit/s, {2 * DELAY_MS} ms, {LOSS_PPM / 1e4:g} %"
    out = []
    inst, peer = results[False]
    out.append((f"4. {link_text}: run vs curl && sha256sum", med_range(inst, secs),
                med_range(peer, secs), ratio(inst, peer)))
    inst, peer = results[True]
    out.append(("5. the same, cut once at 50 %: resuming run vs curl --retry (no resume) && sha256sum",
                med_range(inst, secs), med_range(peer, secs), ratio(inst, peer)))
    return out
