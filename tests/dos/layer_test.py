"""Runs LAYERTST.COM in DOSBox, or under a real DOS kernel in qemu (see
dosbox.py): on a mounted host folder, on a FAT image with a read-only file,
and on a nearly full FAT image (DOSBox reports the read-only bit and a full
disk only on images).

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
        dosbox.make_floppy(work / "old.img", [("OLD.DAT", b"X" * 600)])
        dosbox.make_floppy(work / "none.img", free_bytes=0)
        memory = folder / "MEMORY"
        memory.mkdir()
        shutil.copy(program.parent / "RATEHI.COM", memory)
        shutil.copy(examples / "node1" / "dorinfo1.def", memory)
        # The cut both on the folder and on an image, which does not cut
        # with a write of zero bytes.
        (folder / "OLD.DAT").write_bytes(b"X" * 600)
        # The folder runs, then one session for each image: DOSBox 0.74
        # with several FAT images mounted loses track of their free
        # clusters.
        runs = [("C", "F"), ("C", "C"), ("C", "M"), ("B", "R"), ("B", "D"),
                ("B", "C"), ("B", "Z")]
        images = {"R": "ro.img", "D": "full.img", "C": "old.img",
                  "Z": "none.img"}
        batch = []
        for drive, mode in runs[:3]:
            batch += [f"{drive}:", "CD \\MEMORY" if mode == "M" else "CD \\",
                      f"C:\\LAYERTST.COM {mode} > C:\\OUT{drive}{mode}.TXT"]
        dosbox.run_session([("c", folder)], batch)
        for drive, mode in runs[3:]:
            dosbox.run_session(
                [("c", folder)],
                ["B:", f"C:\\LAYERTST.COM {mode} > C:\\OUTB{mode}.TXT"],
                images=[("b", work / images[mode])])

        ok = True
        for drive, mode in runs:
            out = folder / f"OUT{drive}{mode}.TXT"
            text = out.read_text(errors="replace") if out.exists() else ""
            print(f"LAYERTST {mode} on {drive}: "
                  f"{text.strip() or '(nothing)'}")
            summary = re.search(r"(\d+) passed, (\d+) failed", text)
            if not summary or summary[1] == "0" or summary[2] != "0":
                ok = False
        for image in ("old.img", "none.img"):
            if not dosbox.image_is_sound(work / image):
                print(f"the file system on {image} is damaged")
                ok = False
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
