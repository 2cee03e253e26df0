// The Python module stackvm: libstackvm's C interface for numpy arrays.
//
// Values come in as any one-dimensional integer array-like and go to the
// library as int32 without a copy where they already are (native int32,
// contiguous, aligned); otherwise they are converted once, checked against
// 32 bits rather than wrapped, straight into the array the results go to.
// Every run lets go of the GIL, so other Python threads go on meanwhile.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "stackvm.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// How many programs ahead run_many fetches a program's instance into cache.
constexpr std::size_t fetch_ahead = 16;

// Characters of a program's text that its repr shows before "...".
constexpr py::ssize_t repr_text_limit = 60;

// Where the first reason does not fit, svm_explain says how long it is and
// the second call gets a buffer of that size.
constexpr std::size_t explain_buffer_size = 256;

// The module's exception for text that is no program, made at import; it
// lives as long as the interpreter, so it is never released.
PyObject* compile_error_type = nullptr;

// The library's texts are bytes of the program's text, which need not be
// UTF-8, and a message may be cut short mid-character: neither may turn a
// diagnostic into a UnicodeDecodeError.
py::str decode(const char* text, std::size_t size) {
  PyObject* s = PyUnicode_DecodeUTF8(text, static_cast<py::ssize_t>(size), "backslashreplace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str decode(const char* text) { return decode(text, std::strlen(text)); }

std::string text_of(const py::handle h) { return py::str(h).cast<std::string>(); }

void check(int code) {
  if (code == SVM_ERROR_NONE) return;
  if (code == SVM_ERROR_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(svm_error_string(code));
}

// A compiled program and the text it came from, kept for repr and pickling.
class program {
 public:
  program(svm_program* p, py::object text) : p_(p), text_(std::move(text)) {}
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  ~program() { svm_free(p_); }

  const svm_program* handle() const { return p_; }
  const py::object& text() const { return text_; }

 private:
  svm_program* p_;
  py::object text_;
};

program* compile(const py::object& text) {
  const char* data = nullptr;
  py::ssize_t size = 0;
  if (PyUnicode_Check(text.ptr())) {
    data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
  } else if (PyBytes_Check(text.ptr())) {
    if (PyBytes_AsStringAndSize(text.ptr(), const_cast<char**>(&data), &size) != 0) throw py::error_already_set();
  } else {
    throw py::type_error(std::string("compile() takes str or bytes, not ") + Py_TYPE(text.ptr())->tp_name);
  }
  svm_error err{};
  svm_program* p = nullptr;
  {
    // text is immutable and held by the caller, so its bytes stay put.
    py::gil_scoped_release nogil;
    p = svm_compile(data, static_cast<std::size_t>(size), &err);
  }
  if (p == nullptr) {
    if (err.code == SVM_ERROR_MEMORY) throw std::bad_alloc();
    const py::object e = py::reinterpret_borrow<py::object>(compile_error_type)(decode(err.message), err.offset);
    PyErr_SetObject(compile_error_type, e.ptr());
    throw py::error_already_set();
  }
  return new program(p, text);
}

// ---- Values in ----------------------------------------------------------

bool native_order(char byteorder) {
  constexpr char native = std::endian::native == std::endian::little ? '<' : '>';
  return byteorder == '=' || byteorder == '|' || byteorder == native;
}

bool aligned(const void* p, std::size_t alignment) { return reinterpret_cast<std::uintptr_t>(p) % alignment == 0; }

// Values as the library will read them: a one-dimensional array, and
// whether it is int32 as it stands.
struct prepared {
  py::array array;
  bool in_place;
};

// One dimension of integers, or an error naming what came instead. A
// sequence that numpy makes floats or objects of (a float among the ints,
// or an int beyond 64 bits) is taken element by element, so that each
// element is judged as the int it is.
prepared prepare(const py::handle values) {
  const bool given_array = py::isinstance<py::array>(values);
  py::array a = py::array::ensure(values);
  if (!a) throw py::type_error(std::string("values must be an integer array-like, not ") + Py_TYPE(values.ptr())->tp_name);
  char kind = a.dtype().kind();
  if (!given_array && kind != 'i' && kind != 'u') {
    a = py::module_::import("numpy").attr("asarray")(values, "dtype"_a = "O");
    kind = 'O';
  }
  if (a.ndim() == 0 && !given_array) {
    throw py::type_error(std::string("values must be a one-dimensional integer array-like, not ") +
                         Py_TYPE(values.ptr())->tp_name);
  }
  if (a.ndim() != 1) {
    throw py::value_error("values must be one-dimensional, not " + std::to_string(a.ndim()) + "-dimensional");
  }
  if (kind != 'i' && kind != 'u' && kind != 'O') {
    throw py::type_error("values must be integers, not " + text_of(a.dtype()));
  }
  if (kind != 'O' && !native_order(a.dtype().byteorder())) {
    a = a.attr("astype")(a.dtype().attr("newbyteorder")("="));
  }
  const bool in_place = kind == 'i' && a.itemsize() == 4 && (a.size() <= 1 || a.strides()[0] == 4) &&
                        aligned(a.data(), alignof(std::int32_t));
  return {std::move(a), in_place};
}

// Converts n elements of type T, stride bytes apart, to out, and returns the
// index of the first beyond 32 bits, or n. Every element is read whatever
// the others hold, so that the loop over contiguous ones vectorises; the
// first beyond 32 bits is looked for only once one is known to be there.
template <typename T>
std::size_t convert(const char* data, py::ssize_t stride, std::size_t n, std::int32_t* out) {
  const auto at = [&](std::size_t i) {
    T v;
    std::memcpy(&v, data + static_cast<py::ssize_t>(i) * stride, sizeof v);
    return v;
  };
  bool beyond = false;
  if (stride == static_cast<py::ssize_t>(sizeof(T))) {
    for (std::size_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, data + i * sizeof(T), sizeof v);
      beyond |= !std::in_range<std::int32_t>(v);
      out[i] = static_cast<std::int32_t>(v);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const T v = at(i);
      beyond |= !std::in_range<std::int32_t>(v);
      out[i] = static_cast<std::int32_t>(v);
    }
  }
  if (!beyond) return n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::in_range<std::int32_t>(at(i))) return i;
  }
  return n;
}

