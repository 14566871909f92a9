#!/usr/bin/env python3
"""A team's day against one real server, through the real command line.

Several people, each with an app data folder and a workspace of their own, work side by side for
a while. Every round a person gets (some gets are killed), reverts every workspace changelist that
`changes` shows with a conflict ([NR]), appends lines to shared files, adds, edits and deletes
files and folders of their own (case-only renames among them), adds a file under a new folder
that others add to in the same round, and commits (some commits are killed). At the end every
person gets, reverts what conflicts and commits one last file, one after the other.

It prints: runs that took over 60 s (and those killed as hung at the bound), the server's
changelists against successful and killed commits, p50/p95 of commit and get, the workspaces that
could not commit after their get or revert, the appended lines found neither at the head nor
in a copy kept on their author's disk, what a fresh workspace's get of the head leaves listed as
changes, and the workspaces holding two names that differ only in letter case.

Not a test of the suite: run it by hand against a build, e.g.
    python3 bench/team_day.py --vesk build-ci/vesk --people 7 --minutes 10
"""

import argparse
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HUNG_SECONDS = 300  # a run still going after this is killed and counted as hung
SLOW_SECONDS = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Run:
    def __init__(self, args, status, out, seconds, killed, hung):
        self.args, self.status, self.out, self.seconds, self.killed, self.hung = args, status, out, seconds, killed, hung


