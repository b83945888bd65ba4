"""The three DOS programs end to end in DOSBox, or under a real DOS kernel
in qemu (see dosbox.py), every status read as ERRORLEVEL by a batch file.

  end_to_end_test.py BUILD_DIR EXAMPLES_DIR VERSION

Most cases run in one session on a mounted host folder, where a write of
zero bytes cuts a file as DOS does. DOSBox reports the read-only attribute
and a full disk only on FAT images, so those cases run on images. A run
asked for the line on how it ended (-v, /V) goes through ERRTO.COM, which
puts its standard error in a file: no DOS shell redirects handle 2.
"""

import contextlib
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import dosbox

PROGRAMS = {
    "RATEHI": b"38400 BAUD,N,8,1\r\n",
    "RATEMID": b"19200 BAUD,N,8,1\r\n",
    "RATELO": b"9600 BAUD,N,8,1\r\n",
}


def rewritten(node, program):
    """The example node with its rate line, line 5, locked."""
    lines = node.splitlines(keepends=True)
    lines[4] = PROGRAMS[program]
    return b"".join(lines)


class Link:
    """A symbolic link in the mounted host folder, which DOSBox follows."""

    def __init__(self, target):
        self.target = target


# Stands for the folder a run was in, in the line told().
FOLDER = b"<folder>"


def told(program, reason=None, cause=None):
    """The line on standard error after a run asked for it, in a folder
    put in for FOLDER: the output written, or why not, and then DOS's
    error in words where DOS refused a call."""
    start = f"{program}: ".encode() + FOLDER + b": "
    if reason is None:
        return start + b"dorinfo2.def written\r\n"
    line = start + f"not written: {reason}".encode()
    if cause is not None:
        line += f": {cause}".encode()
    return line + b"\r\n"


class Case:
    """One run in a folder of its own: files to set up (a None body makes a
    folder), the status expected, and the files expected afterwards (None:
    there is no such file; a folder is left out). With arguments, the run
    goes through ERRTO.COM, and its standard error must hold errors ("-":
    closed, and nothing to check). The files named in held are locked by
    the host for the whole session, as a Linux run holds its output."""

    def __init__(self, what, program, setup, status, after, arguments="",
                 errors=b"", held=(), read_only=()):
        self.what, self.program = what, program
        self.setup, self.status, self.after = setup, status, after
        self.arguments, self.errors = arguments, errors
        self.held, self.read_only = held, read_only


