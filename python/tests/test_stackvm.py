"""The module stackvm against a reference executor written here in Python,
and its handling of arrays, threads, reasons and malformed text."""

import pickle
import random
import sys
import threading
import time

import numpy as np
import pytest

import stackvm

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
LIMIT = 10**9
BINARY = ("ADD", "SUB", "MUL", "DIV", "MOD")
UNARY = ("POP", "INV", "DUP")
INSTRUCTIONS = BINARY + UNARY + ("SWP", "NUM")


class Failed(Exception):
    def __init__(self, outcome):
        self.outcome = outcome


def quotient(y, x):
    q = abs(y) // abs(x)
    return q if (y < 0) == (x < 0) else -q


def reference(words, value):
    """(result, outcome) of one run, built from the machine's rules alone."""
    stack = [value]

    def need(k):
        if len(stack) < k:
            raise Failed(stackvm.TOO_FEW)

    def limited(v):
        if abs(v) > LIMIT:
            raise Failed(stackvm.MAGNITUDE)
        return v

    def fits(v):
        if not INT_MIN <= v <= INT_MAX:
            raise Failed(stackvm.BEYOND_32_BITS)
        return v

    try:
        it = iter(words)
        for w in it:
            if w == "NUM":
                stack.append(int(next(it)))
            elif w == "POP":
                need(1)
                stack.pop()
            elif w == "INV":
                need(1)
                stack.append(fits(-stack.pop()))
            elif w == "DUP":
                need(1)
                stack.append(stack[-1])
            elif w == "SWP":
                need(2)
                stack[-1], stack[-2] = stack[-2], stack[-1]
            elif w in BINARY:
                need(2)
                x, y = stack.pop(), stack.pop()
                if w == "ADD":
                    stack.append(limited(y + x))
                elif w == "SUB":
                    stack.append(limited(y - x))
                elif w == "MUL":
                    stack.append(limited(y * x))
                elif x == 0:
                    raise Failed(stackvm.DIVIDE_BY_ZERO)
                elif w == "DIV":
                    stack.append(fits(quotient(y, x)))
                else:
                    stack.append(y - quotient(y, x) * x)
        if len(stack) != 1:
            raise Failed(stackvm.LEAVES)
    except Failed as f:
        return 0, f.outcome
    return stack[0], stackvm.OK


def random_program(rng, length):
    words = []
    for _ in range(length):
        w = rng.choice(INSTRUCTIONS)
        words.append(w)
        if w == "NUM":
            words.append(str(rng.choice((0, 1, -1, 2, 7, LIMIT, -LIMIT, INT_MIN, INT_MAX, rng.randint(-99, 99)))))
    return " ".join(words)


PROGRAMS = [
    "",
    "DUP MUL",
    "DUP MUL DUP MUL",
    "NUM 3 SWP SUB",
    "NUM -7 MOD",
    "NUM 0 DIV",
    "INV",
    "NUM -1 DIV",
    "DUP ADD DUP ADD",
    "POP NUM 5",
    "DUP",
    "POP POP",
    "NUM 1000000000 ADD",
    "DUP NUM 3 DIV SWP NUM 3 MOD ADD",
    "FOO DUP BAR MUL",
] + [random_program(random.Random(seed), seed % 30 + 1) for seed in range(200)]

VALUES = [0, 1, -1, 2, -2, 3, 7, -7, 99, 31623, -31623, 40000, LIMIT, -LIMIT, LIMIT + 1,
          INT_MAX, INT_MIN, INT_MIN + 1] + list(range(-40, 41))


def expected(text, values):
    results, outcomes = zip(*(reference(text.split(), v) for v in values)) if values else ((), ())
    return np.array(results, dtype=np.int32), np.array(outcomes, dtype=np.uint8)


def test_runs_as_the_reference_does():
    for text in PROGRAMS:
        results, outcomes = stackvm.compile(text).run(VALUES)
        want_results, want_outcomes = expected(text, VALUES)
        assert results.dtype == np.int32 and outcomes.dtype == np.uint8
        np.testing.assert_array_equal(outcomes, want_outcomes, err_msg=text)
        np.testing.assert_array_equal(results, want_results, err_msg=text)


