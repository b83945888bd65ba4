"""The Windows programs under wine in node folders shared with Linux: a
name swapped by a Linux process while runs start, a Linux run and a
Windows run at once in one folder, an input linked to a pseudo-file, and
the mode of a new output.

  wine_folder_test.py WINE_RUN WINDOWS_PROGRAMS LINUX_PROGRAMS EXAMPLES_DIR
"""

import collections
import os
import pathlib
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time

RUN_TIMEOUT = 60
FORCED = {"RATEHI": b"38400 BAUD,N,8,1\r\n", "RATELO": b"9600 BAUD,N,8,1\r\n"}


def rewritten(node, program):
    lines = node.splitlines(keepends=True)
    lines[4] = FORCED[program]
    return b"".join(lines)


def flip(name, outside, report):
    """Swaps name, for ever, between a lone file and a second name of the
    file outside, half a second at a time, with half a second's rest
    between, in which runs may end 0. Each lone file is kept open, so that
    what a run wrote to it can still be read once it is replaced; on
    SIGTERM the contents of those that were written go to report, one file
    each, and the flipper ends."""
    lone = name.with_name("lone")
    link = name.with_name("link")
    recent = collections.deque()
    written = []

    def settle(fd):
        if os.fstat(fd).st_size > 0:
            written.append(fd)
        else:
            os.close(fd)

    def report_and_end(*_):
        for fd in list(recent) + written:
            if os.fstat(fd).st_size > 0:
                (report / str(fd)).write_bytes(os.pread(fd, 1 << 20, 0))
        os._exit(0)

    signal.signal(signal.SIGTERM, report_and_end)
    rest = time.monotonic() + 0.5
    while True:
        # A run may still write to a file it holds some time after the file
        # lost its name: whether it was written is asked later.
        recent.append(os.open(lone, os.O_RDWR | os.O_CREAT | os.O_TRUNC))
        if len(recent) > 256:
            settle(recent.popleft())
        os.replace(lone, name)
        if time.monotonic() > rest:
            time.sleep(0.5)
            rest = time.monotonic() + 0.5
        try:
            os.link(outside, link)
        except FileExistsError:
            pass
        os.replace(link, name)


def told(said):
    """The status that a run's line on standard error stands for, or None
    when there is no such line. The line names the run's folder after the
    program's name."""
    line = re.search(rb"^RATEHI: (?:[A-Z]:\\[^\r\n]*?: )?"
                     rb"(dorinfo2\.def written|not written: )", said, re.M)
    if line is None:
        return None
    return 0 if line[1] == b"dorinfo2.def written" else 255


