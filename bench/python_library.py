"""The Python module on a workload of many programs over the same values,
such as population or wide, beside the same work done through the filter.

    python_library.py FILE STACKVM [ROUNDS]

FILE is a workload (bench/workload population > FILE); STACKVM the filter.
Each block's program is compiled with stackvm.compile and the first block's
values are taken for all. Prints the median over ROUNDS (default 5) of:
compile per program; run_many into fresh arrays and into the caller's (out=)
at one job and at one per CPU, in ns per instruction-value (program words
times values); and, for the whole of it from Python, compile and run_many
beside writing the text, running the filter at its default -j and parsing
its lines back into arrays.

Run it with the interpreter the module was built for, the module on
PYTHONPATH (build/bench/python after bench/run's build)."""

import statistics
import subprocess
import sys
import time

import numpy as np

import stackvm


def read_workload(path):
    words = open(path, "rb").read().split()
    texts, values, at = [], None, 0
    while words[at] != b"QUIT":
        end = words.index(b"END", at)
        texts.append(b" ".join(words[at:end]))
        count = int(words[end + 1])
        if values is None:
            values = np.array([int(w) for w in words[end + 2:end + 2 + count]], dtype=np.int32)
        at = end + 2 + count
    return texts, values


def timed(f, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def through_filter(exe, texts, values):
    """What a caller without the library does: format, run, parse back."""
    tail = b" END " + str(len(values)).encode() + b" " + b" ".join(str(v).encode() for v in values) + b"\n"
    stream = b"".join(t + tail for t in texts) + b"QUIT\n"
    out = subprocess.run([exe], input=stream, stdout=subprocess.PIPE, check=True).stdout
    lines = out.split()
    failed = np.array([line == b"ERROR" for line in lines]).reshape(len(texts), len(values))
    results = np.array([0 if line == b"ERROR" else int(line) for line in lines], dtype=np.int32)
    return results.reshape(len(texts), len(values)), failed


def main():
    path, exe = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    texts, values = read_workload(path)
    programs = [stackvm.compile(t) for t in texts]
    work = sum(p.words for p in programs) * len(values)
    print(f"{len(programs)} programs x {len(values)} values, {work:.3g} instruction-values, "
          f"stackvm {stackvm.__version__}")

    t = timed(lambda: [stackvm.compile(x) for x in texts], rounds)
    print(f"compile            {t * 1e9 / len(texts):8.0f} ns per program")
    out = (np.empty((len(programs), len(values)), np.int32), np.empty((len(programs), len(values)), np.uint8))
    for jobs, name in ((1, "1 job"), (None, "one per CPU")):
        fresh = timed(lambda: stackvm.run_many(programs, values, jobs=jobs), rounds)
        into = timed(lambda: stackvm.run_many(programs, values, jobs=jobs, out=out), rounds)
        print(f"run_many, {name:11} {fresh * 1e9 / work:8.3f} ns per instruction-value fresh, "
              f"{into * 1e9 / work:.3f} into out=")

    def library():
        ps = [stackvm.compile(x) for x in texts]
        return stackvm.run_many(ps, values)

    whole = timed(library, rounds)
    text = timed(lambda: through_filter(exe, texts, values), rounds)
    results, outcomes = library()
    filter_results, filter_failed = through_filter(exe, texts, values)
    same = np.array_equal(results, filter_results) and np.array_equal(outcomes != stackvm.OK, filter_failed)
    print(f"from Python        {whole:8.3f} s compile and run_many, {text:.3f} s through the filter "
          f"({text / whole:.1f}x){'' if same else ', RESULTS DIFFER'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
