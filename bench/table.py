"""Measures the rows of the performance table; run by bench/run inside its
private namespace, with nginx already serving the built-in hosts."""

import argparse
import functools
import os
import re
import shutil
import statistics
import subprocess
import tarfile
import io
import time

import shaped

class Product:
    """What the installer fetches and finds in a bundle, as bench/run reads it
    from the program's own source of them, src/product.env."""

    def __init__(self, a):
        self.archive = a.node_archive
        self.top = a.node_archive.removesuffix(".tar.xz")
        self.tarball = a.tarball
        self.node_version = a.node_version
        # The archive's address on the official site, and the paths under
        # which nginx serves it for both download sources.
        tail = f"/v{a.node_version}/{a.node_archive}"
        self.url = a.node_dist + tail
        self.paths = [re.sub(r"^https://[^/]+/", "", root) + tail
                      for root in (a.node_dist, a.node_dist_cn)]


def run(argv, env=None, stdin=b"", cwd=None):
    """Runs argv; returns (wall seconds, exit status, stdout)."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out, _ = p.communicate(stdin)
    wall = time.perf_counter() - start
    return wall, p.returncode, out


class Spawner:
    """Runs programs through bench/spawn.c, a small C process that forks
    them: ru_maxrss of a child keeps what its parent held before exec, so a
    child of this Python process would start at Python's size."""

    def __init__(self, exe, work):
        self.exe = exe
        self.work = work

    def run(self, argv, env=None, stdin=b"", timeout=0, prefix=()):
        """Runs argv (the spawner itself run by `prefix`, such as nsenter);
        returns (wall s, CPU s, peak RSS KiB, exit status, stdout)."""
        inp = os.path.join(self.work, "spawn.in")
        out = os.path.join(self.work, "spawn.out")
        with open(inp, "wb") as f:
            f.write(stdin)
        cmd = list(prefix) + [self.exe, "-i", inp, "-o", out]
        if timeout:
            cmd += ["-t", str(timeout)]
        p = subprocess.run(cmd + argv, env=env, stderr=subprocess.PIPE, check=True)
        wall, user, sys, rss, code = p.stderr.decode().split()[-5:]
        with open(out, "rb") as f:
            stdout = f.read()
        return float(wall), float(user) + float(sys), int(rss), int(code), stdout