def folder_cases(node):
    cases = [Case(f"the example node, {program}", program,
                  {"dorinfo1.def": node}, 0,
                  {"dorinfo1.def": node,
                   "DORINFO2.DEF": rewritten(node, program)})
             for program in PROGRAMS]
    cases += [
        Case("an empty input", "RATEHI", {"dorinfo1.def": b""}, 0,
             {"DORINFO2.DEF": b""}),
        Case("a missing input empties an old output", "RATEHI",
             {"DORINFO2.DEF": b"OLD CALLER\r\n"}, 255,
             {"DORINFO2.DEF": b"", "DORINFO1.DEF": None}),
        Case("a longer earlier output is replaced", "RATELO",
             {"dorinfo1.def": node, "DORINFO2.DEF": b"X" * 5000}, 0,
             {"DORINFO2.DEF": rewritten(node, "RATELO")}),
        Case("upper-case names", "RATEMID", {"DORINFO1.DEF": node}, 0,
             {"DORINFO1.DEF": node,
              "DORINFO2.DEF": rewritten(node, "RATEMID")}),
        Case("a lower-case output is written under its own name", "RATEHI",
             {"dorinfo1.def": node, "dorinfo2.def": b"OLD\r\n"}, 0,
             {"dorinfo2.def": rewritten(node, "RATEHI"),
              "DORINFO2.DEF": None}),
        Case("an output that is a folder", "RATEHI",
             {"dorinfo1.def": node, "DORINFO2.DEF": None}, 255,
             {"dorinfo1.def": node}),
        Case("-v: the output written", "RATEMID", {"dorinfo1.def": node}, 0,
             {"DORINFO2.DEF": rewritten(node, "RATEMID")}, "-v",
             told("RATEMID")),
        Case("/V: a missing input", "RATEHI",
             {"DORINFO2.DEF": b"OLD CALLER\r\n"}, 255, {"DORINFO2.DEF": b""},
             "/V", told("RATEHI", "dorinfo1.def is missing")),
        Case("/v after a node number: an output that is a folder", "RATELO",
             {"dorinfo1.def": node, "DORINFO2.DEF": None}, 255,
             {"dorinfo1.def": node}, "3 /v",
             told("RATELO", "dorinfo2.def is a folder", "access denied")),

        Case("--verbose with standard error closed", "RATEHI",
             {"dorinfo1.def": node}, 0,
             {"DORINFO2.DEF": rewritten(node, "RATEHI")}, "--verbose", "-"),
    ]
    # Only a mounted host folder has links. DOSBox shows a device, and a
    # pseudo-file that states no length and reads on for 2^38 bytes, as a
    # file of no length that reads on: the run ends at its first read, its
    # output emptied.
    if not dosbox.under_qemu():
        cases += [
            Case(f"an input linked to {target} ends at once", "RATEHI",
                 {"dorinfo1.def": Link(target), "DORINFO2.DEF": b"OLD\r\n"},
                 255, {"DORINFO2.DEF": b""})
            for target in ("/dev/zero", "/proc/self/pagemap")
        ]
        cases += [
            # DOS finds names without regard to case, and DOSBox, asked for
            # dorinfo1.def in a host folder that holds both, gives the
            # upper-case one.
            Case("both DORINFO1.DEF and dorinfo1.def: the upper-case one is "
                 "read", "RATEHI",
                 {"DORINFO1.DEF": node, "dorinfo1.def": b"OTHER\r\n"}, 0,
                 {"DORINFO2.DEF": rewritten(node, "RATEHI"),
                  "dorinfo1.def": b"OTHER\r\n"}),
            Case("/V: an input linked to /dev/zero is a pseudo-file", "RATEHI",
                 {"dorinfo1.def": Link("/dev/zero")}, 255,
                 {"DORINFO2.DEF": b""}, "/V",
                 told("RATEHI",
                      "dorinfo1.def is a pseudo-file, not a file on a disk")),
            # DOSBox takes the bytes into its own buffer, reports them
            # written, and the file's length stays 0.
            Case("/V: an output linked to /dev/full keeps nothing", "RATEHI",
                 {"dorinfo1.def": node, "dorinfo2.def": Link("/dev/full")},
                 255, {"dorinfo1.def": node}, "/V",
                 told("RATEHI", "dorinfo2.def did not keep what was written")),
        ]
        if os.geteuid() == 0:
            # A known limit: DOSBox run by root shows a file nobody may
            # write on the host as writable, and writes it.
            cases.append(Case(
                "known limit: DOSBox as root rewrites a chmod 444 output",
                "RATEHI", {"dorinfo1.def": node, "DORINFO2.DEF": b"OLD\r\n"},
                0, {"DORINFO2.DEF": rewritten(node, "RATEHI")},
                read_only=("DORINFO2.DEF",)))
        cases += [
            # A known limit, kept as a test of what happens today: DOSBox
            # takes no host locks, so a DOS run and a host process in one
            # mounted folder never see each other's hold.
            Case("known limit: a host lock on the output does not stop a "
                 "DOS run", "RATEHI",
                 {"dorinfo1.def": node, "DORINFO2.DEF": b"OLD\r\n"}, 0,
                 {"DORINFO2.DEF": rewritten(node, "RATEHI")},
                 held=("DORINFO2.DEF",)),
        ]
    return cases