class Team:
    def __init__(self, options):
        self.vesk = os.path.abspath(options.vesk)
        self.root = tempfile.mkdtemp(prefix="vesk-team-", dir=options.workdir)
        self.port = free_port()
        self.lock = threading.Lock()
        self.runs = []            # every Run
        self.lines = {}           # appended line -> author index
        self.successful_commits = 0
        self.killed_commits = 0
        self.refusals = {}        # first line of a failed commit -> count
        self.stuck = set()        # people whose commit failed right after a good get and revert
        self.streaks = {}         # person -> longest run of failed commits
        self.server = None

    # ---- processes --------------------------------------------------------------------------

    def start_server(self):
        folder = os.path.join(self.root, "server")
        os.makedirs(folder)
        self.server_log = open(os.path.join(self.root, "server.out"), "wb")
        self.server = subprocess.Popen([self.vesk, "server", "-path", folder, "-port", str(self.port)],
                                       stdout=self.server_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.time() + 600
        while time.time() < deadline:
            if self.server.poll() is not None:
                sys.exit("the server ended before it listened; see " + self.server_log.name)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.2)
        sys.exit("the server did not listen within 600 s")

    def stop_server(self):
        self.server.send_signal(signal.SIGTERM)
        status = self.server.wait(120)
        print(f"server stopped with status {status}")

    def run(self, person, args, answers=(), kill_after=None, kill_at=None):
        """One run of vesk by `person` in their workspace, on a pseudo-terminal. `answers` are
        (prompt, text) pairs typed once the prompt shows; the run is killed with SIGKILL after
        `kill_after` seconds or once its output shows `kill_at`."""
        env = dict(os.environ, HOME=person.home)
        master, slave = pty.openpty()
        start = time.time()
        p = subprocess.Popen([self.vesk] + args, cwd=person.workspace, env=env, stdin=slave, stdout=slave,
                             stderr=slave, start_new_session=True)
        os.close(slave)
        out = b""
        pending = list(answers)
        killed = hung = False
        while True:
            elapsed = time.time() - start
            if elapsed > HUNG_SECONDS and p.poll() is None:
                p.kill()
                hung = True
            if kill_after is not None and elapsed > kill_after and p.poll() is None and not killed:
                p.kill()
                killed = True
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                out += chunk
                text = out.decode("utf-8", "replace")
                while pending and pending[0][0] in text[text.rfind("\n", 0, len(text) - 1) + 1:]:
                    os.write(master, (pending.pop(0)[1] + "\n").encode())
                    out += b"\n"
                if kill_at is not None and kill_at in text and p.poll() is None and not killed:
                    p.kill()
                    killed = True
            elif p.poll() is not None:
                # drain what is left
                try:
                    while select.select([master], [], [], 0)[0]:
                        chunk = os.read(master, 65536)
                        if not chunk:
                            break
                        out += chunk
                except OSError:
                    pass
                break
        os.close(master)
        status = p.wait()
        r = Run(args, status, out.decode("utf-8", "replace").replace("\r\n", "\n"), time.time() - start, killed, hung)
        with self.lock:
            self.runs.append(r)
        return r

    # ---- set-up -----------------------------------------------------------------------------

    def make_people(self, count):
        self.people = []
        for i in range(count):
            p = Person(i, self.root)
            self.people.append(p)
        admin = self.people[0]
        host = f"127.0.0.1:{self.port}"
        prompts = [("Password (min 8 characters):", admin.password), ("Confirm Password:", admin.password)]
        r = self.run(admin, ["init", "-email", admin.email, "-host", host], prompts)
        if r.status != 0:
            sys.exit("init of the administrator failed:\n" + r.out)
        for p in self.people[1:]:
            r = self.run(admin, ["user-add", "-email", p.email])
            if r.status != 0:
                sys.exit("user-add failed:\n" + r.out)
            prompts = [("Password (min 8 characters):", p.password), ("Confirm Password:", p.password)]
            r = self.run(p, ["init", "-email", p.email, "-host", host], prompts)
            if r.status != 0:
                sys.exit(f"init of {p.email} failed:\n" + r.out)

    # ---- one person's day ---------------------------------------------------------------------

    def conflicted_changelists(self, person):
        """The workspace changelists that `changes -ws_cl N` shows with a file in conflict."""
        r = self.run(person, ["changes"])
        ids = []
        listing = False
        for line in r.out.splitlines():
            if line.startswith("All Changes:") or line.startswith("There's no changes"):
                listing = True
                continue
            m = re.match(r"\s+(\d+)(?: \(shelf id [^)]*\))?: .*\(\d+ changes\)\s*$", line)
            if listing and m:
                ids.append(int(m.group(1)))
        conflicted = []
        for cl in ids:
            details = self.run(person, ["changes", "-ws_cl", str(cl)])
            if "[NR]" in details.out:
                conflicted.append(cl)
        return conflicted

    def get_and_revert(self, person, rng, kill_some):
        kill_after = rng.uniform(0.05, 1.5) if kill_some and rng.random() < 0.1 else None
        g = self.run(person, ["get", "-cl", "latest"], kill_after=kill_after)
        with self.lock:
            person.gets.append(g)
        good = g.status == 0 and not g.killed
        for cl in self.conflicted_changelists(person):
            r = self.run(person, ["revert", "-ws_cl", str(cl)])
            good = good and r.status == 0
        return good

    def append_line(self, person, rng, round_index):
        name = f"shared/notes{rng.randrange(3)}.txt"
        path = os.path.join(person.workspace, name)
        line = f"{person.email} round {round_index} {rng.getrandbits(48):012x}"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a") as f:
            f.write(line + "\n")
        with self.lock:
            self.lines[line] = person.index

    def own_files(self, person, rng, round_index):
        base = os.path.join(person.workspace, f"p{person.index}")
        os.makedirs(base, exist_ok=True)
        files = []
        for folder, _, names in os.walk(base):
            files += [os.path.join(folder, n) for n in names if not n.startswith(".vesk")]
        action = rng.random()
        if action < 0.35 or not files:
            # A file is added to the folder as it is spelled on disk (it may have been renamed in
            # letter case): a person never makes a second spelling of their own folder.
            folder = on_disk(base, rng.choice(["Art", "art2", "Maps", "sub/Deep"]))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{round_index}.bin"), "wb") as f:
                f.write(os.urandom(rng.choice([100, 5000, 300000])))
        elif action < 0.6:
            with open(rng.choice(files), "ab") as f:
                f.write(os.urandom(64))
        elif action < 0.75:
            os.remove(rng.choice(files))
        elif action < 0.9:
            # a case-only rename of a file or of its folder
            victim = rng.choice(files)
            if rng.random() < 0.5:
                folder, name = os.path.split(victim)
                rename_if_free(victim, os.path.join(folder, name.swapcase()))
            else:
                folder = os.path.dirname(victim)
                if folder != base:
                    parent, name = os.path.split(folder)
                    rename_if_free(folder, os.path.join(parent, name.swapcase()))
        else:
            # a whole folder goes
            folders = [d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d))]
            if folders:
                shutil.rmtree(os.path.join(base, rng.choice(folders)))

    def commit(self, person, rng, round_index, kill_some, after_good_get):
        kill_at = None
        kill_after = None
        if kill_some and rng.random() < 0.12:
            if rng.random() < 0.5:
                kill_at = rng.choice(["Finished shelving", "Committed changelist"])
            else:
                kill_after = rng.uniform(0.05, 1.0)
        r = self.run(person, ["commit", "-ws_cl", "0", "-message", f"p{person.index} round {round_index}"],
                     kill_after=kill_after, kill_at=kill_at)
        with self.lock:
            person.commits.append(r)
            if r.killed:
                self.killed_commits += 1
            elif r.status == 0:
                self.successful_commits += 1
                person.streak = 0
            else:
                first = next((l for l in r.out.splitlines() if "ERROR" in l or "Cannot" in l or "failed" in l),
                             r.out.strip().splitlines()[-1] if r.out.strip() else "(no output)")
                first = re.sub(r"\d+", "N", first)[:160]
                self.refusals[first] = self.refusals.get(first, 0) + 1
                person.streak += 1
                self.streaks[person.index] = max(self.streaks.get(person.index, 0), person.streak)
                if after_good_get and "newer version" not in r.out and "Nothing to commit" not in r.out:
                    person.stuck_rounds += 1
        return r

    def day(self, person, seconds, seed):
        rng = random.Random(seed)
        deadline = time.time() + seconds
        round_index = 0
        while time.time() < deadline:
            round_index += 1
            good = self.get_and_revert(person, rng, kill_some=True)
            for _ in range(rng.randint(1, 2)):
                self.append_line(person, rng, round_index)
            self.own_files(person, rng, round_index)
            # a new folder several people add to in the same minute
            together = os.path.join(person.workspace, "together", f"m{int(time.time() // 60)}")
            os.makedirs(together, exist_ok=True)
            with open(os.path.join(together, f"p{person.index}_r{round_index}.txt"), "w") as f:
                f.write(f"{person.email} {round_index}\n")
            self.commit(person, rng, round_index, kill_some=True, after_good_get=good)
        person.rounds = round_index

    def last_round(self, person):
        """After the day: get, revert what conflicts, commit one last file. Returns whether the
        workspace could commit."""
        self.get_and_revert(person, random.Random(person.index), kill_some=False)
        with open(os.path.join(person.workspace, f"last_p{person.index}.txt"), "w") as f:
            f.write("the end\n")
        r = self.commit(person, random.Random(), 0, kill_some=False, after_good_get=True)
        if r.status != 0:
            print(f"  {person.email} could not commit at the end:\n    " + r.out.strip().replace("\n", "\n    "))
        return r.status == 0