def name_flipped_during_runs(wine, windows, node, work):
    """The file outside is never written, a run ends 0 or 255, one that
    ends 0 wrote its whole output, and whatever runs wrote to the folder's
    files is a clean start of it."""
    outside = work / "elsewhere" / "boot.ini"
    outside.parent.mkdir()
    secret = b"[boot loader]\r\ntimeout=30\r\n"
    outside.write_bytes(secret)
    folder = work / "race"
    folder.mkdir()
    (folder / "dorinfo1.def").write_bytes(node)
    report = work / "written"
    report.mkdir()
    name = folder / "dorinfo2.def"
    flipper = os.fork()
    if flipper == 0:
        try:
            flip(name, outside, report)
        finally:
            os._exit(0)
    deadline = time.monotonic() + 30
    while not name.exists() and time.monotonic() < deadline:
        time.sleep(0.001)  # every run finds a file of the flipper's
    expected = rewritten(node, "RATEHI")
    runs = 0
    statuses = collections.Counter()
    problems = []
    try:
        while runs < 150 and time.monotonic() < deadline:
            run = subprocess.run([wine, windows / "RATEHI.exe", "-v"],
                                 cwd=folder, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
            status = run.returncode
            said = told(run.stderr)
            runs += 1
            if status not in (0, 255) and said is not None:
                # Wine itself may fail as it shuts a finished program down
                # (its loader's assertion, 127); the program's own line
                # still tells how the run ended.
                print(f"note: wine's status {status} after a run that said "
                      f"{said}: {run.stderr!r}")
                status = said
            elif status == 1 and said is None and not run.stderr:
                # Wine's own status when it ends a program, without a
                # word, before the program could say how its run ended:
                # seen about once in 3,000 runs of the 64-bit programs, in
                # folders that nobody touches as well, whatever the build.
                # Such a run did not end 0, and counts as none.
                print("note: wine ended a run with status 1 and no word")
                continue
            elif said != status:
                problems.append(f"a run ended {status} but said {said}: "
                                f"{run.stderr!r}")
            statuses[status] += 1
            # Unless the flipper has moved on, to a fresh file of its own or
            # to the file outside, the name still leads to the output.
            if status == 0 and name.read_bytes() not in (expected, b"",
                                                         secret):
                problems.append("a run ended 0 with a wrong output")
    finally:
        os.kill(flipper, signal.SIGTERM)
        os.waitpid(flipper, 0)
    print(f"flipped: {runs} runs, statuses {dict(statuses)}, "
          f"{len(list(report.iterdir()))} of the folder's files written")
    problems += [f"status {status} in {count} runs"
                 for status, count in statuses.items()
                 if status not in (0, 255)]
    if outside.read_bytes() != secret:
        problems.append(f"the file elsewhere was changed within {runs} runs")
    for path in report.iterdir():
        content = path.read_bytes()
        if not expected.startswith(content):
            problems.append(f"a folder's file holds {len(content)} bytes "
                            "that are no start of the output")
    if statuses[0] > 0 and not any(path.read_bytes() == expected
                                   for path in report.iterdir()):
        problems.append(f"{statuses[0]} runs ended 0, but no whole output "
                        "was written")
    return problems


def linux_and_wine_at_once(wine, windows, linux, node, work):
    """Each waits for the other, then writes its own whole result."""
    copies = 100_000
    big = node * copies
    outputs = {rewritten(node, p) * copies: p for p in FORCED}
    problems = []
    for round_ in range(4):
        folder = work / f"both{round_}"
        folder.mkdir()
        (folder / "dorinfo1.def").write_bytes(big)
        output = folder / "dorinfo2.def"
        wine_first = round_ % 2 == 0
        first = ([wine, windows / "RATEHI.exe"] if wine_first
                 else [linux / "RATEHI"])
        second = ([linux / "RATELO"] if wine_first
                  else [wine, windows / "RATELO.exe"])
        started = subprocess.Popen(first, cwd=folder,
                                   stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + RUN_TIMEOUT
        while ((not output.exists() or output.stat().st_size == 0)
               and started.poll() is None and time.monotonic() < deadline):
            time.sleep(0.001)
        if started.poll() is not None:
            problems.append(f"round {round_}: the first run ended too soon")
        status = subprocess.run(second, cwd=folder, stdin=subprocess.DEVNULL,
                                timeout=RUN_TIMEOUT).returncode
        first_status = started.wait(timeout=RUN_TIMEOUT)
        if (first_status, status) != (0, 0):
            problems.append(f"round {round_}: statuses {first_status}, "
                            f"{status}")
        if output.read_bytes() not in outputs:
            problems.append(f"round {round_}: a mixed output of "
                            f"{output.stat().st_size} bytes")
    return problems


def pseudo_file_input(wine, windows, linux, node, work):
    """dorinfo1.def a link, made on Linux, to a pseudo-file that states no
    length and reads on for 2^38 bytes: the run ends at its first read,
    its output empty. The file size limit only keeps a faulty build from
    filling the disk."""
    folder = work / "pseudo"
    folder.mkdir()
    (folder / "dorinfo1.def").symlink_to("/proc/self/pagemap")
    (folder / "dorinfo2.def").write_bytes(b"OLD CALLER\r\n")
    limit = 1024 * 1024
    status = subprocess.run(
        [wine, windows / "RATEHI.exe"], cwd=folder, stdin=subprocess.DEVNULL,
        timeout=RUN_TIMEOUT,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                              (limit, limit))).returncode
    size = (folder / "dorinfo2.def").stat().st_size
    if (status, size) != (255, 0):
        return [f"status {status} with an output of {size} bytes"]
    return []


def copy_modes(wine, windows, linux, node, work):
    """A new output from an input only its owner may read. A known limit,
    kept as a test of what happens today: wine makes every new file 0666
    less the umask, so the Windows programs' copy is as readable as the
    umask allows; the Linux programs' is no more readable than its input."""
    problems = []
    previous = os.umask(0o022)
    try:
        for program, expected in ((linux / "RATEHI", 0o600),
                                  (windows / "RATEHI.exe", 0o644)):
            folder = work / f"mode-{program.name}"
            folder.mkdir()
            (folder / "dorinfo1.def").write_bytes(node)
            (folder / "dorinfo1.def").chmod(0o600)
            command = [program] if program.suffix != ".exe" else [wine,
                                                                   program]
            status = subprocess.run(command, cwd=folder,
                                    stdin=subprocess.DEVNULL,
                                    timeout=RUN_TIMEOUT).returncode
            mode = (folder / "dorinfo2.def").stat().st_mode & 0o7777
            if (status, mode) != (0, expected):
                problems.append(f"{program.name}: status {status}, mode "
                                f"{mode:o}, not 0 and {expected:o}")
    finally:
        os.umask(previous)
    return problems


def main():
    wine, windows, linux, examples = (pathlib.Path(a) for a in sys.argv[1:5])
    node = (examples / "node1" / "dorinfo1.def").read_bytes()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        results = {
            "a name swapped by Linux while runs start":
                name_flipped_during_runs(wine, windows, node, work),
            "a Linux run and a wine run in one folder":
                linux_and_wine_at_once(wine, windows, linux, node, work),
            "a pseudo-file input ends the run at once":
                pseudo_file_input(wine, windows, linux, node, work),
            "known limit: a copy under wine takes the umask's mode":
                copy_modes(wine, windows, linux, node, work),
        }
    failed = 0
    for what, problems in results.items():
        print(f"{'FAILED' if problems else 'passed'}: {what}"
              + "".join(f"\n    {p}" for p in problems))
        failed += bool(problems)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