def instructions(argv, work, env=None, stdin=b""):
    out = os.path.join(work, "callgrind.out")
    subprocess.run([shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                   env=env, input=stdin, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(out) as f:
        for line in f:
            m = re.match(r"^(?:summary|totals):\s+(\d+)", line)
            if m:
                return int(m.group(1))
    return -1


def med_range(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}–{fmt(max(values))})"


def put_archive(paths, work, data_path):
    for rel in paths:
        dest = os.path.join(work, "www", rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if os.path.lexists(dest):
            os.remove(dest)
        os.symlink(data_path, dest)


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def machine(work, name):
    """A PATH of fake git, npm and corvale plus the real df, free, tar and xz,
    with no node on it: only the installer's own process is measured."""
    tools = os.path.join(work, name, "bin")
    os.makedirs(tools)
    for real in ("df", "free", "tar", "xz"):
        os.symlink(shutil.which(real), os.path.join(tools, real))
    script(os.path.join(tools, "git"), "echo 'git version 2.39.5'\n")
    script(os.path.join(tools, "npm"), "exit 0\n")
    script(os.path.join(tools, "corvale"), "exit 0\n")
    home = os.path.join(work, name, "home")
    tmp = os.path.join(work, name, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    return {"PATH": tools, "HOME": home, "TMPDIR": tmp, "LANG": "C.UTF-8",
            "SSL_CERT_FILE": os.path.join(work, "ca.pem")}


def offline_bundle(work, installer, product):
    """A copy of the installer with an offline bundle beside it."""
    d = os.path.join(work, "offline")
    os.makedirs(os.path.join(d, "assets"))
    exe = os.path.join(d, "tavrin-installer")
    shutil.copy(installer, exe)
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:xz") as tar:
        # The unpacked node must answer its version, or the run stops there.
        for tool, body in (("node", f"#!/bin/sh\necho v{product.node_version}\n".encode()),
                           ("npm", b"#!/bin/sh\nexit 0\n")):
            info = tarfile.TarInfo(f"{product.top}/bin/{tool}")
            info.size = len(body)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(body))
    with open(os.path.join(d, "assets", product.archive), "wb") as f:
        f.write(buf.getvalue())
    with open(os.path.join(d, "assets", product.tarball), "wb") as f:
        f.write(b"package")
    return exe


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--installer", required=True)
    ap.add_argument("--dev", required=True)
    ap.add_argument("--static", default="")
    ap.add_argument("--size-mb", type=int, default=200)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--spawn", required=True)
    ap.add_argument("--linkemu", required=True)
    ap.add_argument("--shaped-pairs", type=int, default=3)
    ap.add_argument("--shaped-rows", default="4,5," + ",".join(l[0] for l in shaped.LINKS))
    ap.add_argument("--only-shaped", action="store_true")
    ap.add_argument("--shaped-sides", default=",".join(shaped.SIDES))
    ap.add_argument("--node-version", required=True)
    ap.add_argument("--node-archive", required=True)
    ap.add_argument("--tarball", required=True)
    ap.add_argument("--node-dist", required=True)
    ap.add_argument("--node-dist-cn", required=True)
    a = ap.parse_args()
    a.shaped_links = a.shaped_rows.split(",")
    a.shaped_sides = ["installer"] + a.shaped_sides.split(",")
    work = a.work
    product = Product(a)
    put = functools.partial(put_archive, product.paths)

    if not a.only_shaped:
        big = os.path.join(work, "big.bin")
        with open(big, "wb") as f:
            for _ in range(a.size_mb):
                f.write(os.urandom(1 << 20))
        put(work, big)

    spawn = Spawner(a.spawn, work)
    ca = os.path.join(work, "ca.pem")
    curl = shutil.which("curl")
    rows = []
    curl_env = dict(os.environ)
    for k in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
        curl_env.pop(k, None)
    # Rows 1 to 3 are left out with --only-shaped.
    if not a.only_shaped:
        # Row 1: the whole run that downloads and verifies, against curl alone
        # and against curl followed by sha256sum (download and verify by hand).
        # Every side writes a file of its own that did not exist before: curl
        # overwriting one file run after run would pay for freeing its old pages.
        sides = ("installer", "curl", "curl+sha256sum")
        wall = {s: [] for s in sides}
        cpu = {s: [] for s in sides}
        rss = {s: [] for s in sides}
        updates = []
        for i in range(a.pairs):
            env = machine(work, f"dl{i}")
            # Node.js missing: yes to installing it. The random archive then
            # fails the digest check, after the whole download has been hashed.
            for side in sides[i % 3:] + sides[:i % 3]:
                dest = os.path.join(work, f"curl-{i}.out")
                if side == "installer":
                    w, c, r, _, out = spawn.run([a.installer], env=env, stdin=b"\n")
                    if b"SHA-256" not in out:
                        raise SystemExit("the installer did not reach the digest check:\n" +
                                         out.decode(errors="replace"))
                    updates.append(out.count(b"\r"))
                elif side == "curl":
                    w, c, r, rc, _ = spawn.run([curl, "-sS", "--cacert", ca, "-o", dest, product.url],
                                               env=curl_env)
                    if rc != 0:
                        raise SystemExit("curl failed")
                else:
                    w, c, r, rc, out = spawn.run(
                        ["/bin/sh", "-c", 'curl -sS --cacert "$1" -o "$2" "$3" && sha256sum "$2"',
                         "sh", ca, dest, product.url], env=curl_env)
                    if rc != 0 or len(out.split()[0]) != 64:
                        raise SystemExit("curl + sha256sum failed")
                wall[side].append(w)
                cpu[side].append(c)
                rss[side].append(r)
                if os.path.exists(dest):
                    os.remove(dest)
            shutil.rmtree(os.path.join(work, f"dl{i}"))
        secs = lambda v: f"{v:.2f} s"
        mib = lambda v: f"{v / 1024:.1f} MiB"
        ratio = lambda peer: "ratio " + med_range(
            [x / y for x, y in zip(wall["installer"], wall[peer])], lambda v: f"{v:.2f}")
        rows.append((f"1. Download {a.size_mb} MiB, whole run vs curl",
                     med_range(wall["installer"], secs), med_range(wall["curl"], secs), ratio("curl")))
        rows.append(("   vs curl -o file && sha256sum file", "",
                     med_range(wall["curl+sha256sum"], secs), ratio("curl+sha256sum")))
        rows.append(("   CPU (user + system) vs curl", med_range(cpu["installer"], secs),
                     med_range(cpu["curl"], secs), ""))
        rows.append(("   CPU vs curl && sha256sum", "", med_range(cpu["curl+sha256sum"], secs), ""))
        rows.append(("   peak RSS vs curl", med_range(rss["installer"], mib),
                     med_range(rss["curl"], mib), ""))
        rows.append(("   progress updates", f"{max(updates)} (max)", "-", "≤ 101"))

        # Row 2: --version against /bin/true.
        progs = [("dev build", a.dev)]
        if a.static:
            progs.append(("static", a.static))
        walls = {name: [] for name, _ in progs}
        walls["true"] = []
        for i in range(30):
            for name, exe in progs + [("true", "/bin/true")]:
                w, _, _ = run([exe, "--version"])
                walls[name].append(w * 1000)
        ms = lambda v: f"{v:.2f} ms"
        true_ins = instructions(["/bin/true", "--version"], work)
        for name, exe in progs:
            ins = instructions([exe, "--version"], work)
            rows.append((f"2. --version, {name} vs /bin/true", med_range(walls[name], ms),
                         med_range(walls["true"], ms), f"{ins / 1e6:.2f} M vs {true_ins / 1e6:.2f} M instr."))

        # Row 3: the installer's own instructions for whole runs.
        answers = b"\n" + b"\n" + b"sk-bench\n" + b"\n" + b"\n" * 4
        exe = offline_bundle(work, a.installer, product)
        env = machine(work, "offline-run")
        closed = "http://127.0.0.1:9"
        env.update({"HTTPS_PROXY": closed, "HTTP_PROXY": closed})
        _, rc, _ = run([exe], env=env, stdin=answers)
        env = machine(work, "offline-run2")
        env.update({"HTTPS_PROXY": closed, "HTTP_PROXY": closed})
        ins = instructions([exe], work, env=env, stdin=answers)
        rows.append(("3. offline-bundle run, own instructions", f"{ins / 1e6:.1f} M", "-",
                     f"exit {rc}, probes refused"))

        small = os.path.join(work, "small.bin")
        with open(small, "wb") as f:
            f.write(os.urandom(1 << 20))
        put(work, small)
        env = machine(work, "net-run")
        ins = instructions([a.installer], work, env=env, stdin=b"\n")
        rows.append(("   probes + 1 MiB download over HTTPS", f"{ins / 1e6:.1f} M", "-",
                     "ends at the digest check"))

    if a.shaped_pairs > 0:
        shaped.prepare(work, put)
        rows += shaped.rows(a, spawn, work, curl_env, machine, product.url, med_range)
        rows += shaped.link_rows(a, spawn, work, curl_env, machine, product.url, med_range, 6)

    widths = [max(len(r[i]) for r in rows + [("", "installer", "peer", "")]) for i in range(4)]
    header = ("", "installer", "curl / true", "")
    for r in [header] + rows:
        print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())


if __name__ == "__main__":
    main()
