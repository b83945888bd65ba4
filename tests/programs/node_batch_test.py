"""The node batch files of the README and of a ZIP's README.TXT, run as they
stand there: in DOSBox or under a real DOS kernel (see tests/dos/dosbox.py),
or in wine's cmd. A stand-in door records the name it was given and what
the file held when it started; it must start on this call's data or not at
all.

  node_batch_test.py dos README.TXT README.md PROGRAMS DOOR.COM EXAMPLES
  node_batch_test.py windows README.TXT README.md PROGRAMS DOOR.exe EXAMPLES \
                     WINE_RUN WINEPREFIX

PROGRAMS is the folder that holds RATEHI.COM or RATEHI.exe. Each case lays
out the drive C: of a BBS whose previous caller left the node's files
behind, then runs one batch file:

- the BBS wrote this call's file: the door starts on it, rewritten;
- the BBS wrote none this time: the door does not start;
- RATEHI is not on the PATH, after a command that left ERRORLEVEL 0: the
  door does not start;
- the batch file is started from another drive: the door starts on this
  call's file.

In every case nothing changes outside the node's folder but the door's
record.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent.parent / "dos"))
import dosbox  # noqa: E402 (in tests/dos/)

RUN_TIMEOUT = 60

# The rate line RATEHI writes.
LOCKED_RATE = b"38400 BAUD,N,8,1\r\n"


def previous_call(node):
    """The file the BBS wrote for the previous caller, given this call's."""
    lines = node.splitlines(keepends=True)
    lines[6] = b"PREVIOUS\r\n"
    return b"".join(lines)


def rewritten(node):
    lines = node.splitlines(keepends=True)
    lines[4] = LOCKED_RATE
    return b"".join(lines)


def zip_readme_recipes(text):
    """The indented blocks of README.TXT that run RATEHI."""
    blocks, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        else:
            if block:
                blocks.append(block)
            block = []
    return [b for b in blocks if runs_ratehi(b)]


def readme_recipes(text, host):
    """The batch files of README.md that run RATEHI; for DOS, those without
    "cd /d", which only Windows knows."""
    blocks = re.findall(r"^```bat\n(.*?)^```", text, re.M | re.S)
    recipes = [b.splitlines() for b in blocks]
    return [r for r in recipes if runs_ratehi(r)
            and not (host == "dos" and any(
                re.match(r"cd\s+/d\b", line, re.I) for line in r))]


def runs_ratehi(lines):
    return any(line.strip().upper() == "RATEHI" for line in lines)


class Recipe:
    """A node batch file and the names it uses, each on drive C: the door,
    the file it is given, and the file the BBS writes for the call (the
    source of a COPY, or else DORINFO1.DEF in the door file's folder)."""

    def __init__(self, where, lines):
        self.where, self.lines = where, lines
        door = [line.split() for line in lines
                if line.split() and line.split()[0].upper().endswith(".EXE")]
        if len(door) != 1 or len(door[0]) != 2:
            raise ValueError(f"{where}: no one door line of the form "
                             "DOOR.EXE FILE")
        self.door, self.door_file = door[0]
        self.node = self.door_file.rsplit("\\", 1)[0]
        copies = [line.split() for line in lines
                  if line.split() and line.split()[0].upper() == "COPY"]
        self.bbs_file = (copies[0][1] if copies
                         else self.node + "\\DORINFO1.DEF")
        for name in (self.door, self.door_file, self.bbs_file):
            if not name.upper().startswith("C:\\"):
                raise ValueError(f"{where}: {name} is not on C:")


# The folder a BBS runs from, the current one on C: when a batch file
# starts.
BBS_HOME = "C:\\BBS"


def on_c(root, name):
    """The host path of a name on C:, whose folder is root."""
    return root.joinpath(*name[3:].split("\\"))


class Case:
    def __init__(self, what, written=True, on_path=True, other_drive=False):
        self.what, self.written = what, written
        self.on_path, self.other_drive = on_path, other_drive
        self.door_starts = written and on_path


CASES = [
    Case("this call's file written"),
    Case("no file written this call", written=False),
    Case("RATEHI not on the PATH", on_path=False),
    Case("started from another drive", other_drive=True),
]


