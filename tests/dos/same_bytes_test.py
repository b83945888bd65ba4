"""The DOS build turns the same input bytes into the same output bytes, and
the same status, as the Linux build.

  same_bytes_test.py DOS_PROGRAM LINUX_PROGRAM EXAMPLES_DIR CORPUS_DIR

Every input runs in one session, in DOSBox or under qemu (see dosbox.py),
each in a folder of its own.
"""

import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

import dosbox

A79 = b"A" * 79


def stream_cases():
    """The inputs of the door stream suite's reading table."""
    return [
        b"AB\nCD\n", b"AB\r\nCD\r\n", b"A\rB\r\n", b"AB\rCD\r", b"AB\r",
        b"AB\r\n\x1aCD\r\n", b"AB\x1aCD\r\n", b"", b"\x1a", b"AB\r\nCD",
        b"A\0B\r\nC\r\n", b"\xff\x80\xe9\r\n", b"\r\n\n",
        b"A" * 78 + b"\r\n", b"A" * 79 + b"\r\n", b"A" * 80 + b"\n",
        b"A" * 100 + b"\r\n", b"A" * 160, b"\r" * 10 + b"A" * 78 + b"\r\n",
    ]


def rule_cases():
    """The inputs of the rate rule suite: each line on its own, between two
    others, and the whole files."""
    lines = [
        b"300 BAUD,N,8,1", b"1200 BAUD,N,8,1", b"2400 BAUD,E,7,1",
        b"9600 BAUD,N,8,1", b"19200 BAUD,N,8,1", b"2400 BAUD", b"300 BAUDX",
        b"600 BAUD,N,8,1", b"4800 BAUD,N,8,1", b"14400 BAUD,N,8,1",
        b"38400 BAUD,N,8,1", b"0 BAUD,N,8,1", b"300", b"300 baud",
        b"300BAUD", b"300  BAUD", b" 300 BAUD", b"2400 BAU", b"546", b"500",
        b"32767", b"-1", b"COM1", b"", b"2400\0BAUD", b"2400 BAUD\0x",
    ]
    files = [
        b"COM1\r\n2400 BAUD,N,8,1\r\nJOHN\r\n1200 BAUD,N,8,1\r\n",
        b"COM1\r\n2400 BAUD,N,8,1\r\n500\r\n45\r\n",
        b"COM1\r\n2400 BAUD", b"COM1\r\nJOHN", b"A" * 100 + b"\r\n",
        b"9600 BAUD" + b"," * 70 + b"\r\nX\r\n",
        b"9600 BAUD" + b"," * 69 + b"\r\n",
        b"2400 BAUD" + b"-" * 300 + b"\r\n",
        b"500" + b"X" * 96 + b"\r\n", A79 + b"2400 BAUD,N,8,1\r\n",
        A79 + b"A\r\n2400 BAUD\r\n",
    ]
    return [b"COM1\r\n" + line + b"\r\nJOHN\r\n" for line in lines] + files


def generated_cases():
    """Long lines, lines across the 512-byte blocks the streams read, mixed
    CR, LF, Ctrl-Z, zero and 8-bit bytes, and a file over 64 KiB."""
    cases = [b"9600 BAUD" + b"x" * n + b"\r\n" for n in (68, 69, 70, 71)]
    cases += [b"L" * n for n in (511, 512, 513, 1023, 1024, 1025)]
    for at in (510, 511, 512, 513):
        cases.append(b"A" * at + b"\r\n2400 BAUD,N,8,1\r\nZ\r\n")
        cases.append(b"B" * at + b"\x1aafter")
        cases.append(b"C" * at + b"\n" * 600)
    cases.append(b"\n" * 1500)
    cases.append(b"\r" * 1500 + b"2400 BAUD\r\n")
    rng = random.Random(8)
    alphabet = b"\r\n\x1a\0\xff\x80 ,0123456789BAUDN"
    for size in (1, 7, 80, 200, 511, 513, 900, 1600, 3000):
        for _ in range(4):
            cases.append(bytes(rng.choice(alphabet) for _ in range(size)))
    for size in (50, 700, 2048):
        cases.append(bytes(rng.randrange(256) for _ in range(size)))
    # Past 64 KiB, where a file's length and position need more than 16
    # bits.
    cases.append(b"".join(b"LINE %05d\r\n2400 BAUD,N,8,1\r\n" % n
                          for n in range(2600)))
    # A typical door file with its rate line at every block boundary.
    node = b"".join(b"LINE %d\r\n" % n for n in range(1, 60))
    for cut in range(500, 520, 3):
        cases.append(node[:cut] + b"1200 BAUD,N,8,1\r\n" + node[cut:])
    return cases


def linux_run(program, data, folder):
    folder.mkdir()
    (folder / "dorinfo1.def").write_bytes(data)
    status = subprocess.run([program], cwd=folder, timeout=30,
                            check=False).returncode
    output = folder / "dorinfo2.def"
    return status, output.read_bytes() if output.exists() else None


def main():
    dos_program, linux_program, examples, corpus = (
        pathlib.Path(arg).resolve() for arg in sys.argv[1:5])
    inputs = [(examples / "node1" / "dorinfo1.def").read_bytes()]
    inputs += [p.read_bytes() for p in sorted(corpus.iterdir())]
    inputs += stream_cases() + rule_cases() + generated_cases()

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        dos_root = work / "dos"
        dos_root.mkdir()
        shutil.copy(dos_program, dos_root / dos_program.name)
        batch = []
        for n, data in enumerate(inputs):
            folder = dos_root / f"C{n:03d}"
            folder.mkdir()
            (folder / "dorinfo1.def").write_bytes(data)
            batch += [f"CD \\C{n:03d}", f"C:\\{dos_program.name}",
                      *dosbox.record_status("ST")]
        dosbox.run_session([("c", dos_root)], batch)

        failures = 0
        for n, data in enumerate(inputs):
            folder = dos_root / f"C{n:03d}"
            dos_status = dosbox.read_status(folder / "ST")
            output = folder / "DORINFO2.DEF"
            dos_output = output.read_bytes() if output.exists() else None
            linux = linux_run(linux_program, data, work / f"linux{n}")
            if (dos_status, dos_output) != linux:
                failures += 1
                print(f"input {n} ({len(data)} bytes, {data[:40]!r}...): "
                      f"DOS status {dos_status}, output {dos_output!r:.80}; "
                      f"Linux status {linux[0]}, output {linux[1]!r:.80}")
        print(f"{len(inputs)} inputs, {failures} differ")
        return 1 if failures or len(inputs) < 100 else 0


if __name__ == "__main__":
    sys.exit(main())
