#!/usr/bin/env python3
"""Writes a deterministic tree of Markdown pages for the serve benchmarks.

Words are drawn from a vocabulary of 4,000 made-up words with Zipf-like
frequencies, as in real prose: a few words are on every page, most on few.

usage: gen_pages.py DIR COUNT [EXTRA_FILES [EXTRA_BYTES]]
  EXTRA_FILES plain files (not markup) are added beside the pages, for the
  figures over a large tree, each EXTRA_BYTES long (default: one short
  line), with the extensions of a site's assets in turn.
"""
import os
import random
import sys

SYLLABLES = ["ka", "lo", "mi", "ren", "tu", "sa", "vel", "mo", "dri", "pan", "qua", "zen", "ho", "li", "ber", "tos"]


def vocabulary(rng, n):
    words, seen = [], set()
    while len(words) < n:
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
        if w not in seen:
            seen.add(w)
            words.append(w)
    return words


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    extra = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    extra_bytes = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    rng = random.Random(6320)
    words = vocabulary(rng, 4000)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    for n in range(count):
        d = os.path.join(root, "part%02d" % (n % 20))
        os.makedirs(d, exist_ok=True)
        out = ["---", "title: Page %d" % n, "description: Benchmark page %d" % n, "---", "", "# Page %d" % n, ""]
        for s in range(rng.randint(3, 6)):
            out += ["## Section %d" % (s + 1), ""]
            for _ in range(rng.randint(2, 4)):
                out += [" ".join(rng.choices(words, weights, k=rng.randint(40, 90))) + ".", ""]
        with open(os.path.join(d, "page%04d.md" % n), "w") as f:
            f.write("\n".join(out) + "\n")
    filler = " ".join(words[:400]) + "\n"
    extensions = [".txt", ".css", ".js", ".json", ".svg"] if extra_bytes else [".txt"]
    for n in range(extra):
        d = os.path.join(root, "assets%02d" % (n % 50))
        os.makedirs(d, exist_ok=True)
        text = "asset %d\n" % n
        if extra_bytes > len(text):
            text += (filler * (extra_bytes // len(filler) + 1))[: extra_bytes - len(text)]
        with open(os.path.join(d, "file%05d%s" % (n, extensions[n % len(extensions)])), "w") as f:
            f.write(text)
    # The two query words of the search figure: mid-frequency words, as a
    # reader would search for (ranks 100 and 300 of the vocabulary).
    print(words[100], words[300])


if __name__ == "__main__":
    main()