def lay_out(recipe, case, c, node, door):
    """C: as the previous caller left it, with this call's file if the BBS
    wrote one; returns the door's record."""
    on_c(c, BBS_HOME).mkdir()
    node_folder = on_c(c, recipe.node)
    node_folder.mkdir(parents=True, exist_ok=True)
    old = previous_call(node)
    if recipe.bbs_file.upper() != recipe.node.upper() + "\\DORINFO1.DEF":
        (node_folder / "DORINFO1.DEF").write_bytes(old)
    (node_folder / "DORINFO2.DEF").write_bytes(rewritten(old))
    bbs_file = on_c(c, recipe.bbs_file)
    bbs_file.parent.mkdir(parents=True, exist_ok=True)
    if case.written:
        bbs_file.write_bytes(node)
    door_path = on_c(c, recipe.door)
    door_path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(door, door_path)
    return door_path.with_name("DOOR.LOG")


def snapshot(*folders):
    """Every file under the folders, by upper-case path, with its bytes."""
    files = {}
    for folder in folders:
        for path in folder.rglob("*"):
            if path.is_file():
                files[str(path).upper()] = path.read_bytes()
    return files


def what_door_got(data, node):
    if data == rewritten(node):
        return "this call's data"
    if data == rewritten(previous_call(node)):
        return "the previous caller's data"
    return repr(data[:60])


def check(recipe, case, node, log, node_folder, done, before, after):
    problems = []
    if not done.exists():
        problems.append("the batch file did not run to its end")
    if log.exists():
        name, _, data = log.read_bytes().partition(b"\r\n")
        if not case.door_starts:
            problems.append("the door started, on "
                            + what_door_got(data, node))
        elif data != rewritten(node):
            problems.append("the door started on "
                            + what_door_got(data, node))
        if name.decode("ascii").upper() != recipe.door_file.upper():
            problems.append(f"the door was given {name!r}")
    elif case.door_starts:
        problems.append("the door did not start")
    # Nothing changes outside the node's folder but the door's record.
    inside = str(node_folder).upper() + os.sep
    kept = {str(log).upper(), str(done).upper()}
    for path in sorted(set(before) | set(after)):
        if path.startswith(inside) or path in kept:
            continue
        if path not in after:
            problems.append(f"{path} was removed")
        elif path not in before:
            problems.append(f"{path} was made")
        elif before[path] != after[path]:
            problems.append(f"{path} was changed")
    return problems


class Dos:
    """Sessions in DOSBox, or under qemu where dosbox.py is so set: C: and
    D: mounted, RATEHI.COM in C:\\RATELOCK."""

    def __init__(self, programs, door):
        self.programs, self.door = programs, door

    def run(self, recipe, case, node, work):
        c, d = work / "c", work / "d"
        c.mkdir()
        d.mkdir()
        log = lay_out(recipe, case, c, node, self.door)
        (c / "RATELOCK").mkdir()
        shutil.copy(self.programs / "RATEHI.COM", c / "RATELOCK")
        (c / "EMPTY").mkdir()
        (c / "NODE.BAT").write_bytes(
            ("\r\n".join(recipe.lines) + "\r\n").encode("ascii"))
        before = snapshot(c, d)
        mounts = [("c", c), ("d", d)]
        if case.other_drive:
            mounts.reverse()
        dosbox.run_session(mounts, [
            "SET PATH=C:\\" + ("RATELOCK" if case.on_path else "EMPTY"),
            f"CD {BBS_HOME}",
            "C:\\RATELOCK\\RATEHI.COM --version >NUL",
            "CALL C:\\NODE.BAT",
            "ECHO DONE>C:\\DONE.TXT",
        ])
        after = snapshot(c, d)
        return check(recipe, case, node, log, on_c(c, recipe.node),
                     c / "DONE.TXT", before, after)


