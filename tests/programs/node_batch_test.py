"""A node recipe of examples/recipes/, run as it stands: a batch file in
DOSBox or under a real DOS kernel (see tests/dos/dosbox.py) or in wine's
cmd, or the Linux script with sh. A stand-in door records the name it was
given and what the file held when it started; it must start on this
call's data or not at all.

  node_batch_test.py dos RECIPE.BAT PROGRAMS DOOR.COM EXAMPLES
  node_batch_test.py windows RECIPE.BAT PROGRAMS DOOR.exe EXAMPLES \\
                     WINE_RUN WINEPREFIX
  node_batch_test.py sh node.sh PROGRAMS EXAMPLES

PROGRAMS is the folder that holds RATEHI.COM, RATEHI.exe or RATEHI. The
recipe files are the one source of every copy that a document shows:
the manual page and each README.TXT are made from them, and
tests/packaging/texts_test.py holds README.md's copies and the made
documents to them byte for byte. So running the files runs what every
document prints.

The batch files run on a drive C: laid out as their names say (C:\\BBS,
C:\\DOORS\\GAME\\DOOR.EXE): a folder mounted as C: in DOSBox, a hard disk
under qemu, the prefix's drive_c under wine. The Linux script runs with
its one prefix, /bbs/, put under a scratch folder, and nothing else of it
changed. Each case lays out the BBS's files as the previous caller left
them, then runs the recipe:

- the BBS wrote this call's file: the door starts on it, rewritten;
- the BBS wrote none this time: the door does not start;
- a second call on which the BBS writes no new file: the door starts on
  the first and not on the second;
- RATEHI is not on the PATH (on DOS after a command that left ERRORLEVEL
  0): the door does not start;
- started from another drive (from another folder, for the script): the
  door starts on this call's file;
- for the script, the BBS writes DORINFO1.DEF in upper case: the door
  starts on it.

After every case the BBS's file is gone, so that no later call can start
the door on it, and nothing else outside the recipe's own folder has
changed but the door's record.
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


def neighbour(node):
    """Another node's file, which no recipe may touch."""
    lines = node.splitlines(keepends=True)
    lines[6] = b"NEIGHBOUR\r\n"
    return b"".join(lines)


def rewritten(node):
    lines = node.splitlines(keepends=True)
    lines[4] = LOCKED_RATE
    return b"".join(lines)


class Case:
    """calls: for each call in turn, whether the BBS writes its file
    first; the door must start on the calls that do."""

    def __init__(self, what, calls=(True,), on_path=True, elsewhere=False,
                 upper_case=False):
        self.what, self.calls = what, calls
        self.on_path, self.elsewhere = on_path, elsewhere
        self.upper_case = upper_case

    def door_starts(self, call):
        return self.calls[call] and self.on_path


CASES = [
    Case("this call's file written"),
    Case("no file written this call", calls=(False,)),
    Case("a second call without a new file", calls=(True, False)),
    Case("RATEHI not on the PATH", on_path=False),
    Case("started from another drive", elsewhere=True),
]

SCRIPT_CASES = [
    Case("this call's file written"),
    Case("no file written this call", calls=(False,)),
    Case("a second call without a new file", calls=(True, False)),
    Case("RATEHI not on the PATH", on_path=False),
    Case("started from another folder", elsewhere=True),
    Case("the BBS writes DORINFO1.DEF in upper case", upper_case=True),
]


def what_door_got(data, node, call=0):
    if data == rewritten(node):
        return "this call's data" if call == 0 else "the first call's data"
    if data == rewritten(previous_call(node)):
        return "the previous caller's data"
    return repr(data[:60])


def snapshot(*folders):
    """Every file under the folders, by upper-case path, with its bytes."""
    files = {}
    for folder in folders:
        for path in folder.rglob("*"):
            if path.is_file():
                files[str(path).upper()] = path.read_bytes()
    return files