@contextlib.contextmanager
def held_by_host(paths):
    """Holds a record lock of the whole of each file while the body runs."""
    fds = []
    try:
        for path in paths:
            fds.append(os.open(path, os.O_RDWR))
            fcntl.lockf(fds[-1], fcntl.LOCK_EX | fcntl.LOCK_NB)
        yield
    finally:
        for fd in fds:
            os.close(fd)


def check_folder(case, folder, dos_folder):
    problems = []
    status = dosbox.read_status(folder / "ST")
    if status != case.status:
        problems.append(f"status {status}, not {case.status}")
    present = {p.name for p in folder.iterdir()}
    if case.arguments and case.errors != "-":
        errors = folder / "ERR"
        printed = errors.read_bytes() if errors.exists() else None
        expected = case.errors.replace(FOLDER, dos_folder.encode())
        if printed != expected:
            problems.append(f"standard error held {printed!r}, "
                            f"not {expected!r}")
    for name, expected in case.after.items():
        path = folder / name
        if expected is None:
            if name in present:
                problems.append(f"{name} should not be there")
        elif name not in present:
            problems.append(f"no {name}")
        elif path.read_bytes() != expected:
            problems.append(f"{name} holds {path.read_bytes()[:60]!r}")
    for name, body in case.setup.items():
        if body is None and not (folder / name).is_dir():
            problems.append(f"the folder {name} is gone")
    return problems


def run_folder_cases(build, node, work):
    cases = folder_cases(node)
    root = work / "c"
    root.mkdir()
    for program in (*PROGRAMS, "ERRTO"):
        shutil.copy(build / f"{program}.COM", root)
    batch = []
    for n, case in enumerate(cases):
        folder = root / f"E{n}"
        folder.mkdir()
        for name, body in case.setup.items():
            if body is None:
                (folder / name).mkdir()
            elif isinstance(body, Link):
                (folder / name).symlink_to(body.target)
            else:
                (folder / name).write_bytes(body)
        for name in case.read_only:
            (folder / name).chmod(0o444)
        run = f"C:\\{case.program}.COM"
        if case.arguments:
            errors = "-" if case.errors == "-" else f"C:\\E{n}\\ERR"
            run = f"C:\\ERRTO.COM {errors} {run} {case.arguments}"
        batch += [f"CD \\E{n}", run, *dosbox.record_status("ST")]
    held = [root / f"E{n}" / name for n, case in enumerate(cases)
            for name in case.held]
    with held_by_host(held):
        dosbox.run_session([("c", root)], batch)
    return {case.what: check_folder(case, root / f"E{n}", f"C:\\E{n}")
            for n, case in enumerate(cases)}


class ImageCase:
    """One run of RATEHI on a FAT image of its own: the files on it, the
    status expected and DORINFO2.DEF's bytes expected after (None: none,
    or empty after a failed run). free: the bytes left free (None: most of
    the disk); cluster_sectors: the size of the image's clusters; hidden:
    the names marked hidden and system, which must stay so. With
    arguments, the run goes through ERRTO.COM, and its standard error must
    hold errors."""

    def __init__(self, what, files, status, after, free=None,
                 cluster_sectors=1, hidden=(), arguments="", errors=b""):
        self.what, self.files, self.status, self.after = (
            what, files, status, after)
        self.free, self.cluster_sectors = free, cluster_sectors
        self.hidden = hidden
        self.arguments, self.errors = arguments, errors


def door_lines(count):
    """An input of count lines of 32 bytes, none of them a rate line, so
    that the output is as long as the input."""
    return b"".join(b"LINE %05d OF A LONG DOOR FILE\r\n" % n
                    for n in range(count))