[[noreturn]] void overflow(std::size_t i, const std::string& value) {
  PyErr_SetString(PyExc_OverflowError,
                  ("values[" + std::to_string(i) + "] = " + value + " does not fit in 32 bits").c_str());
  throw py::error_already_set();
}

// Writes a prepared array's values to out as int32, or raises OverflowError
// for the first that does not fit and TypeError for the first object that is
// no integer.
void convert_into(const py::array& a, std::int32_t* out) {
  const auto n = static_cast<std::size_t>(a.size());
  if (n == 0) return;
  const char* data = static_cast<const char*>(a.data());
  const py::ssize_t stride = a.strides()[0];
  const char kind = a.dtype().kind();
  if (kind == 'O') {
    for (std::size_t i = 0; i < n; ++i) {
      PyObject* at = nullptr;
      std::memcpy(&at, data + static_cast<py::ssize_t>(i) * stride, sizeof at);
      // Held here: its __index__ may take it out of the array.
      const auto item = py::reinterpret_borrow<py::object>(at);
      const auto v = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
      if (!v) {
        PyErr_Clear();
        throw py::type_error("values[" + std::to_string(i) + "] must be an integer, not " +
                             Py_TYPE(item.ptr())->tp_name);
      }
      int over = 0;
      const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &over);
      if (over != 0 || !std::in_range<std::int32_t>(x)) overflow(i, py::repr(v).cast<std::string>());
      out[i] = static_cast<std::int32_t>(x);
    }
    return;
  }
  std::size_t bad = n;
  std::string shown;
  const py::ssize_t itemsize = a.itemsize();
  {
    py::gil_scoped_release nogil;
    const auto run = [&]<typename T>(T) {
      bad = convert<T>(data, stride, n, out);
      if (bad < n) {
        T v;
        std::memcpy(&v, data + static_cast<py::ssize_t>(bad) * stride, sizeof v);
        shown = std::to_string(v);
      }
    };
    const bool is_signed = kind == 'i';
    switch (itemsize) {
      case 1: is_signed ? run(std::int8_t{}) : run(std::uint8_t{}); break;
      case 2: is_signed ? run(std::int16_t{}) : run(std::uint16_t{}); break;
      case 4: is_signed ? run(std::int32_t{}) : run(std::uint32_t{}); break;
      case 8: is_signed ? run(std::int64_t{}) : run(std::uint64_t{}); break;
      default: bad = n + 1;
    }
  }
  if (bad == n + 1) throw py::type_error("values of " + std::to_string(itemsize) + "-byte integers are not supported");
  if (bad < n) overflow(bad, shown);
}

// ---- Runs ---------------------------------------------------------------