class Layout:
    """The host paths a recipe uses: its folder (where the program runs
    and the door's file lies), the BBS's file, the door's folder and the
    other nodes' files."""

    def __init__(self, work, bbs_file, door, door_file, neighbours):
        self.work, self.bbs_file = work, bbs_file
        self.door, self.door_file = door, door_file
        self.neighbours = neighbours

    def lay_out(self, node, program):
        """The files as the previous caller left them; returns the door's
        record."""
        self.work.mkdir(parents=True, exist_ok=True)
        old = previous_call(node)
        if self.bbs_file.parent != self.work:
            (self.work / "DORINFO1.DEF").write_bytes(old)
        (self.work / "DORINFO2.DEF").write_bytes(rewritten(old))
        for path in self.neighbours:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(neighbour(node))
        self.bbs_file.parent.mkdir(parents=True, exist_ok=True)
        self.door.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(program, self.door)
        self.door.chmod(0o755)
        return self.door.with_name("DOOR.LOG")

    def call_log(self, call):
        return self.door.with_name(f"CALL{call + 1}.LOG")


def check(layout, case, node, door_file_name, done, before, after):
    problems = []
    if not done.exists():
        problems.append("the recipe did not run to its end")
    for call in range(len(case.calls)):
        log = layout.call_log(call)
        where = f"on call {call + 1}, " if len(case.calls) > 1 else ""
        if log.exists():
            name, _, data = log.read_bytes().partition(b"\r\n")
            if not case.door_starts(call):
                problems.append(f"{where}the door started, on "
                                + what_door_got(data, node, call))
            elif data != rewritten(node):
                problems.append(f"{where}the door started on "
                                + what_door_got(data, node))
            if name.decode("ascii").upper() != door_file_name.upper():
                problems.append(f"{where}the door was given {name!r}")
        elif case.door_starts(call):
            problems.append(f"{where}the door did not start")
    bbs_file = str(layout.bbs_file).upper()
    if bbs_file in after:
        problems.append("the BBS's file is still there for a later call")
    # Nothing changes outside the recipe's folder but the door's records
    # and the BBS's file.
    inside = str(layout.work).upper() + os.sep
    kept = {str(layout.call_log(call)).upper()
            for call in range(len(case.calls))}
    kept |= {str(done).upper(), bbs_file}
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


class Batch:
    """A batch recipe and the names it uses, each on drive C: the door, the
    file it is given, and the file the BBS writes for the call (the source
    of a COPY, or else DORINFO1.DEF in the door file's folder)."""

    def __init__(self, path):
        self.where = path.name
        self.lines = path.read_text("ascii").splitlines()
        door = [line.split() for line in self.lines
                if line.split() and line.split()[0].upper().endswith(".EXE")]
        if len(door) != 1 or len(door[0]) != 2:
            raise ValueError(f"{path}: no one door line of the form "
                             "DOOR.EXE FILE")
        self.door, self.door_file = door[0]
        self.work = self.door_file.rsplit("\\", 1)[0]
        copies = [line.split() for line in self.lines
                  if line.split() and line.split()[0].upper() == "COPY"]
        self.bbs_file = (copies[0][1] if copies
                         else self.work + "\\DORINFO1.DEF")
        for name in (self.door, self.door_file, self.bbs_file):
            if not name.upper().startswith("C:\\"):
                raise ValueError(f"{path}: {name} is not on C:")

    def layout(self, c):
        bbs = BBS_HOME + "\\"
        neighbours = [on_c(c, bbs + name) for name in
                      ("DORINFO1.DEF", "DORINFO3.DEF")
                      if (bbs + name).upper() != self.bbs_file.upper()]
        return Layout(on_c(c, self.work), on_c(c, self.bbs_file),
                      on_c(c, self.door), self.door_file, neighbours)

    def text(self):
        return ("\r\n".join(self.lines) + "\r\n").encode("ascii")


# The folder a BBS runs from, the current one on C: when a batch file
# starts.
BBS_HOME = "C:\\BBS"


def on_c(root, name):
    """The host path of a name on C:, whose folder is root."""
    return root.joinpath(*name[3:].split("\\"))


def calls(case, layout, node, door_log, drive_path):
    """The batch lines of the case's calls, with the BBS's files for them
    written now when only the first call has one; drive_path gives a host
    path's name in the session."""
    lines = []
    for call, written in enumerate(case.calls):
        if written and call > 0:
            raise ValueError("only a first call's file can be written")
        if written:
            layout.bbs_file.write_bytes(node)
        log = drive_path(door_log)
        lines += [
            "CALL C:\\NODE.BAT",
            f"IF EXIST {log} REN {log} {layout.call_log(call).name}",
        ]
    return lines


