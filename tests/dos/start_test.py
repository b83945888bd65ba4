"""The start of each DOS program on processors and DOS versions that no
emulator here offers: an 8086 and a 286, DOS 1 and DOS 2. The programs'
own bytes run in a processor model (Debian's python3-unicorn, a 386 or
later), with FLAGS as pushed by PUSHF made what an 8086 or a 286 makes
them, and INT 21h and INT 20h answered as the DOS of the case would.

  start_test.py PROGRAM.COM...

Each too old a machine must end the program with 255 (on DOS 1, which has
no exit status, through INT 20h) before it asks DOS for anything else, in
instructions that an 8086 runs as they are meant: no 386 operand or
address size, no 186 or 286 instruction. A good machine must get as far as
the program's own first call of DOS. Exits 77 without the model.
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


class Machine:
    def __init__(self, what, cpu, dos, granted=0x9000, expected="program"):
        self.what, self.cpu, self.dos = what, cpu, dos
        self.granted, self.expected = granted, expected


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
]


def run(image, machine):
    """Runs the start of image on machine. Returns how it ended ("program",
    a status, "int 20h" or a problem) and the instructions that ran before,
    as bytes."""
    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_16)
    uc.mem_map(BASE, 0x10000)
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
    uc.reg_write(reg.UC_X86_REG_SP, 0xFFFE)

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
        else:
            state["end"] = "program"
        uc.emu_stop()

    uc.hook_add(unicorn.UC_HOOK_CODE, on_code)
    uc.hook_add(unicorn.UC_HOOK_INTR, on_interrupt)
    try:
        uc.emu_start(BASE + 0x100, 0, count=100000)
    except unicorn.UcError as error:
        return f"a fault: {error}", state["ran"]
    return state["end"] or "no end in 100000 instructions", state["ran"]


def opcode(code):
    for byte in code:
        if byte not in PREFIXES_8086:
            return byte
    return None


def check(image, machine):
    end, ran = run(image, machine)
    problems = []
    if end != machine.expected:
        problems.append(f"ended with {end!r}, not {machine.expected!r}")
    if machine.expected != "program":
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
        for machine in CASES:
            problems = check(image, machine)
            what = f"{pathlib.Path(program).name}, {machine.what}"
            print(f"{'FAILED' if problems else 'passed'}: {what}"
                  + "".join(f"\n    {p}" for p in problems))
            failed += bool(problems)
            passed += not problems
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
