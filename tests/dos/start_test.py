"""The start of each DOS program on processors and DOS versions that no
emulator here offers: an 8086 and a 286, DOS 1 and DOS 2. The programs'
own bytes run in a processor model (Debian's python3-unicorn, a 386 or
later), with FLAGS as pushed by PUSHF made what an 8086 or a 286 makes
them, and INT 21h and INT 20h answered as the DOS of the case would.

  start_test.py PROGRAM.COM...

Each too old a machine must end the program with 255 before it asks DOS
for anything else. (DOS 1 has no exit status: there INT 20h ends it.) The
program must get there in instructions that an 8086 runs as they are
meant: no 386 operand or address size, no 186 or 286 instruction. A good
machine must get as far as the program's own first call of DOS.

DOS promises little of the state a program starts in: the upper half of
ESP may be set, the direction flag too, and the memory past the image is
not zeroed. A good machine started so must run the program whole over a
door file, to its normal exit with the output it should write. A small
model of DOS answers its file calls. Exits 77 without the model.
"""

import pathlib
import sys

try:
    import unicorn
    from unicorn import x86_const as reg
except ImportError:
    print("skipped: no python3-unicorn")
    sys.exit(77)

SEGMENT = 0x1000
BASE = SEGMENT * 16

# Opcodes that an 8086 lacks or runs as something else: the 186 and 286
# ones, the 386 size and segment prefixes, and 0Fh, which opens every
# later two-byte opcode.
NOT_8086 = ({0x0F, 0xC0, 0xC1, 0xC8, 0xC9, 0x64, 0x65, 0x66, 0x67}
            | set(range(0x60, 0x70)))
PREFIXES_8086 = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}

# The bits 12 to 15 of FLAGS as PUSHF gives them.
FLAGS_HIGH = 0xF000


# A door file, and its rate line as each program writes it.
DOOR_FILE = (b"THE CASTLE BBS\r\nJANE\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n"
             * 40)
RATE_LINES = {"RATEHI": b"38400 BAUD,N,8,1\r\n",
              "RATEMID": b"19200 BAUD,N,8,1\r\n",
              "RATELO": b"9600 BAUD,N,8,1\r\n"}


def door_output(program):
    """What `program` makes of DOOR_FILE."""
    return DOOR_FILE.replace(b"2400 BAUD,N,8,1\r\n", RATE_LINES[program])


class Machine:
    """A machine and the state DOS starts the program in. With `run`, the
    program runs whole over DOOR_FILE and must end with status 0 and the
    output written. `esp_high` is the upper half of ESP at the start;
    `direction` tells whether the direction flag is set then."""

    def __init__(self, what, cpu, dos, granted=0x9000, expected="program",
                 run=False, esp_high=0, direction=False):
        self.what, self.cpu, self.dos = what, cpu, dos
        self.granted, self.expected = granted, expected
        self.run, self.esp_high, self.direction = run, esp_high, direction


CASES = [
    Machine("an 8086 on DOS 6.22", "8086", (6, 22), expected=255),
    Machine("a 286 on DOS 5.0", "286", (5, 0), expected=255),
    Machine("a 286 on DOS 2.11", "286", (2, 11), expected=255),
    Machine("an 8086 on DOS 1.25", "8086", (1, 25), expected="int 20h"),
    Machine("a 386 on DOS 1.25", "386", (1, 25), expected="int 20h"),
    Machine("a 386 on DOS 2.11", "386", (2, 11), expected=255),
    Machine("a 386 on DOS 3.0", "386", (3, 0)),
    Machine("a 386 on DOS 7.10", "386", (7, 10)),
    Machine("a 386 granted 256 bytes", "386", (5, 0), granted=0x10,
            expected=255),
    Machine("a 386 on DOS 5.0, a whole run", "386", (5, 0), run=True,
            expected=0),
    Machine("a 386 on DOS 5.0, a whole run started with ESP's upper half "
            "set", "386", (5, 0), run=True, expected=0, esp_high=0x1234),
    Machine("a 386 on DOS 5.0, a whole run started with the direction flag "
            "set", "386", (5, 0), run=True, expected=0, direction=True),
]

CARRY = 0x0001
DIRECTION = 0x0400