class Dos:
    """Sessions in DOSBox, or under qemu where dosbox.py is so set: C: and
    D: mounted, RATEHI.COM in C:\\RATELOCK."""

    def __init__(self, programs, door):
        self.programs, self.door = programs, door

    def run(self, recipe, case, node, work):
        c, d = work / "c", work / "d"
        c.mkdir()
        d.mkdir()
        on_c(c, BBS_HOME).mkdir()
        layout = recipe.layout(c)
        log = layout.lay_out(node, self.door)
        (c / "RATELOCK").mkdir()
        shutil.copy(self.programs / "RATEHI.COM", c / "RATELOCK")
        (c / "EMPTY").mkdir()
        (c / "NODE.BAT").write_bytes(recipe.text())

        def drive_path(path):
            return "C:\\" + str(path.relative_to(c)).replace("/", "\\")
        before = snapshot(c, d)
        lines = [
            "SET PATH=C:\\" + ("RATELOCK" if case.on_path else "EMPTY"),
            f"CD {BBS_HOME}",
            # ERRORLEVEL 0, as a program not found leaves it.
            "C:\\RATELOCK\\RATEHI.COM --version >NUL",
            *calls(case, layout, node, log, drive_path),
            "ECHO DONE>C:\\DONE.TXT",
        ]
        before.pop(str(layout.bbs_file).upper(), None)
        mounts = [("c", c), ("d", d)]
        if case.elsewhere:
            mounts.reverse()
        dosbox.run_session(mounts, lines)
        after = snapshot(c, d)
        return check(layout, case, node, recipe.door_file, c / "DONE.TXT",
                     before, after)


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
                (BBS_HOME, recipe.work, recipe.bbs_file, recipe.door)}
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
        on_c(self.c, BBS_HOME).mkdir()
        layout = recipe.layout(self.c)
        log = layout.lay_out(node, self.door)
        for name in ("RATELOCK", "EMPTY", "START"):
            (work / name).mkdir()
        shutil.copy(self.programs / "RATEHI.exe", work / "RATELOCK")
        windows = "Z:" + str(work).replace("/", "\\")
        (work / "NODE.BAT").write_bytes(recipe.text())

        def drive_path(path):
            return "C:\\" + str(path.relative_to(self.c)).replace("/", "\\")
        before = snapshot(*self.tops(recipe), work / "START")
        lines = [
            "@echo off",
            f"set PATH={windows}\\" + ("RATELOCK" if case.on_path
                                       else "EMPTY"),
            f"cd {BBS_HOME}",
            f"{windows}\\RATELOCK\\RATEHI.exe --version >NUL",
            *calls(case, layout, node, log, drive_path),
            f"echo DONE>{windows}\\DONE.TXT",
        ]
        before.pop(str(layout.bbs_file).upper(), None)
        lines = [line.replace("C:\\NODE.BAT", f"{windows}\\NODE.BAT")
                 for line in lines]
        (work / "RUN.BAT").write_bytes(
            ("\r\n".join(lines) + "\r\n").encode("ascii"))
        start = (work / "START" if case.elsewhere
                 else on_c(self.c, BBS_HOME))
        result = subprocess.run(
            [self.wine_run, "cmd", "/c", f"{windows}\\RUN.BAT"], cwd=start,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT, check=False)
        after = snapshot(*self.tops(recipe), work / "START")
        problems = check(layout, case, node, recipe.door_file,
                         work / "DONE.TXT", before, after)
        if problems:
            problems.append("cmd said: " + result.stdout.decode(
                "ascii", "replace").replace("\r\n", " / ").strip())
        return problems


# The one prefix of every path in the Linux script.
SCRIPT_PREFIX = "/bbs/"

# The stand-in door of the script: its first argument and the bytes of the
# file it names, in DOOR.LOG beside itself.
SCRIPT_DOOR = """#!/bin/sh
log="$(dirname "$0")/DOOR.LOG"
printf '%s\\r\\n' "$1" >"$log"
cat "$1" >>"$log" 2>/dev/null
"""