py::tuple run(const program& self, const py::handle values) {
  const prepared v = prepare(values);
  const auto n = static_cast<std::size_t>(v.array.size());
  py::array_t<std::int32_t> results(static_cast<py::ssize_t>(n));
  py::array_t<std::uint8_t> outcomes(static_cast<py::ssize_t>(n));
  std::int32_t* r = results.mutable_data();
  const std::int32_t* in = r;  // the library runs in place where values were converted
  if (v.in_place) {
    in = static_cast<const std::int32_t*>(v.array.data());
  } else {
    convert_into(v.array, r);
  }
  int code = 0;
  {
    py::gil_scoped_release nogil;
    code = svm_run(self.handle(), in, n, r, outcomes.mutable_data());
  }
  check(code);
  return py::make_tuple(std::move(results), std::move(outcomes));
}

bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return a_bytes != 0 && b_bytes != 0 && x < y + b_bytes && y < x + a_bytes;
}

// One of the caller's out arrays, held to numpy's rules for out=: the exact
// dtype, the exact shape, C-contiguous and writeable.
py::array check_out(const py::handle h, const char* name, const py::dtype& want, py::ssize_t rows, py::ssize_t columns) {
  if (!py::isinstance<py::array>(h)) {
    throw py::type_error(std::string("out's ") + name + " must be a numpy array, not " + Py_TYPE(h.ptr())->tp_name);
  }
  auto a = py::reinterpret_borrow<py::array>(h);
  const py::dtype got = a.dtype();
  if (got.kind() != want.kind() || got.itemsize() != want.itemsize() || !native_order(got.byteorder())) {
    throw py::type_error(std::string("out's ") + name + " must have dtype " + text_of(want) +
                         ", not " + text_of(got));
  }
  if (a.ndim() != 2 || a.shape(0) != rows || a.shape(1) != columns) {
    throw py::value_error(std::string("out's ") + name + " must have shape " +
                          py::repr(py::make_tuple(rows, columns)).cast<std::string>() + ", not " +
                          py::repr(a.attr("shape")).cast<std::string>());
  }
  if (!(a.flags() & py::array::c_style) || !aligned(a.data(), static_cast<std::size_t>(want.itemsize()))) {
    throw py::value_error(std::string("out's ") + name + " must be C-contiguous");
  }
  if (!a.writeable()) throw py::value_error(std::string("out's ") + name + " is read-only");
  return a;
}

// The program that p, an instance of Program or of a subclass, holds, or
// nullptr for one made by __new__ alone, which holds none.
const program* value_of(PyObject* p) {
  return reinterpret_cast<py::detail::instance*>(p)->get_value_and_holder().value_ptr<program>();
}

// The program p holds, or nullptr where p is no Program or holds none.
// pybind11's checked cast took some 220 ns a program, as long as running
// one over 64 values, so the program is read straight from the instance,
// the exact type tried first.
const program* program_of(const py::handle p, const PyTypeObject* type) {
  if (Py_TYPE(p.ptr()) == type || py::isinstance<program>(p)) return value_of(p.ptr());
  return nullptr;
}

// The program of a method's self, which Python lets be anything, such as
// in Program.run(5, [1]).
const program& self_program(const py::handle self) {
  if (py::isinstance<program>(self)) {
    if (const program* p = value_of(self.ptr())) return *p;
    throw py::type_error("this Program holds no program: make one with stackvm.compile");
  }
  throw py::type_error(std::string("expected a Program made by stackvm.compile, not ") + Py_TYPE(self.ptr())->tp_name);
}