def run_cut_cases(build, node, work):
    """Runs on FAT images, where DOSBox ignores the write of zero bytes that
    cuts a file: old outputs of many lengths or none, one marked hidden and
    system, a missing input, a full image with no old output, images with
    just the room the output needs and, under qemu, a write-protected disk.
    Each must leave exactly the new bytes or end with 255, leave the input
    as it was and the file system sound."""
    root = work / "cut"
    root.mkdir()
    shutil.copy(build / "RATEHI.COM", root)
    shutil.copy(build / "ERRTO.COM", root)
    expected = rewritten(node, "RATEHI")
    cases = [ImageCase(f"an old output of {size} bytes on a FAT image",
                       [("DORINFO1.DEF", node), ("DORINFO2.DEF", b"S" * size)],
                       0, expected)
             for size in (511, 512, 513, 1025, 100000)]
    cases += [
        ImageCase("no old output on a FAT image", [("DORINFO1.DEF", node)],
                  0, expected),
        ImageCase("an old output marked hidden and system stays so",
                  [("DORINFO1.DEF", node), ("DORINFO2.DEF", b"S" * 600)],
                  0, expected, hidden=["DORINFO2.DEF"]),
        ImageCase("a missing input empties an old output on a FAT image",
                  [("DORINFO2.DEF", b"S" * 600)], 255, b""),
        ImageCase("a full FAT image with no old output",
                  [("DORINFO1.DEF", node)], 255, None, free=0),
        # Three clusters of 512 bytes for an output of 1,280, which takes
        # every one of them.
        ImageCase("exactly the free clusters the output needs",
                  [("DORINFO1.DEF", door_lines(40))], 0, door_lines(40),
                  free=3 * 512),
        # One free cluster of 2,048 bytes for an output of 608: the first
        # write takes it, and the rest goes in the room that write left.
        ImageCase("an output finished in the room left in its cluster",
                  [("DORINFO1.DEF", door_lines(19))], 0, door_lines(19),
                  free=2048, cluster_sectors=4),
        ImageCase("-v: a full FAT image", [("DORINFO1.DEF", node)], 255, None,
                  free=0, arguments="-v",
                  errors=told("RATEHI", "the disk is full")),
    ]
    # DOSBox cannot write-protect a drive.
    protected = "a write-protected disk"
    if dosbox.under_qemu():
        cases.append(ImageCase(
            protected, [("DORINFO1.DEF", node), ("DORINFO2.DEF", b"OLD\r\n")],
            255, b"OLD\r\n"))
    results = {}
    for n, case in enumerate(cases):
        image = work / f"cut{n}.img"
        dosbox.make_floppy(image, case.files, free_bytes=case.free,
                           hidden=case.hidden,
                           cluster_sectors=case.cluster_sectors)
        run = "C:\\RATEHI.COM"
        if case.arguments:
            run = f"C:\\ERRTO.COM C:\\ERR{n} {run} {case.arguments}"
        # One image a session: DOSBox 0.74 with several FAT images mounted
        # loses track of their free clusters and damages them itself.
        dosbox.run_session([("c", root)],
                           ["B:", run, *dosbox.record_status(f"C:\\ST{n}")],
                           images=[("b", image)],
                           write_protected=case.what == protected)
        problems = []
        got = dosbox.read_status(root / f"ST{n}")
        if got != case.status:
            problems.append(f"status {got}, not {case.status}")
        output = dosbox.read_floppy_file(image, "DORINFO2.DEF")
        if case.after is not None and output != case.after:
            problems.append(f"DORINFO2.DEF holds {len(output or b'')} bytes")
        if (case.status == 255 and case.after is None
                and output not in (None, b"")):
            problems.append(f"a failed run left {len(output)} bytes")
        for name in case.hidden:
            lost = {"H", "S"} - dosbox.floppy_attributes(image, name)
            if lost:
                problems.append(f"{name} lost {' and '.join(sorted(lost))}")
        if dosbox.read_floppy_file(image, "DORINFO1.DEF") != dict(
                case.files).get("DORINFO1.DEF"):
            problems.append("the input changed")
        if not dosbox.image_is_sound(image):
            problems.append("the file system is damaged")
        if case.arguments:
            errors = root / f"ERR{n}"
            printed = errors.read_bytes() if errors.exists() else None
            if printed != case.errors.replace(FOLDER, b"B:\\"):
                problems.append(f"standard error held {printed!r}")
        results[case.what] = problems
    return results


