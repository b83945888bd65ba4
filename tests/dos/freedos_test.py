"""RATEHI.COM under a real DOS kernel: FreeDOS booted in qemu, each case on
a floppy of its own in drive B:, its status recorded on A:.

  freedos_test.py BUILD_DIR EXAMPLES_DIR FREEDOS_IMAGE QEMU

DOSBox's DOS is an emulation of its own; this is the kernel's word on the
cut, the lengths, a full disk and a write-protected one. Exits 77 (skipped)
when there is no FreeDOS image.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import dosbox

BOOT_TIMEOUT = 120
# A few bytes of .COM that stop the machine through qemu's isa-debug-exit
# device (mov dx, 0xF4; mov al, 0; out dx, al; int 20h).
EXIT_COM = bytes([0xBA, 0xF4, 0x00, 0xB0, 0x00, 0xEE, 0xCD, 0x20])


def boot(qemu, system, case, write_protected):
    """Boots system with case in B:, and the batch on A: that runs RATEHI
    there and powers off."""
    command = [qemu, "-display", "none", "-no-reboot", "-nic", "none",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-drive", f"file={system},if=floppy,index=0,format=raw",
               "-drive", f"file={case},if=floppy,index=1,format=raw"
               + (",readonly=on" if write_protected else ""),
               "-boot", "a"]
    subprocess.run(command, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=BOOT_TIMEOUT, check=False)


def main():
    build, examples, image = (pathlib.Path(a) for a in sys.argv[1:4])
    qemu = sys.argv[4]
    if not image.is_file():
        print(f"no FreeDOS image at {image}: skipped")
        return 77
    node = (examples / "node1" / "dorinfo1.def").read_bytes()
    expected = node.splitlines(keepends=True)
    expected[4] = b"38400 BAUD,N,8,1\r\n"
    expected = b"".join(expected)
    # (what, files on B:, free bytes, write-protected, status, output after)
    cases = [
        ("the example node", [("DORINFO1.DEF", node)], None, False, 0,
         expected),
        ("a longer old output is cut",
         [("DORINFO1.DEF", node), ("DORINFO2.DEF", b"S" * 1025)], None,
         False, 0, expected),
        ("a missing input empties an old output",
         [("DORINFO2.DEF", b"S" * 600)], None, False, 255, b""),
        ("a full disk with no old output", [("DORINFO1.DEF", node)], 0,
         False, 255, None),
        ("a write-protected disk", [("DORINFO1.DEF", node),
                                    ("DORINFO2.DEF", b"OLD\r\n")], None,
         True, 255, b"OLD\r\n"),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        scratch = work / "files"
        scratch.mkdir()
        for name, data in (("RATEHI.COM", (build / "RATEHI.COM").read_bytes()),
                           ("POWEROFF.COM", EXIT_COM)):
            (scratch / name).write_bytes(data)
        batch = ["@ECHO OFF", "B:", "A:\\RATEHI.COM",
                 *dosbox.record_status("A:\\ST"), "A:\\POWEROFF.COM"]
        (scratch / "AUTOEXEC.BAT").write_bytes(
            ("\r\n".join(batch) + "\r\n").encode("ascii"))
        for what, files, free, protected, status, after in cases:
            system = work / "system.img"
            shutil.copy(image, system)
            os.chmod(system, 0o644)
            for name in ("RATEHI.COM", "POWEROFF.COM", "AUTOEXEC.BAT"):
                dosbox.copy_to_image(system, scratch / name)
            case = work / "case.img"
            case.unlink(missing_ok=True)
            dosbox.make_floppy(case, files, free_bytes=free)
            boot(qemu, system, case, protected)
            problems = []
            got = dosbox.read_floppy_status(system, "ST")
            if got != status:
                problems.append(f"status {got}, not {status}")
            output = dosbox.read_floppy_file(case, "DORINFO2.DEF")
            if after is not None and output != after:
                problems.append(f"DORINFO2.DEF holds {output!r:.60}")
            if after is None and output not in (None, b""):
                problems.append(f"a failed run left {len(output)} bytes")
            if dosbox.read_floppy_file(case, "DORINFO1.DEF") != dict(
                    files).get("DORINFO1.DEF"):
                problems.append("the input changed")
            if not dosbox.image_is_sound(case):
                problems.append("the file system is damaged")
            print(f"{'FAILED' if problems else 'passed'}: {what}"
                  + "".join(f"\n    {p}" for p in problems))
            failed += bool(problems)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
