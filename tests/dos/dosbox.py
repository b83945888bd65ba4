"""Runs DOS batch files in a headless DOSBox and reads back what they record.

DOSBox always exits with status 0 itself, so every batch file writes the
ERRORLEVEL of each program it runs into a file that the host then reads.
A crash or a hang inside DOSBox shows only as a time-out.

With RATELOCK_QEMU_BOOT naming a DOS boot floppy, the same sessions run
under that real DOS kernel instead, in qemu-system-i386 (RATELOCK_QEMU):
DOSBox's DOS is an emulation of its own. Each mounted folder then goes onto
a FAT16 hard disk of its own, C: first, and comes back from it afterwards;
floppy images go in B:, for A: is the boot floppy.
"""

import os
import pathlib
import shutil
import struct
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
BOOT_IMAGE = os.environ.get("RATELOCK_QEMU_BOOT", "")
QEMU = os.environ.get("RATELOCK_QEMU", "qemu-system-i386")


def under_qemu():
    """Whether sessions run under a real DOS kernel rather than DOSBox."""
    return bool(BOOT_IMAGE)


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


def run_session(mounts, batch_lines, images=(), write_protected=False,
                timeout=SESSION_TIMEOUT):
    """Runs the batch in DOSBox, or under qemu. mounts: (drive letter, host
    folder) pairs, the first one holding the batch file; images: (drive
    letter, floppy image) pairs, write-protected if so asked (under qemu
    only: DOSBox cannot). Raises subprocess.TimeoutExpired when the session
    takes longer than timeout seconds."""
    batch_drive, batch_folder = mounts[0]
    batch = pathlib.Path(batch_folder) / "RUN.BAT"
    batch.write_bytes(_batch_file(["@ECHO OFF", *batch_lines]))
    if under_qemu():
        _run_qemu(mounts, batch_drive, images, write_protected, timeout)
    else:
        if write_protected:
            raise ValueError("DOSBox cannot write-protect a drive")
        _run_dosbox(mounts, batch_drive, images, timeout)
    batch.unlink()


def _batch_file(lines):
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def _run_dosbox(mounts, batch_drive, images, timeout):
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
                       timeout=timeout, check=False)


# A few bytes of .COM that stop the machine through qemu's isa-debug-exit
# device (mov dx, 0xF4; mov al, 1; out dx, al; int 20h). qemu then exits
# with (1 << 1) | 1, which none of its own failures gives.
POWER_OFF_COM = bytes([0xBA, 0xF4, 0x00, 0xB0, 0x01, 0xEE, 0xCD, 0x20])
POWERED_OFF = 3


def _run_qemu(mounts, batch_drive, images, write_protected, timeout):
    """Boots a copy of the boot floppy, whose AUTOEXEC.BAT runs the batch
    and powers off, with each mounted folder on a hard disk of its own."""
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        system = scratch / "boot.img"
        shutil.copyfile(BOOT_IMAGE, system)
        (scratch / "POWEROFF.COM").write_bytes(POWER_OFF_COM)
        (scratch / "AUTOEXEC.BAT").write_bytes(_batch_file(
            ["@ECHO OFF", f"{batch_drive}:", f"CALL {batch_drive}:\\RUN.BAT",
             "A:\\POWEROFF.COM"]))
        for name in ("POWEROFF.COM", "AUTOEXEC.BAT"):
            copy_to_image(system, scratch / name)
        command = [QEMU, "-display", "none", "-no-reboot", "-nic", "none",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-drive", f"file={system},if=floppy,index=0,format=raw",
                   "-boot", "a"]
        # DOS names the first partition of each hard disk in turn C:, D:...
        disks = []
        for index, (drive, folder) in enumerate(sorted(mounts)):
            if drive.upper() != "CDEF"[index]:
                raise ValueError(f"under qemu, {drive}: is no hard disk")
            disk = scratch / f"{drive}.img"
            _make_hard_disk(disk, folder)
            disks.append((disk, folder))
            command += ["-drive", f"file={disk},if=ide,index={index},"
                        "format=raw"]
        for drive, image in images:
            if drive.upper() != "B":
                raise ValueError("under qemu, floppy images go in B:")
            command += ["-drive", f"file={image},if=floppy,index=1,format=raw"
                        + (",readonly=on" if write_protected else "")]
        result = subprocess.run(command, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True,
                                timeout=timeout, check=False)
        if result.returncode != POWERED_OFF:
            raise RuntimeError(f"qemu ended with {result.returncode}, not "
                               f"through the batch: {result.stderr.strip()}")
        for disk, folder in disks:
            _read_hard_disk(disk, folder)