def test_every_outcome_is_reached():
    seen = set()
    for text in PROGRAMS:
        seen.update(stackvm.compile(text).run(VALUES)[1].tolist())
    assert seen == {stackvm.OK, stackvm.TOO_FEW, stackvm.MAGNITUDE, stackvm.DIVIDE_BY_ZERO,
                    stackvm.BEYOND_32_BITS, stackvm.LEAVES}
    assert [stackvm.OK, stackvm.TOO_FEW, stackvm.MAGNITUDE, stackvm.DIVIDE_BY_ZERO, stackvm.BEYOND_32_BITS,
            stackvm.LEAVES] == list(range(6))


@pytest.mark.parametrize("jobs", [None, 1, 2, 8, 10**30])
def test_run_many_gives_each_programs_run(jobs):
    programs = [stackvm.compile(t) for t in PROGRAMS]
    values = np.array(VALUES * 5, dtype=np.int32)
    results, outcomes = stackvm.run_many(programs, values, jobs=jobs)
    assert results.shape == outcomes.shape == (len(programs), len(values))
    for i, p in enumerate(programs):
        r, o = p.run(values)
        np.testing.assert_array_equal(results[i], r)
        np.testing.assert_array_equal(outcomes[i], o)


def test_run_many_fills_the_callers_arrays():
    programs = [stackvm.compile(t) for t in PROGRAMS[:20]]
    want = stackvm.run_many(programs, VALUES)
    out = (np.full((20, len(VALUES)), 77, dtype=np.int32), np.full((20, len(VALUES)), 77, dtype=np.uint8))
    got = stackvm.run_many(programs, VALUES, out=out)
    assert got[0] is out[0] and got[1] is out[1]
    np.testing.assert_array_equal(out[0], want[0])
    np.testing.assert_array_equal(out[1], want[1])

    good_results, good_outcomes = out
    bad = [
        ((good_results.astype(np.int64), good_outcomes), TypeError),
        ((good_results, good_outcomes.astype(np.int32)), TypeError),
        ((good_results[:5], good_outcomes[:5]), ValueError),
        ((np.zeros((len(VALUES), 20), np.int32).T, good_outcomes), ValueError),
        ((good_results,), ValueError),
        (good_results, TypeError),
    ]
    read_only = good_results.copy()
    read_only.flags.writeable = False
    bad.append(((read_only, good_outcomes), ValueError))
    for wrong, error in bad:
        with pytest.raises(error):
            stackvm.run_many(programs, VALUES, out=wrong)


@pytest.mark.parametrize("jobs", [0, -1, "2", 1.5])
def test_run_many_refuses_a_wrong_jobs(jobs):
    with pytest.raises((ValueError, TypeError)):
        stackvm.run_many([stackvm.compile("DUP")], [1], jobs=jobs)


def test_run_many_takes_programs_from_any_iterable():
    p, q = stackvm.compile("DUP MUL"), stackvm.compile("INV")
    for programs in ([p, q], (p, q), (x for x in (p, q)), {"a": p, "b": q}.values()):
        results, _ = stackvm.run_many(programs, [3])
        assert results.tolist() == [[9], [-3]]
    with pytest.raises(TypeError, match=r"programs\[1\]"):
        stackvm.run_many([p, "DUP"], [1])
    with pytest.raises(TypeError):
        stackvm.run_many(5, [1])


# What values may be: each as given, and the int32 values it must mean.
ACCEPTED = [
    ("list", [5, -3, INT_MAX, INT_MIN], [5, -3, INT_MAX, INT_MIN]),
    ("range", range(-3, 4), list(range(-3, 4))),
    ("int64 within range", np.array([INT_MIN, -1, 0, INT_MAX], dtype=np.int64), [INT_MIN, -1, 0, INT_MAX]),
    ("uint32 within range", np.array([0, INT_MAX], dtype=np.uint32), [0, INT_MAX]),
    ("int8", np.array([-128, 127], dtype=np.int8), [-128, 127]),
    ("uint16", np.array([65535], dtype=np.uint16), [65535]),
    ("big-endian int32", np.array([1, -2, 300], dtype=">i4"), [1, -2, 300]),
    ("non-contiguous int32", np.arange(20, dtype=np.int32)[::3], list(range(0, 20, 3))),
    ("non-contiguous int64", np.arange(-10, 10, dtype=np.int64)[::-2], list(range(9, -11, -2))),
    ("unaligned int32", np.frombuffer(b"\0" + np.array([7, -8], dtype=np.int32).tobytes(), dtype=np.int32,
                                      count=2, offset=1), [7, -8]),
    ("empty list", [], []),
    ("empty int64", np.array([], dtype=np.int64), []),
    ("Python ints beyond 64 bits away", [2**31 - 1, -(2**31)], [INT_MAX, INT_MIN]),
]