py::tuple run_many(const py::handle programs, const py::handle values, const py::object& jobs, const py::object& out) {
  // The programs are held in a tuple of their own while the GIL is let go,
  // and while a check of an item that is no Program runs Python code: either
  // may empty the caller's list meanwhile.
  const auto items = py::reinterpret_steal<py::object>(PySequence_Tuple(programs.ptr()));
  if (!items) throw py::error_already_set();
  const auto count_given = static_cast<std::size_t>(PyTuple_GET_SIZE(items.ptr()));
  PyObject** item = &PyTuple_GET_ITEM(items.ptr(), 0);
  const auto* type = reinterpret_cast<const PyTypeObject*>(py::type::of<program>().ptr());
  std::vector<const svm_program*> handles;
  handles.reserve(count_given);
  for (std::size_t i = 0; i < count_given; ++i) {
    // Each program is two pointers away from the list, both in memory no
    // other program shares: fetched ahead, their misses overlap.
    if (i + fetch_ahead < count_given) __builtin_prefetch(item[i + fetch_ahead]);
    if (i + fetch_ahead / 2 < count_given && Py_TYPE(item[i + fetch_ahead / 2]) == type) {
      __builtin_prefetch(value_of(item[i + fetch_ahead / 2]));
    }
    const program* q = program_of(item[i], type);
    if (q == nullptr) {
      throw py::type_error("programs[" + std::to_string(i) + "] must be a Program made by stackvm.compile, not " +
                           Py_TYPE(item[i])->tp_name);
    }
    handles.push_back(q->handle());
  }
  unsigned threads = 0;
  if (!jobs.is_none()) {
    const auto j = py::reinterpret_steal<py::object>(PyNumber_Index(jobs.ptr()));
    if (!j) throw py::error_already_set();
    int over = 0;
    const long long x = PyLong_AsLongLongAndOverflow(j.ptr(), &over);
    if (over < 0 || (over == 0 && x < 1)) throw py::value_error("jobs must be at least 1, or None for one per CPU");
    // More threads than programs are never started, so any large number
    // means as many as there are programs.
    threads = over > 0 || x > UINT_MAX ? UINT_MAX : static_cast<unsigned>(x);
  }

  const prepared v = prepare(values);
  const auto count = static_cast<py::ssize_t>(handles.size());
  const py::ssize_t n = v.array.size();
  py::array results;
  py::array outcomes;
  if (out.is_none()) {
    results = py::array_t<std::int32_t>({count, n});
    outcomes = py::array_t<std::uint8_t>({count, n});
  } else {
    if (!py::isinstance<py::tuple>(out) && !py::isinstance<py::list>(out)) {
      throw py::type_error(std::string("out must be a pair (results, outcomes), not ") + Py_TYPE(out.ptr())->tp_name);
    }
    const auto pair = py::reinterpret_borrow<py::sequence>(out);
    if (pair.size() != 2) throw py::value_error("out must be a pair (results, outcomes)");
    results = check_out(pair[0], "results", py::dtype::of<std::int32_t>(), count, n);
    outcomes = check_out(pair[1], "outcomes", py::dtype::of<std::uint8_t>(), count, n);
    if (overlap(results.data(), static_cast<std::size_t>(results.nbytes()), outcomes.data(),
                static_cast<std::size_t>(outcomes.nbytes()))) {
      throw py::value_error("out's results and outcomes overlap");
    }
  }
  auto* r = static_cast<std::int32_t*>(results.mutable_data());
  auto* o = static_cast<std::uint8_t*>(outcomes.mutable_data());

  const auto bytes = static_cast<std::size_t>(n) * sizeof(std::int32_t);
  const std::int32_t* in = nullptr;
  py::array_t<std::int32_t> converted;
  if (v.in_place && !overlap(v.array.data(), bytes, r, static_cast<std::size_t>(results.nbytes())) &&
      !overlap(v.array.data(), bytes, o, static_cast<std::size_t>(outcomes.nbytes()))) {
    in = static_cast<const std::int32_t*>(v.array.data());
  } else {
    converted = py::array_t<std::int32_t>(n);
    if (v.in_place) {
      std::memcpy(converted.mutable_data(), v.array.data(), bytes);
    } else {
      convert_into(v.array, converted.mutable_data());
    }
    in = converted.data();
  }
  int code = 0;
  {
    py::gil_scoped_release nogil;
    code = svm_run_many(handles.data(), handles.size(), in, static_cast<std::size_t>(n), r, o, threads);
  }
  check(code);
  return py::make_tuple(results, outcomes);
}

// ---- What a program tells -------------------------------------------------

py::object explain(const program& self, const py::handle value) {
  const auto v = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!v) throw py::error_already_set();
  int over = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &over);
  if (over != 0 || !std::in_range<std::int32_t>(x)) {
    PyErr_SetString(PyExc_OverflowError, (py::repr(v).cast<std::string>() + " does not fit in 32 bits").c_str());
    throw py::error_already_set();
  }
  const auto value32 = static_cast<std::int32_t>(x);
  std::string reason(explain_buffer_size, '\0');
  std::size_t size = 0;
  {
    py::gil_scoped_release nogil;
    size = svm_explain(self.handle(), value32, reason.data(), reason.size());
    if (size >= reason.size()) {
      reason.assign(size + 1, '\0');
      svm_explain(self.handle(), value32, reason.data(), reason.size());
    }
  }
  if (size == 0) return py::none();
  return decode(reason.data(), size);
}