class Windows:
    """wine's cmd in the build's wine prefix, whose drive_c is C:. The node
    files and the door go there and are removed again; RATEHI.exe and the
    batch files stay in a folder of their own, on Z:, which is the root of
    the Linux file system in a wine prefix."""

    # The prefix's own folders, which no case may make or remove.
    WINES_OWN = {"WINDOWS", "USERS", "PROGRAM FILES", "PROGRAM FILES (X86)",
                 "PROGRAMDATA"}

    def __init__(self, programs, door, wine_run, prefix):
        self.programs, self.door = programs, door
        self.wine_run, self.c = wine_run, prefix / "drive_c"

    def tops(self, recipe):
        """The folders at the top of C: that the recipe's names lie in."""
        tops = {name[3:].split("\\")[0] for name in
                (BBS_HOME, recipe.node, recipe.bbs_file, recipe.door)}
        if {top.upper() for top in tops} & self.WINES_OWN:
            raise ValueError(f"{recipe.where} uses wine's own folders")
        return [self.c / top for top in sorted(tops)]

    def clear(self, recipe):
        for top in self.tops(recipe):
            if top.is_dir():
                shutil.rmtree(top)

    def run(self, recipe, case, node, work):
        self.clear(recipe)
        try:
            return self._run(recipe, case, node, work)
        finally:
            self.clear(recipe)

    def _run(self, recipe, case, node, work):
        log = lay_out(recipe, case, self.c, node, self.door)
        for name in ("RATELOCK", "EMPTY", "START"):
            (work / name).mkdir()
        shutil.copy(self.programs / "RATEHI.exe", work / "RATELOCK")
        windows = "Z:" + str(work).replace("/", "\\")
        (work / "NODE.BAT").write_bytes(
            ("\r\n".join(recipe.lines) + "\r\n").encode("ascii"))
        (work / "RUN.BAT").write_bytes("\r\n".join([
            "@echo off",
            f"set PATH={windows}\\" + ("RATELOCK" if case.on_path
                                       else "EMPTY"),
            f"cd {BBS_HOME}",
            f"{windows}\\RATELOCK\\RATEHI.exe --version >NUL",
            f"call {windows}\\NODE.BAT",
            f"echo DONE>{windows}\\DONE.TXT",
        ]).encode("ascii") + b"\r\n")
        start = (work / "START" if case.other_drive
                 else on_c(self.c, BBS_HOME))
        before = snapshot(*self.tops(recipe), work / "START")
        result = subprocess.run(
            [self.wine_run, "cmd", "/c", f"{windows}\\RUN.BAT"], cwd=start,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT, check=False)
        after = snapshot(*self.tops(recipe), work / "START")
        problems = check(recipe, case, node, log, on_c(self.c, recipe.node),
                         work / "DONE.TXT", before, after)
        if problems:
            problems.append("cmd said: " + result.stdout.decode(
                "ascii", "replace").replace("\r\n", " / ").strip())
        return problems


def main():
    host = sys.argv[1]
    paths = [pathlib.Path(a).resolve() for a in sys.argv[2:]]
    zip_readme, readme, programs, door, examples = paths[:5]
    node = (examples / "node1" / "dorinfo1.def").read_bytes()
    runner = (Dos(programs, door) if host == "dos" else
              Windows(programs, door, *paths[5:7]))
    found = [(f"README.TXT, batch file {n}", lines) for n, lines in
             enumerate(zip_readme_recipes(zip_readme.read_text("ascii")), 1)]
    found += [(f"README.md, batch file {n}", lines) for n, lines in
              enumerate(readme_recipes(readme.read_text("utf-8"), host), 1)]
    recipes, seen = [], {}
    for where, lines in found:
        key = tuple(lines)
        if key in seen:
            print(f"{where}: the same as {seen[key]}")
        else:
            seen[key] = where
            recipes.append(Recipe(where, lines))
    if not any(r.where.startswith("README.TXT") for r in recipes):
        print("FAILED: README.TXT holds no batch file that runs RATEHI")
        return 1
    failed = 0
    for recipe in recipes:
        for case in CASES:
            with tempfile.TemporaryDirectory() as work:
                problems = runner.run(recipe, case, node, pathlib.Path(work))
            print(f"{'FAILED' if problems else 'passed'}: {recipe.where}, "
                  f"{case.what}" + "".join(f"\n    {p}" for p in problems))
            failed += bool(problems)
    total = len(recipes) * len(CASES)
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