def run_image_cases(build, node, work):
    """A read-only output on one image, a nearly full disk on the other."""
    root = work / "img"
    root.mkdir()
    shutil.copy(build / "RATEHI.COM", root)
    big_input = door_lines(1000)
    read_only = work / "ro.img"
    dosbox.make_floppy(read_only, [("DORINFO1.DEF", node),
                                   ("DORINFO2.DEF", b"KEEP\r\n")],
                       read_only=["DORINFO2.DEF"])
    full = work / "full.img"
    dosbox.make_floppy(full, [("DORINFO1.DEF", big_input)], free_bytes=4096)
    for name, image in (("RO", read_only), ("FULL", full)):
        dosbox.run_session([("c", root)],
                           ["B:", "C:\\RATEHI.COM",
                            *dosbox.record_status(f"C:\\ST{name}")],
                           images=[("b", image)])

    results = {}
    problems = []
    status = dosbox.read_status(root / "STRO")
    if status != 255:
        problems.append(f"status {status}, not 255")
    if dosbox.read_floppy_file(read_only, "DORINFO2.DEF") != b"KEEP\r\n":
        problems.append("the read-only output changed")
    if dosbox.read_floppy_file(read_only, "DORINFO1.DEF") != node:
        problems.append("the input changed")
    results["a read-only output on a FAT image"] = problems
    problems = []
    status = dosbox.read_status(root / "STFULL")
    if status != 255:
        problems.append(f"status {status}, not 255")
    if dosbox.read_floppy_file(full, "DORINFO1.DEF") != big_input:
        problems.append("the input changed")
    results["a nearly full FAT image"] = problems
    return results


def run_full_disk_help(build, work):
    """The help asked for with standard output on a full floppy: DOS takes
    none of its bytes, and the program must end with 255, not try the write
    again for ever (a session that does not end shows the hang). Under qemu
    only: DOSBox reports the write on a full FAT image whole, and damages
    the image."""
    if not dosbox.under_qemu():
        return {}
    root = work / "help"
    root.mkdir()
    shutil.copy(build / "RATEHI.COM", root)
    image = work / "help.img"
    dosbox.make_floppy(image, free_bytes=0)
    problems = []
    try:
        dosbox.run_session([("c", root)],
                           ["B:", "C:\\RATEHI.COM /? >B:\\HELP.TXT",
                            *dosbox.record_status("C:\\ST")],
                           images=[("b", image)], timeout=60)
    except subprocess.TimeoutExpired:
        problems.append("the run did not end")
    else:
        status = dosbox.read_status(root / "ST")
        if status != 255:
            problems.append(f"status {status}, not 255")
    if not dosbox.image_is_sound(image):
        problems.append("the file system is damaged")
    return {"the help on a full floppy": problems}


class Asking:
    """One run in a folder holding only an old output, which any run would
    empty: the arguments, a DOS version to set first (DOSBox only), and
    what it must print and end with. The folder must stay as it was."""

    def __init__(self, what, program, arguments, printed, status,
                 dos_version=None):
        self.what, self.program, self.arguments = what, program, arguments
        self.printed, self.status = printed, status
        self.dos_version = dos_version