# A 31.5 MB disk of 64 cylinders, 16 heads and 63 sectors a track, with one
# FAT16 partition (type 04h, under 32 MB) from the second track on, as DOS
# has laid out small hard disks since 3.0. qemu takes the geometry from the
# partition table.
HEADS, SECTORS, CYLINDERS = 16, 63, 64
DISK_SECTORS = HEADS * SECTORS * CYLINDERS


def _chs(sector):
    """A sector's number as a partition table's three CHS bytes give it."""
    cylinder, rest = divmod(sector, HEADS * SECTORS)
    head, sector = divmod(rest, SECTORS)
    return bytes([head, ((cylinder >> 2) & 0xC0) | (sector + 1),
                  cylinder & 0xFF])


def _partition(disk):
    """The partition, as mtools names it."""
    return f"{disk}@@{SECTORS * 512}"


def _make_hard_disk(disk, folder):
    """Makes disk and copies onto it the files and folders in folder, which
    may hold nothing else: mtools would follow a link."""
    for path in pathlib.Path(folder).rglob("*"):
        if path.is_symlink() or not (path.is_file() or path.is_dir()):
            raise ValueError(f"{path} is neither a file nor a folder")
    entry = (b"\0" + _chs(SECTORS) + b"\x04" + _chs(DISK_SECTORS - 1)
             + struct.pack("<II", SECTORS, DISK_SECTORS - SECTORS))
    with open(disk, "wb") as f:
        f.write(bytes(446) + entry + bytes(48) + b"\x55\xaa")
        f.truncate(DISK_SECTORS * 512)
    # With clusters of 4 sectors there are too many for FAT12: FAT16 it is.
    _mtools("mformat", "-i", _partition(disk), "-T", DISK_SECTORS - SECTORS,
            "-h", HEADS, "-s", SECTORS, "-H", SECTORS, "-c", 4, "::")
    entries = sorted(pathlib.Path(folder).iterdir())
    if entries:
        _mtools("mcopy", "-s", "-i", _partition(disk), *entries, "::")


def _read_hard_disk(disk, folder):
    """Leaves in folder what disk holds, and nothing else."""
    for path in pathlib.Path(folder).iterdir():
        if path.is_dir():
            shutil.rmtree(path)
        else:
            path.unlink()
    _mtools("mcopy", "-s", "-n", "-i", _partition(disk), "::", folder)


def make_floppy(image, files=(), read_only=(), free_bytes=None,
                hidden=(), cluster_sectors=1):
    """Makes a 1.44 MB FAT image of clusters of cluster_sectors sectors
    holding files ((name, bytes) pairs), with the names in read_only marked
    so and those in hidden marked hidden and system. With free_bytes, a
    filler file leaves about that much room: exactly that much when it is
    a whole number of clusters."""
    image = pathlib.Path(image)
    subprocess.run([MKFS_FAT, "-C", "-s", str(cluster_sectors), str(image),
                    "1440"], check=True, stdout=subprocess.DEVNULL)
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
    for name in hidden:
        _mtools("mattrib", "-i", image, "+h", "+s", f"::{name}")


def floppy_attributes(image, name):
    """The letters of the attributes name has on the image (A, R, S, H)."""
    listed = _mtools("mattrib", "-i", image, f"::{name}")
    return set(listed.split("::")[0].replace(" ", ""))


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