class Script:
    """The Linux script, its prefix /bbs/ put under a scratch folder: the
    node's folder is the value of its line node=..., the door the one
    program it starts with "$node/dorinfo2.def"."""

    def __init__(self, path):
        self.where = path.name
        self.text = path.read_text("ascii")
        paths = re.findall(r"(?<![\w$\"])/\S*", self.text)
        stray = [p for p in paths if not p.startswith(SCRIPT_PREFIX)
                 and not p.startswith("/bin/sh")]
        if stray:
            raise ValueError(f"{path}: paths outside {SCRIPT_PREFIX}: "
                             f"{stray}")
        node = re.findall(r"^node=(/\S+)$", self.text, re.M)
        door = re.findall(r"^\s*(/\S+) \"\$node/dorinfo2\.def\"$", self.text,
                          re.M)
        if len(node) != 1 or len(door) != 1:
            raise ValueError(f"{path}: no one node=... line and one door "
                             'line "DOOR "$node/dorinfo2.def""')
        self.node, self.door = node[0], door[0]

    def run(self, case, node, work, programs):
        root = work / "root"

        def host(path):
            return root / path[1:]
        name = "DORINFO1.DEF" if case.upper_case else "dorinfo1.def"
        layout = Layout(host(self.node), host(self.node) / name,
                        host(self.door), "", [host("/bbs/dorinfo3.def")])
        log = layout.lay_out(node, os.devnull)
        pathlib.Path(layout.door).write_text(SCRIPT_DOOR)
        # The old copy, as the program left it on the last call.
        (layout.work / "DORINFO2.DEF").rename(layout.work / "dorinfo2.def")
        script = work / "node.sh"
        script.write_text(self.text.replace(SCRIPT_PREFIX,
                                            f"{root}{SCRIPT_PREFIX}"))
        # The programs' folder on the PATH, or none, and the few tools the
        # script and the door use.
        tools = work / "tools"
        tools.mkdir()
        for tool in ("rm", "cat", "dirname"):
            (tools / tool).symlink_to(shutil.which(tool))
        path = str(tools) + (os.pathsep + str(programs) if case.on_path
                             else "")
        start = work / "elsewhere"
        start.mkdir()
        before = snapshot(root)
        output = []
        for call, written in enumerate(case.calls):
            if written:
                layout.bbs_file.write_bytes(node)
            result = subprocess.run(
                ["/bin/sh", str(script)], cwd=start if case.elsewhere
                else root, env={"PATH": path}, stdin=subprocess.DEVNULL,
                capture_output=True, timeout=RUN_TIMEOUT, check=False)
            output.append(result.stdout + result.stderr)
            if log.exists():
                log.rename(layout.call_log(call))
        # sh always runs a script to its end.
        (work / "done").touch()
        before.pop(str(layout.bbs_file).upper(), None)
        after = snapshot(root)
        problems = check(layout, case, node,
                         str(host(self.node) / "dorinfo2.def"),
                         work / "done", before, after)
        if problems:
            problems.append("sh said: " + " / ".join(
                o.decode("utf-8", "replace").strip() for o in output))
        return problems


def main():
    host = sys.argv[1]
    paths = [pathlib.Path(a).resolve() for a in sys.argv[2:]]
    node = None
    if host == "sh":
        recipe_file, programs, examples = paths[:3]
        node = (examples / "node1" / "dorinfo1.def").read_bytes()
        recipe = Script(recipe_file)
        cases = SCRIPT_CASES

        def run(case, work):
            return recipe.run(case, node, work, programs)
    else:
        recipe_file, programs, door, examples = paths[:4]
        node = (examples / "node1" / "dorinfo1.def").read_bytes()
        recipe = Batch(recipe_file)
        runner = (Dos(programs, door) if host == "dos" else
                  Windows(programs, door, *paths[4:6]))
        cases = CASES

        def run(case, work):
            return runner.run(recipe, case, node, work)
    failed = 0
    for case in cases:
        with tempfile.TemporaryDirectory() as work:
            problems = run(case, pathlib.Path(work))
        print(f"{'FAILED' if problems else 'passed'}: {recipe.where}, "
              f"{case.what}" + "".join(f"\n    {p}" for p in problems))
        failed += bool(problems)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