@pytest.mark.parametrize("name,values,meant", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_takes_any_integer_array_like(name, values, meant):
    p = stackvm.compile("DUP DUP MUL SWP POP")
    results, outcomes = p.run(values)
    want_results, want_outcomes = expected("DUP DUP MUL SWP POP", meant)
    assert results.shape == outcomes.shape == (len(meant),)
    np.testing.assert_array_equal(results, want_results)
    np.testing.assert_array_equal(outcomes, want_outcomes)
    many = stackvm.run_many([p, p], values)
    assert many[0].shape == (2, len(meant))
    np.testing.assert_array_equal(many[0][1], want_results)


REFUSED = [
    ("int64 beyond", np.array([0, 2**31], dtype=np.int64), OverflowError, r"values\[1\] = 2147483648"),
    ("int64 below", np.array([-(2**31) - 1], dtype=np.int64), OverflowError, r"values\[0\]"),
    ("uint32 beyond", np.array([2**31], dtype=np.uint32), OverflowError, r"values\[0\]"),
    ("list beyond", [1, 2, 3, 2**40], OverflowError, r"values\[3\]"),
    ("list far beyond", [2**100], OverflowError, r"values\[0\]"),
    ("floats", np.array([1.0, 2.0]), TypeError, "integers"),
    ("a float in a list", [1, 2.5], TypeError, r"values\[1\]"),
    ("strings", ["1"], TypeError, None),
    ("two dimensions", np.zeros((2, 2), dtype=np.int32), ValueError, "one-dimensional"),
    ("a scalar", 5, TypeError, "one-dimensional"),
    ("None", None, TypeError, "one-dimensional"),
    ("a generator", (v for v in [1, 2]), TypeError, "one-dimensional"),
    ("a 0-d array", np.array(5, dtype=np.int32), ValueError, "one-dimensional"),
]


@pytest.mark.parametrize("name,values,error,match", REFUSED, ids=[r[0] for r in REFUSED])
def test_refuses_what_is_no_32_bit_integer(name, values, error, match):
    p = stackvm.compile("DUP")
    with pytest.raises(error, match=match):
        p.run(values)
    if name == "a generator":
        return  # spent
    with pytest.raises(error, match=match):
        stackvm.run_many([p], values)


def test_takes_no_object_that_changes_under_it():
    # Python code runs while values or programs are read: an __index__ that
    # takes its own item out of the array, and a __class__ that empties the
    # list of programs as run_many checks it.
    values = np.empty(2, dtype=object)

    class Vanishing:
        def __index__(self):
            values[0] = 0
            raise TypeError("gone")

    values[:] = [Vanishing(), 1]
    with pytest.raises(TypeError, match=r"values\[0\]"):
        stackvm.compile("DUP").run(values)

    programs = []

    class Emptying:
        __class__ = property(lambda self: (programs.clear(), int)[1])

    programs[:] = [Emptying()] + [stackvm.compile("NUM 1")] * 100
    with pytest.raises(TypeError, match=r"programs\[0\]"):
        stackvm.run_many(programs, [1])


def test_a_program_is_made_only_by_compile():
    with pytest.raises(TypeError):
        stackvm.Program()
    empty = stackvm.Program.__new__(stackvm.Program)
    for use in (lambda: empty.run([1]), lambda: empty.words, lambda: repr(empty), lambda: empty.explain(1),
                lambda: stackvm.run_many([empty], [1]), lambda: stackvm.Program.run(5, [1])):
        with pytest.raises(TypeError):
            use()


def test_reads_values_in_place_yet_leaves_them_be():
    values = np.arange(-50, 50, dtype=np.int32)
    kept = values.copy()
    results, _ = stackvm.compile("DUP MUL").run(values)
    np.testing.assert_array_equal(values, kept)
    np.testing.assert_array_equal(results, kept.astype(np.int64) ** 2)
    # Values that are the caller's out array: read before they are written.
    out = (values.reshape(1, -1), np.zeros((1, 100), dtype=np.uint8))
    stackvm.run_many([stackvm.compile("INV")], values, out=out)
    np.testing.assert_array_equal(values, -kept)


def test_lets_other_threads_run_meanwhile():
    # Were the GIL held through the run, this thread would get no turn at
    # all until it ends: with a long switch interval, the running thread
    # would not be asked to give way either. This thread gives way at every
    # turn, so that the other one can end.
    rng = random.Random(1)
    programs = [stackvm.compile(" ".join(rng.choice(("DUP MUL", "NUM 7 MOD", "NUM 3 ADD")) for _ in range(15)))
                for _ in range(200)]
    values = np.arange(100000, dtype=np.int32)
    started, done = threading.Event(), threading.Event()

    def work():
        started.set()
        stackvm.run_many(programs, values, jobs=1)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    try:
        t = threading.Thread(target=work)
        t.start()
        started.wait()
        turns = 0
        while not done.is_set():
            turns += 1
            time.sleep(0)
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert turns >= 20


EXPLAINED = [
    ("DUP MUL", 3, None),
    ("POP POP", 1, "POP (word 2) needs 1, the stack holds 0"),
    ("DUP MUL", 40000, "MUL (word 2) gives 1600000000, beyond the magnitude limit 1000000000"),
    ("NUM 0 DIV", 5, "DIV (word 2) divides by zero"),
    ("INV", INT_MIN, "INV (word 1) gives 2147483648, beyond 32 bits"),
    ("DUP", 3, "the program leaves 2 values, not 1"),
    ("FOO NUM 0 MOD", 3, "MOD (word 3) divides by zero"),
]


def test_explains_a_failed_run():
    for text, value, reason in EXPLAINED:
        assert stackvm.compile(text).explain(value) == reason, text
    long = stackvm.compile("DUP " * 5000)
    assert long.explain(1) == "the program leaves 5001 values, not 1"
    assert stackvm.compile("NUM 0 DIV").explain(np.int64(9)) == "DIV (word 2) divides by zero"
    with pytest.raises(OverflowError):
        stackvm.compile("DUP").explain(2**31)
    with pytest.raises(TypeError):
        stackvm.compile("DUP").explain(1.0)


MALFORMED = [
    ("NUM", "expected an integer, found end of input", 3),
    ("NUM x", "expected an integer, found 'x'", 4),
    ("DUP NUM\n  2147483648 ADD", "expected an integer from -2147483648 to 2147483647, found '2147483648'", 10),
    ("DUP END ADD", "expected the end of the program, found 'ADD'", 8),
    (b"NUM \xff", "expected an integer, found '\\xff'", 4),
    ("\u00e9 NUM z", "expected an integer, found 'z'", 7),
]


def test_compile_error_tells_what_and_where():
    for text, message, offset in MALFORMED:
        with pytest.raises(stackvm.CompileError) as caught:
            stackvm.compile(text)
        assert isinstance(caught.value, ValueError)
        assert str(caught.value) == message, text
        assert caught.value.offset == offset, text
        again = pickle.loads(pickle.dumps(caught.value))
        assert (str(again), again.offset) == (message, offset)
    with pytest.raises(TypeError):
        stackvm.compile(42)


def test_program_tells_its_words_and_warnings():
    p = stackvm.compile(b"DUP FOO\n\xffX MUL NUM 3 ADD END")
    assert p.words == 6
    assert p.warnings == [("word 2 'FOO' names no instruction and does nothing", 4),
                          ("word 3 '\\xffX' names no instruction and does nothing", 8)]
    assert stackvm.compile("DUP MUL END").warnings == []
    # The last word, with no blank after it.
    assert [w[1] for w in stackvm.compile("DUP FOO").warnings] == [4]
    assert [w[1] for w in stackvm.compile("X" * 100000).warnings] == [0]
    np.testing.assert_array_equal(p.run([2])[0], [7])


def test_program_pickles_as_its_text():
    for text in ("DUP MUL", b"NUM 3 FOO ADD", "DUP " * 40):
        p = stackvm.compile(text)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            q = pickle.loads(pickle.dumps(p, protocol))
            assert q.text == text
            np.testing.assert_array_equal(q.run(VALUES)[0], p.run(VALUES)[0])
        assert "stackvm" in repr(p)


def test_version():
    assert stackvm.__version__.count(".") == 2