py::list warnings(const program& self) {
  py::list w;
  const std::size_t count = svm_warning_count(self.handle());
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t offset = 0;
    const char* text = svm_warning(self.handle(), i, &offset);
    w.append(py::make_tuple(decode(text), offset));
  }
  return w;
}

std::string repr(const program& self) {
  py::object shown = self.text();
  const bool cut = py::len(shown) > static_cast<std::size_t>(repr_text_limit);
  if (cut) shown = shown[py::slice(0, repr_text_limit, 1)];
  const std::string text = py::repr(shown).cast<std::string>();
  const std::size_t words = svm_word_count(self.handle());
  if (!cut) return "stackvm.compile(" + text + ")";
  return "<stackvm.Program of " + std::to_string(words) + " words: " + text + "...>";
}

}  // namespace

PYBIND11_MODULE(stackvm, m) {
  m.doc() = "Compile programs of the stack machine once, then run them over numpy arrays of 32-bit values.";
  m.attr("__version__") = svm_version();

  // Defined in Python so that it is an ordinary exception class: offset is
  // an argument, so pickling keeps it, and str() is the library's message.
  py::dict scope;
  scope["__name__"] = "stackvm";
  py::exec(R"(
class CompileError(ValueError):
    """Text that is no program: the library's message, and the byte offset
    of the text where the offending item starts (or the text's length where
    it ended too soon)."""

    def __init__(self, message, offset):
        super().__init__(message, offset)

    @property
    def offset(self):
        return self.args[1]

    def __str__(self):
        return str(self.args[0])


def _compiled(text):
    """What a pickled Program is made again by: a plain function, which
    pickle finds by its name at every protocol, as it does not the module's
    own functions."""
    import stackvm
    return stackvm.compile(text)
)",
           scope);
  m.attr("CompileError") = scope["CompileError"];
  compile_error_type = scope["CompileError"].ptr();
  Py_INCREF(compile_error_type);
  m.attr("_compiled") = scope["_compiled"];

  m.attr("OK") = static_cast<int>(SVM_OK);
  m.attr("TOO_FEW") = static_cast<int>(SVM_TOO_FEW);
  m.attr("MAGNITUDE") = static_cast<int>(SVM_MAGNITUDE);
  m.attr("DIVIDE_BY_ZERO") = static_cast<int>(SVM_DIVIDE_BY_ZERO);
  m.attr("BEYOND_32_BITS") = static_cast<int>(SVM_BEYOND_32_BITS);
  m.attr("LEAVES") = static_cast<int>(SVM_LEAVES);

  // Every method finds its program through self_program: Python lets a
  // method's self be anything, or a Program made by __new__ alone.
  py::class_<program>(m, "Program", "A compiled program; made by compile(), immutable, safe to share between threads.")
      .def("run", [](py::handle self, py::handle values) { return run(self_program(self), values); }, "values"_a,
           "Runs the program once per value; returns (results, outcomes), int32 and uint8 arrays.")
      .def("explain", [](py::handle self, py::handle value) { return explain(self_program(self), value); }, "value"_a,
           "Why the run of value fails, or None where it succeeds.")
      .def_property_readonly("warnings", [](py::handle self) { return warnings(self_program(self)); },
                             "(text, offset) for each word that names no instruction, offset its byte in the text.")
      .def_property_readonly("words", [](py::handle self) { return svm_word_count(self_program(self).handle()); },
                             "The number of words, END and NUM's operands excepted.")
      .def_property_readonly("text", [](py::handle self) { return self_program(self).text(); },
                             "The text the program was compiled from.")
      .def("__repr__", [](py::handle self) { return repr(self_program(self)); })
      // Pickled as a call of compile on its text, which any pickle protocol
      // takes, and which leaves no Program without a program.
      .def("__reduce__", [](py::handle self) {
        return py::make_tuple(py::module_::import("stackvm").attr("_compiled"), py::make_tuple(self_program(self).text()));
      });

  m.def("compile", &compile, "text"_a, py::return_value_policy::take_ownership,
        "Compiles a program's text (str, or bytes); raises CompileError where it is no program.");
  m.def("run_many", &run_many, "programs"_a, "values"_a, "jobs"_a = py::none(), "out"_a = py::none(),
        "Runs each program over the same values on jobs threads (None: one per CPU); returns (results, outcomes),\n"
        "2-D [program][value], into out=(results, outcomes) where given.");
}