class ModelDos:
    """The INT 21h file services a run asks for, over files kept here by
    their upper-case names: enough of DOS for a whole run, each answer as
    DOS gives it. A call it does not know ends the run as a problem."""

    def __init__(self, files):
        self.files = dict(files)
        self.open = {}  # handle: [name, position, writable]
        self.printed = b""

    def name_at(self, uc, offset):
        name = b""
        while True:
            byte = bytes(uc.mem_read(BASE + offset + len(name), 1))
            if byte == b"\0":
                return name.decode("ascii").upper()
            name += byte

    def answer(self, uc):
        """Answers the call in the registers; returns None, or why the run
        cannot go on."""
        r = {name: uc.reg_read(getattr(reg, f"UC_X86_REG_{name.upper()}"))
             for name in ("ax", "bx", "cx", "dx")}
        ah, al = r["ax"] >> 8, r["ax"] & 0xFF
        out = {}
        error = None
        if ah in (0x25, 0x35):  # interrupt vectors: kept by nobody here
            pass
        elif ah == 0x36:  # room on the default drive: plenty
            out = {"ax": 4, "bx": 1000, "cx": 512, "dx": 2000}
        elif ah == 0x43 and al == 0:
            if self.name_at(uc, r["dx"]) in self.files:
                out = {"cx": 0x20}
            else:
                error = 2
        elif ah in (0x3D, 0x5B):
            name = self.name_at(uc, r["dx"])
            if (name in self.files) != (ah == 0x3D):
                error = 2 if ah == 0x3D else 80
            else:
                self.files.setdefault(name, b"")
                handle = 5 + len(self.open)
                self.open[handle] = [name, 0, ah == 0x5B or al != 0]
                out = {"ax": handle}
        elif ah == 0x3E:
            if self.open.pop(r["bx"], None) is None:
                error = 6
        elif ah == 0x44 and al == 0:
            out = {"dx": 0x80D3 if r["bx"] < 5 else 0x0002}
        elif ah == 0x3F and r["bx"] in self.open:
            name, at, _ = self.open[r["bx"]]
            data = self.files[name][at:at + r["cx"]]
            uc.mem_write(BASE + r["dx"], data)
            self.open[r["bx"]][1] += len(data)
            out = {"ax": len(data)}
        elif ah == 0x40 and r["bx"] in (1, 2):
            self.printed += bytes(uc.mem_read(BASE + r["dx"], r["cx"]))
            out = {"ax": r["cx"]}
        elif ah == 0x40 and r["bx"] in self.open:
            name, at, writable = self.open[r["bx"]]
            if not writable:
                error = 5
            else:
                data = bytes(uc.mem_read(BASE + r["dx"], r["cx"]))
                old = self.files[name]
                self.files[name] = (old[:at] if not data
                                    else old[:at] + data
                                    + old[at + len(data):])
                self.open[r["bx"]][1] += len(data)
                out = {"ax": len(data)}
        elif ah == 0x42 and r["bx"] in self.open and al <= 2:
            name, at, _ = self.open[r["bx"]]
            offset = r["cx"] << 16 | r["dx"]
            if offset >= 1 << 31:
                offset -= 1 << 32
            base = (0, at, len(self.files[name]))[al]
            at = base + offset
            self.open[r["bx"]][1] = at
            out = {"ax": at & 0xFFFF, "dx": at >> 16}
        elif ah == 0x57 and al == 0 and r["bx"] in self.open:
            out = {"cx": 0x6000, "dx": 0x5A21}
        else:
            return f"INT 21h AX={r['ax']:04X} BX={r['bx']:04X}, unanswered"
        if error is not None:
            out = {"ax": error}
        for name, value in out.items():
            uc.reg_write(getattr(reg, f"UC_X86_REG_{name.upper()}"), value)
        flags = uc.reg_read(reg.UC_X86_REG_EFLAGS)
        uc.reg_write(reg.UC_X86_REG_EFLAGS,
                     flags | CARRY if error is not None else flags & ~CARRY)
        return None


