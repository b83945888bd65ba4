"""Runs LAYERTST.COM in DOSBox: on a mounted host folder, on a FAT image
with a read-only file, and on a nearly full FAT image (DOSBox reports the
read-only bit and a full disk only on images).

  layer_test.py LAYERTST.COM EXAMPLES_DIR

It also starts RATEHI.COM, from beside LAYERTST.COM, with too little memory.
"""

import pathlib
import re
import shutil
import sys
import tempfile

import dosbox


def main():
    program, examples = (pathlib.Path(arg).resolve() for arg in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        folder = work / "c"
        (folder / "LAYERDIR").mkdir(parents=True)
        shutil.copy(program, folder / "LAYERTST.COM")
        dosbox.make_floppy(work / "ro.img", [("RO.DAT", b"KEEP")],
                           read_only=["RO.DAT"])
        dosbox.make_floppy(work / "full.img", free_bytes=8192)
        memory = folder / "MEMORY"
        memory.mkdir()
        shutil.copy(program.parent / "RATEHI.COM", memory)
        shutil.copy(examples / "node1" / "dorinfo1.def", memory)
        runs = [("C", "F"), ("A", "R"), ("B", "D"), ("C", "M")]
        batch = []
        for drive, mode in runs:
            batch += [f"{drive}:", "CD \\MEMORY" if mode == "M" else "CD \\",
                      f"C:\\LAYERTST.COM {mode} > C:\\OUT{mode}.TXT"]
        dosbox.run_session([("c", folder)], batch,
                           images=[("a", work / "ro.img"),
                                   ("b", work / "full.img")])

        ok = True
        for _, mode in runs:
            out = folder / f"OUT{mode}.TXT"
            text = out.read_text(errors="replace") if out.exists() else ""
            print(f"LAYERTST {mode}: {text.strip() or '(nothing)'}")
            summary = re.search(r"(\d+) passed, (\d+) failed", text)
            if not summary or summary[1] == "0" or summary[2] != "0":
                ok = False
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
