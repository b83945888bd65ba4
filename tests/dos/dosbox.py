"""Runs DOS batch files in a headless DOSBox and reads back what they record.

DOSBox always exits with status 0 itself, so every batch file writes the
ERRORLEVEL of each program it runs into a file that the host then reads.
A crash or a hang inside DOSBox shows only as a time-out.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

# Quiet, headless and as fast as the host allows.
CONF = """\
[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[ipx]
ipx=false
[dos]
umb=false
"""

SESSION_TIMEOUT = 120

# The tools, as CMake found them; mkfs.fat and fsck.fat often stand in
# /sbin, off a user's PATH.
DOSBOX = os.environ.get("RATELOCK_DOSBOX", "dosbox")
MKFS_FAT = os.environ.get("RATELOCK_MKFS_FAT", "mkfs.fat")
FSCK_FAT = os.environ.get("RATELOCK_FSCK_FAT", "fsck.fat")
MTOOLS_DIR = os.path.dirname(os.environ.get("RATELOCK_MCOPY", "mcopy"))


def record_status(path):
    """Batch lines that add the last ERRORLEVEL to path as S0, S1 or S255
    (S1 stands for anything from 1 to 254). DOSBox opens a redirection
    even when the IF before it is false, so each line appends."""
    return [
        f"IF NOT ERRORLEVEL 1 ECHO S0>>{path}",
        f"IF ERRORLEVEL 1 IF NOT ERRORLEVEL 255 ECHO S1>>{path}",
        f"IF ERRORLEVEL 255 ECHO S255>>{path}",
    ]


def read_status(path):
    """The status a batch file recorded, as an int; None unless it recorded
    exactly one."""
    try:
        lines = pathlib.Path(path).read_text(encoding="ascii").split()
    except FileNotFoundError:
        return None
    if len(lines) != 1 or not lines[0].startswith("S"):
        return None
    return int(lines[0][1:])


def run_session(mounts, batch_lines, images=()):
    """Runs the batch in DOSBox. mounts: (drive letter, host folder) pairs,
    the first one holding the batch file; images: (drive letter, floppy
    image) pairs. Raises on a time-out."""
    batch_drive, batch_folder = mounts[0]
    batch = pathlib.Path(batch_folder) / "RUN.BAT"
    batch.write_bytes(("\r\n".join(["@ECHO OFF", *batch_lines]) + "\r\n")
                      .encode("ascii"))
    with tempfile.TemporaryDirectory() as home:
        conf = pathlib.Path(home) / "dosbox.conf"
        conf.write_text(CONF)
        command = [DOSBOX, "-conf", str(conf)]
        for drive, folder in mounts:
            command += ["-c", f"mount {drive} {folder}"]
        for drive, image in images:
            command += ["-c", f"imgmount {drive} {image} -t floppy"]
        command += ["-c", f"{batch_drive}:",
                    "-c", f"call {batch_drive}:\\RUN.BAT", "-c", "exit"]
        env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy",
                   SDL_AUDIODRIVER="dummy")
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=SESSION_TIMEOUT, check=False)
    batch.unlink()


def make_floppy(image, files=(), read_only=(), free_bytes=None):
    """Makes a 1.44 MB FAT image holding files ((name, bytes) pairs), with
    the names in read_only marked so. With free_bytes, a filler file leaves
    about that much room."""
    image = pathlib.Path(image)
    subprocess.run([MKFS_FAT, "-C", str(image), "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in files:
            source = pathlib.Path(scratch) / name
            source.write_bytes(data)
            _mtools("mcopy", "-i", image, source, f"::{name}")
        if free_bytes is not None:
            filler = pathlib.Path(scratch) / "FILLER.BIN"
            filler.write_bytes(bytes(floppy_free_bytes(image) - free_bytes))
            _mtools("mcopy", "-i", image, filler, "::FILLER.BIN")
    for name in read_only:
        _mtools("mattrib", "-i", image, "+r", f"::{name}")


def image_is_sound(image):
    """Whether fsck.fat, changing nothing, finds the image's file system
    sound."""
    result = subprocess.run([FSCK_FAT, "-n", str(image)],
                            capture_output=True, text=True, check=False)
    return result.returncode == 0


def copy_to_image(image, source):
    """Copies the host file source onto the image, over any file of its
    name."""
    _mtools("mcopy", "-o", "-i", image, source, f"::{pathlib.Path(source).name}")


def read_floppy_status(image, name):
    """The status a batch file recorded in name on the image, as
    read_status gives it."""
    data = read_floppy_file(image, name)
    if data is None:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / name
        path.write_bytes(data)
        return read_status(path)


def floppy_free_bytes(image):
    listing = _mtools("mdir", "-i", image, "::")
    last = listing.strip().splitlines()[-1]
    return int("".join(c for c in last if c.isdigit()))


def read_floppy_file(image, name):
    """The bytes of name on the image; None when it is not there."""
    result = subprocess.run([_mtool("mtype"), "-i", str(image), f"::{name}"],
                            capture_output=True, env=_MTOOLS_ENV,
                            check=False)
    return result.stdout if result.returncode == 0 else None


# mtools would otherwise read the machine's own settings.
_MTOOLS_ENV = dict(os.environ, MTOOLSRC="/dev/null", MTOOLS_SKIP_CHECK="1")


def _mtool(name):
    """One of mtools' commands, from beside mcopy."""
    return os.path.join(MTOOLS_DIR, name)


def _mtools(name, *args):
    return subprocess.run([_mtool(name), *(str(arg) for arg in args)],
                          check=True,
                          capture_output=True, text=True,
                          env=_MTOOLS_ENV).stdout


def run_program(program):
    """Runs one DOS program in the current folder, mounted as C:, and
    returns its ERRORLEVEL (1 for anything from 1 to 254)."""
    program = pathlib.Path(program).resolve()
    node = pathlib.Path.cwd()
    with tempfile.TemporaryDirectory() as scratch:
        status = pathlib.Path(scratch) / "ST"
        run_session([("e", scratch), ("c", node), ("d", program.parent)],
                    ["C:", f"D:\\{program.name}", *record_status("E:\\ST")])
        result = read_status(status)
    if result is None:
        raise RuntimeError(f"{program.name} recorded no status")
    return result


if __name__ == "__main__":
    # As an emulator: dosbox.py PROGRAM.COM runs it here and exits with its
    # status.
    sys.exit(run_program(sys.argv[1]))