class Person:
    def __init__(self, index, root):
        self.index = index
        self.email = f"p{index}@team.example"
        self.password = f"secret-{index}-pw"
        self.home = os.path.join(root, f"home{index}")
        self.workspace = os.path.join(root, f"ws{index}")
        os.makedirs(self.home)
        os.makedirs(self.workspace)
        self.gets, self.commits = [], []
        self.streak = 0
        self.stuck_rounds = 0
        self.rounds = 0


def on_disk(base, relative):
    """`base/relative` with each folder spelled as it already is on disk, ignoring letter case."""
    path = base
    for part in relative.split("/"):
        try:
            found = next((n for n in os.listdir(path) if n.lower() == part.lower()), part)
        except OSError:
            found = part
        path = os.path.join(path, found)
    return path


def rename_if_free(old, new):
    """A case-only rename, left undone when the new spelling is there already: a get brought it
    beside the old one (a letter-case twin, which the twins count at the end reports)."""
    if os.path.exists(new) and not os.path.samefile(old, new):
        return
    os.rename(old, new)


def case_twins(folder):
    """Names in one folder of the tree that differ only in letter case."""
    twins = []
    for parent, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if d != ".vesk" and d != ".vesk_server"]
        seen = {}
        for n in dirs + names:
            seen.setdefault(n.lower(), []).append(n)
        twins += [os.path.relpath(os.path.join(parent, "|".join(v)), folder) for v in seen.values() if len(v) > 1]
    return twins


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def files_text(folder):
    """Every file below a folder, as text (undecodable bytes replaced)."""
    for parent, _, names in os.walk(folder):
        if "/logs" in parent:
            continue
        for n in names:
            try:
                with open(os.path.join(parent, n), "rb") as f:
                    yield f.read().decode("utf-8", "replace")
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vesk", default="build-ci/vesk")
    parser.add_argument("--people", type=int, default=7)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--keep", action="store_true", help="keep the folders afterwards")
    options = parser.parse_args()

    team = Team(options)
    print(f"folders under {team.root}; server on port {team.port}")
    team.start_server()
    team.make_people(options.people)
    start = time.time()
    threads = [threading.Thread(target=team.day, args=(p, options.minutes * 60, options.seed * 1000 + p.index))
               for p in team.people]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    day_seconds = time.time() - start

    print("last round, one person after the other:")
    unable = [p.email for p in team.people if not team.last_round(p)]

    # The head as a fresh workspace gets it.
    fresh = Person(len(team.people), team.root)
    admin = team.people[0]
    team.run(admin, ["user-add", "-email", fresh.email])
    prompts = [("Password (min 8 characters):", fresh.password), ("Confirm Password:", fresh.password)]
    team.run(fresh, ["init", "-email", fresh.email, "-host", f"127.0.0.1:{team.port}"], prompts)
    head_get = team.run(fresh, ["get", "-cl", "latest"])
    head = "\n".join(files_text(os.path.join(fresh.workspace, "shared")))
    # Changelist numbers are printed with thousands separators ("1.069").
    cls = team.run(fresh, ["changes"])
    m = re.search(r"Current Changelist:\s*([\d.,]+)", cls.out)
    head_cl = int(re.sub(r"[.,]", "", m.group(1))) if m else 0
    fresh_changes = sum(int(n) for n in re.findall(r"^\s+\d+: .*\((\d+) changes\)", cls.out, re.M))

    lost, only_kept = [], 0
    texts = {p.index: "\n".join(files_text(p.workspace)) for p in team.people}
    for line, author in team.lines.items():
        if line in head:
            continue
        if line in texts[author]:
            only_kept += 1
        else:
            lost.append(line)

    team.stop_server()
    slow = [r for r in team.runs if r.seconds > SLOW_SECONDS]
    hung = [r for r in team.runs if r.hung]
    commit_times = [r.seconds for p in team.people for r in p.commits if not r.killed and r.status == 0]
    get_times = [r.seconds for p in team.people for r in p.gets if not r.killed and r.status == 0]
    rounds = sum(p.rounds for p in team.people)

    print()
    print(f"people {len(team.people)}, day {day_seconds / 60:.1f} min, rounds {rounds}, runs {len(team.runs)}")
    print(f"runs over {SLOW_SECONDS} s: {len(slow)}; hung (killed after {HUNG_SECONDS} s): {len(hung)}")
    for r in slow[:10]:
        print(f"  {r.seconds:.0f} s: vesk {' '.join(r.args)}")
    print(f"server changelists (head): {head_cl}; commits successful {team.successful_commits}, killed "
          f"{team.killed_commits} (a loop would show as more changelists than both)")
    print(f"commit p50 {percentile(commit_times, 0.5):.2f} s, p95 {percentile(commit_times, 0.95):.2f} s; "
          f"get p50 {percentile(get_times, 0.5):.2f} s, p95 {percentile(get_times, 0.95):.2f} s")
    print(f"refused commits by kind:")
    for text, count in sorted(team.refusals.items(), key=lambda kv: -kv[1])[:12]:
        print(f"  {count:5d}  {text}")
    print(f"longest run of refused commits per person: {dict(sorted(team.streaks.items()))}")
    stuck_during = {p.email: p.stuck_rounds for p in team.people if p.stuck_rounds}
    print(f"commits refused right after a good get and revert, by other causes than a newer version: {stuck_during}")
    print(f"workspaces unable to commit after their get and revert at the end: {len(unable)} {unable}")
    print(f"fresh workspace's get of the head: status {head_get.status}, changes listed after it: {fresh_changes}")
    twins = {p.email: case_twins(p.workspace) for p in team.people + [fresh]}
    twins = {k: v for k, v in twins.items() if v}
    print(f"workspaces holding names that differ only in letter case: {len(twins)}")
    for email, names in twins.items():
        print(f"  {email}: {', '.join(names[:5])}{' ...' if len(names) > 5 else ''}")
    print(f"appended lines: {len(team.lines)}; only in a kept copy on the author's disk: {only_kept}; "
          f"found neither at the head nor on the author's disk: {len(lost)}")
    for line in lost[:10]:
        print(f"  lost: {line}")
    if not options.keep:
        shutil.rmtree(team.root, ignore_errors=True)
    failed = hung or unable or lost or head_get.status != 0 or fresh_changes or twins
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