def asking_cases():
    cases = [
        Asking("--help", "RATEHI", "--help", "help", 0),
        Asking("-h", "RATEMID", "-h", "help", 0),
        Asking("/?", "RATELO", "/?", "help", 0),
        Asking("/? after a node number", "RATEHI", "3 /?", "help", 0),
        Asking("--version", "RATEMID", "--version", "version", 0),
        Asking("--version before /?", "RATELO", "--version /?", "version", 0),
        Asking("/V before /?", "RATEHI", "/V /?", "help", 0),
        Asking("--version after -v", "RATEMID", "-v --version", "version", 0),
    ]
    # Only DOSBox can tell a program that it runs on an older DOS.
    if not dosbox.under_qemu():
        cases += [
            Asking("DOS 2.11", "RATEHI", "", "", 255, dos_version="2 11"),
            Asking("DOS 2.11 before --help", "RATEMID", "--help", "", 255,
                   dos_version="2 11"),
            Asking("DOS 1.0", "RATELO", "", "", 255, dos_version="1 0"),
        ]
    return cases


def help_problems(printed, program, version):
    """What is wrong with printed as the DOS help of program."""
    problems = []
    if not printed.startswith(f"{program} {version}: ".encode()):
        problems.append(f"the help begins {printed[:40]!r}")
    if not printed.endswith(b"\r\n") or printed.count(b"\n") != printed.count(
            b"\r\n"):
        problems.append("the help's lines do not all end in CR LF")
    if any(len(line) >= 80 for line in printed.split(b"\r\n")):
        problems.append("a line of the help is too long for the screen")
    for word in (PROGRAMS[program].rstrip(), b"dorinfo1.def",
                 b"dorinfo2.def", b"/?", b"/V", b"255"):
        if word not in printed:
            problems.append(f"the help does not say {word!r}")
    return problems


def run_asking_cases(build, work, version):
    cases = asking_cases()
    root = work / "ask"
    root.mkdir()
    for program in PROGRAMS:
        shutil.copy(build / f"{program}.COM", root)
    old = b"OLD CALLER\r\n"
    batch = []
    for n, case in enumerate(cases):
        (root / f"A{n}").mkdir()
        (root / f"A{n}" / "DORINFO2.DEF").write_bytes(old)
        batch.append(f"CD \\A{n}")
        if case.dos_version:
            batch.append(f"VER SET {case.dos_version}")
        batch += [f"C:\\{case.program}.COM {case.arguments}>C:\\OUT{n}",
                  *dosbox.record_status(f"C:\\ST{n}")]
        if case.dos_version:
            batch.append("VER SET 5 0")
    dosbox.run_session([("c", root)], batch)

    results = {}
    helps = {}
    for n, case in enumerate(cases):
        problems = []
        status = dosbox.read_status(root / f"ST{n}")
        if status != case.status:
            problems.append(f"status {status}, not {case.status}")
        out = root / f"OUT{n}"
        printed = out.read_bytes() if out.exists() else b""
        if case.printed == "help":
            problems += help_problems(printed, case.program, version)
            helps.setdefault(case.program, printed)
            if printed != helps[case.program]:
                problems.append("not the same help as the other spellings")
        elif case.printed == "version":
            expected = f"{case.program} {version}\r\n".encode()
            if printed != expected:
                problems.append(f"printed {printed!r}, not {expected!r}")
        elif printed:
            problems.append(f"printed {printed[:40]!r}")
        folder = root / f"A{n}"
        names = sorted(p.name for p in folder.iterdir())
        if names != ["DORINFO2.DEF"]:
            problems.append(f"the folder holds {names}")
        elif (folder / "DORINFO2.DEF").read_bytes() != old:
            problems.append("the old output changed")
        results[f"asking: {case.what}"] = problems
    return results


def main():
    build, examples = (pathlib.Path(arg).resolve() for arg in sys.argv[1:3])
    version = sys.argv[3]
    node = (examples / "node1" / "dorinfo1.def").read_bytes()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        results = run_folder_cases(build, node, work)
        results.update(run_asking_cases(build, work, version))
        results.update(run_image_cases(build, node, work))
        results.update(run_cut_cases(build, node, work))
        results.update(run_full_disk_help(build, work))
    failed = 0
    for what, problems in results.items():
        print(f"{'FAILED' if problems else 'passed'}: {what}"
              + "".join(f"\n    {p}" for p in problems))
        failed += bool(problems)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