def run(image, machine, dos=None):
    """Runs the start of `image` on `machine`, or with `dos` (a ModelDos)
    the whole program. Returns how it ended ("program", a status, "int 20h"
    or a problem) and the instructions that ran before, as bytes."""
    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_16)
    uc.mem_map(BASE, 0x10000)
    # DOS leaves in memory whatever was there before.
    uc.mem_write(BASE, b"\xAA" * 0x10000)
    # The program segment prefix: INT 20h at 0, the first segment past the
    # grant at 2, an empty command tail at 80h.
    psp = bytearray(0x100)
    psp[0:2] = b"\xcd\x20"
    psp[2:4] = (SEGMENT + machine.granted).to_bytes(2, "little")
    psp[0x80:0x82] = b"\x00\r"
    uc.mem_write(BASE, bytes(psp) + image)
    for segment in (reg.UC_X86_REG_CS, reg.UC_X86_REG_DS, reg.UC_X86_REG_ES,
                    reg.UC_X86_REG_SS):
        uc.reg_write(segment, SEGMENT)
    uc.reg_write(reg.UC_X86_REG_ESP, machine.esp_high << 16 | 0xFFFE)
    if machine.direction:
        uc.reg_write(reg.UC_X86_REG_EFLAGS,
                     uc.reg_read(reg.UC_X86_REG_EFLAGS) | DIRECTION)

    state = {"end": None, "ran": [], "after_pushf": False}

    def on_code(uc, address, size, _):
        if state["after_pushf"]:
            state["after_pushf"] = False
            sp = uc.reg_read(reg.UC_X86_REG_SP)
            pushed = int.from_bytes(uc.mem_read(BASE + sp, 2), "little")
            if machine.cpu == "8086":
                pushed |= FLAGS_HIGH
            elif machine.cpu == "286":
                pushed &= ~FLAGS_HIGH
            uc.mem_write(BASE + sp, pushed.to_bytes(2, "little"))
        code = bytes(uc.mem_read(address, size))
        state["ran"].append(code)
        state["after_pushf"] = code == b"\x9c"

    def on_interrupt(uc, number, _):
        ax = uc.reg_read(reg.UC_X86_REG_AX)
        if number == 0x20:
            state["end"] = "int 20h"
        elif number != 0x21:
            state["end"] = f"INT {number:02X}h"
        elif ax >> 8 == 0x30:
            major, minor = machine.dos
            uc.reg_write(reg.UC_X86_REG_AX, minor << 8 | major)
            return
        elif ax >> 8 == 0x4C and machine.dos[0] >= 2:
            state["end"] = ax & 0xFF
        elif ax >> 8 == 0x4C:
            # DOS 1 lacks the function: AL 0, and on.
            uc.reg_write(reg.UC_X86_REG_AX, ax & 0xFF00)
            return
        elif dos is not None:
            state["end"] = dos.answer(uc)
            if state["end"] is None:
                return
        else:
            state["end"] = "program"
        uc.emu_stop()

    uc.hook_add(unicorn.UC_HOOK_CODE, on_code)
    uc.hook_add(unicorn.UC_HOOK_INTR, on_interrupt)
    most = 100000 if dos is None else 5000000
    try:
        uc.emu_start(BASE + 0x100, 0, count=most)
    except unicorn.UcError as error:
        return f"a fault: {error}", state["ran"]
    if state["end"] is None:
        return f"no end in {most} instructions", state["ran"]
    return state["end"], state["ran"]


def opcode(code):
    for byte in code:
        if byte not in PREFIXES_8086:
            return byte
    return None


def check(image, machine, program):
    dos = ModelDos({"DORINFO1.DEF": DOOR_FILE}) if machine.run else None
    end, ran = run(image, machine, dos)
    problems = []
    if end != machine.expected:
        problems.append(f"ended with {end!r}, not {machine.expected!r}")
    if dos is not None:
        output = dos.files.get("DORINFO2.DEF")
        if output != door_output(program):
            problems.append(f"DORINFO2.DEF holds {output!r:.60}")
        if dos.files["DORINFO1.DEF"] != DOOR_FILE:
            problems.append("DORINFO1.DEF changed")
        if dos.printed:
            problems.append(f"printed {dos.printed!r:.60}")
    if machine.expected not in ("program", 0):
        for code in ran:
            if opcode(code) in NOT_8086:
                problems.append(f"ran {code.hex(' ')}, which an 8086 "
                                "does not")
                break
    return problems


def main():
    failed = passed = 0
    for program in sys.argv[1:]:
        image = pathlib.Path(program).read_bytes()
        name = pathlib.Path(program).stem
        for machine in CASES:
            problems = check(image, machine, name)
            what = f"{pathlib.Path(program).name}, {machine.what}"
            print(f"{'FAILED' if problems else 'passed'}: {what}"
                  + "".join(f"\n    {p}" for p in problems))
            failed += bool(problems)
            passed += not problems
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
