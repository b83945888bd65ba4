"""The Windows programs under wine, started from Linux with standard
streams closed or pointed at a door file. Wine puts channels of its own in
the place of closed descriptors 0 to 2 and makes the standard handles from
them; no text may go into those, whose reader is the wine server. Each
case with -v is run first with the wine server down, so that the run
starts it itself, as a node's first run would.

  wine_streams_test.py WINE WINEPREFIX WINEARCH WINDOWS_PROGRAMS EXAMPLES_DIR

Run alone: it stops the prefix's wine server.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

RUN_TIMEOUT = 60
FORCED = b"38400 BAUD,N,8,1\r\n"


def rewritten(node):
    lines = node.splitlines(keepends=True)
    lines[4] = FORCED
    return b"".join(lines)


def stop_server():
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT, check=False)
    subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT, check=False)


def run(wine, program, folder, arguments, closed, streams):
    """Runs program in folder through a shell that closes the descriptors
    in closed and sends the others to files in streams; the exit status,
    or None when the run had to be stopped."""
    redirections = []
    for fd, name in ((0, "in"), (1, "out"), (2, "err")):
        if fd in closed:
            redirections.append(f"{fd}<&-" if fd == 0 else f"{fd}>&-")
        elif fd == 0:
            redirections.append("</dev/null")
        else:
            redirections.append(f"{fd}>'{streams / name}'")
    command = (f"exec '{wine}' '{program}' {' '.join(arguments)} "
               + " ".join(redirections))
    try:
        return subprocess.run(["sh", "-c", command], cwd=folder,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL,
                              timeout=RUN_TIMEOUT).returncode
    except subprocess.TimeoutExpired:
        stop_server()
        return None


def closed_streams(wine, windows, node, work):
    """Every combination of closed 0, 1 and 2: the status and the files as
    without -v, in an empty folder and in a node's; the help 255 where
    standard output is closed."""
    problems = []
    program = windows / "RATEHI.exe"
    for closing in range(8):
        closed = {fd for fd in range(3) if closing & (1 << fd)}
        what = "closed " + (", ".join(map(str, sorted(closed))) or "none")
        for input_there in (False, True):
            for verbose in (True, False):
                folder = work / f"c{closing}{int(input_there)}{int(verbose)}"
                streams = folder.with_suffix(".streams")
                folder.mkdir()
                streams.mkdir()
                if input_there:
                    (folder / "dorinfo1.def").write_bytes(node)
                if verbose:
                    stop_server()
                status = run(wine, program, folder,
                             ["-v"] if verbose else [], closed, streams)
                expected = rewritten(node) if input_there else b""
                output = folder / "dorinfo2.def"
                got = output.read_bytes() if output.is_file() else None
                case = (f"{what}, {'a node' if input_there else 'empty'}"
                        f"{', -v' if verbose else ''}")
                if status != (0 if input_there else 255) or got != expected:
                    problems.append(f"{case}: status {status}, output "
                                    f"{None if got is None else len(got)}")
                said = (streams / "err").read_bytes() if 2 not in closed \
                    else b""
                if verbose and 2 not in closed and b"RATEHI: " not in said:
                    problems.append(f"{case}: no line on standard error")
        for asking in ("--help", "--version"):
            folder = work / f"h{closing}{asking}"
            streams = folder.with_suffix(".streams")
            folder.mkdir()
            streams.mkdir()
            stop_server()
            status = run(wine, program, folder, [asking], closed, streams)
            expected = 255 if 1 in closed else 0
            if status != expected or list(folder.iterdir()):
                problems.append(f"{what}, {asking}: status {status}")
    return problems


def door_file_errors(wine, windows, node, work):
    """Standard error appended to a door file by the shell: the line is
    not written, the output is as without -v, the input unchanged."""
    problems = []
    for name in ("dorinfo2.def", "dorinfo1.def"):
        folder = work / f"err-{name}"
        folder.mkdir()
        (folder / "dorinfo1.def").write_bytes(node)
        command = f"exec '{wine}' '{windows / 'RATEHI.exe'}' -v 2>>{name}"
        status = subprocess.run(["sh", "-c", command], cwd=folder,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                timeout=RUN_TIMEOUT).returncode
        if status != 0:
            problems.append(f"2>>{name}: status {status}")
        if (folder / "dorinfo2.def").read_bytes() != rewritten(node):
            problems.append(f"2>>{name}: the output is not as without -v")
        if (folder / "dorinfo1.def").read_bytes() != node:
            problems.append(f"2>>{name}: the input changed")
    return problems


def main():
    wine = pathlib.Path(sys.argv[1])
    os.environ["WINEPREFIX"] = sys.argv[2]
    os.environ["WINEARCH"] = sys.argv[3]
    os.environ["WINEDEBUG"] = "-all"
    windows, examples = (pathlib.Path(a) for a in sys.argv[4:6])
    node = (examples / "node1" / "dorinfo1.def").read_bytes()
    try:
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            results = {
                "closed standard streams":
                    closed_streams(wine, windows, node, work),
                "standard error a door file":
                    door_file_errors(wine, windows, node, work),
            }
    finally:
        # Later tests start the server afresh, with nothing of ours.
        stop_server()
    failed = 0
    for what, problems in results.items():
        print(f"{'FAILED' if problems else 'passed'}: {what}"
              + "".join(f"\n    {p}" for p in problems))
        failed += bool(problems)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
