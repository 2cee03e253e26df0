#include "pipeline/pipeline.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "pipeline/handover.h"
#include "pipeline/input_stage.h"
#include "system/thread.h"
#include "pipeline/worker.h"

namespace stackvm {

namespace {

// Chunks in flight per worker: a few keep them all busy while the writer
// waits on the oldest.
constexpr std::size_t chunks_per_worker = 4;

// How far behind the writer the pages of a mapped input stay resident: so
// much per worker, so that the resident set keeps within a few megabytes
// per worker, and no more than the most. Each release stops every CPU that
// runs a thread of stackvm to flush its TLB, so fewer, larger releases cost
// the workers less.
constexpr std::size_t slack_per_worker = std::size_t{1} << 20;
constexpr std::size_t most_slack = std::size_t{16} << 20;

std::size_t mapped_slack(std::size_t workers) {
  return std::min(most_slack, std::max<std::size_t>(workers, 1) * slack_per_worker);
}

// Raises a fault that a chunk carried, on the writer's thread.
void raise(const fault& f) {
  std::visit(
      [](const auto& e) {
        using kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<kind, memory_exhausted>) {
          throw std::bad_alloc();
        } else if constexpr (!std::is_same_v<kind, std::monostate>) {
          throw e;
        }
      },
      f);
}

// A worker's life: chunks until there are no more, or until memory runs
// out, when it hands its chunk back, with nothing of it kept, and leaves,
// giving back what it held, so that fewer serve. Where the next chunk to
// write is done as it finishes one, it writes it itself (see
// reorder_buffer), with write.
template <class Write, class Between>
void serve(handovers& h, worker& w, const simd::implementation& simd, std::size_t retire_after, Write write,
           Between between) {
  try {
    for (std::size_t worked = 0; chunk* c = h.work.next(); ++worked) {
      try {
        if (worked == retire_after) throw std::bad_alloc();
        chunk_lines lines(c->lines, simd.format);
        work(*c, w, lines);
      } catch (const std::bad_alloc&) {
        c->lines = bytes();
        c->run_fault = {};
        h.run_short();
        h.work.hand_back(c);
        h.free.shrink(chunks_per_worker);
        break;
      }
      if (chunk* next = h.done.done(c)) write(next);
      between();
    }
  } catch (const std::bad_alloc&) {
    h.run_short();
  }
  h.left();
}

}  // namespace

bool run_pipeline(source& in, writer& out, const settings& how) {
  handovers h;
  input_stage reading(h, in, how);
  const unsigned jobs = std::max(how.pipeline.jobs, 1u);
  // The pages before what the writer has written are given back by the
  // workers, the chunks before have gone, and those after read from where
  // the last one's text begins.
  pages_behind behind;
  auto give_back = [&] {
    if (const char* p = behind.behind()) in.release_before(p, mapped_slack(jobs));
  };
  // A chunk's lines written, by whichever thread holds the output, and the
  // pages before it left to be given back.
  auto write_lines = [&](chunk* c) {
    out.bytes(c->lines.data(), c->lines.size());
    if (const char* from = c->mapped_from()) behind.passed(from);
  };
  // A worker that holds the output writes the chunks that are next for as
  // long as it may; what fails there is raised on the writer's thread.
  auto write_in_order = [&](chunk* c) {
    try {
      for (; c != nullptr; c = h.done.write_next()) {
        write_lines(c);
        h.free.release(c);
      }
    } catch (...) {
      h.done.write_failed(std::current_exception());
    }
  };
  std::vector<thread> workers;
  thread reader;
  // Declared last, so that it stops the pipeline before the threads are
  // joined, however this function is left.
  struct stopper {
    handovers& h;
    ~stopper() { h.stop(); }
  } stop{h};

  h.set_limit(chunks_per_worker * jobs + 1);
  // A worker starts with each chunk handed over, up to as many as asked: a
  // short input runs on as many as it has chunks instead of paying for a
  // thread per CPU, whose start and exit took longer than the run. Where
  // the system cannot start as many threads as asked, say under a small
  // address-space limit, fewer serve. Called by the input stage once the
  // first runs.
  // A worker's memory is taken before it starts, its own and its chunks',
  // so that the input stage, the writer and the workers already running
  // seldom find none left; where it cannot be had, no more start. Once
  // memory has run out, none does.
  auto hire = [&]() {
    if (h.short_of_memory()) return false;
    const std::size_t want = chunks_per_worker + (workers.empty() ? 1 : 0);
    std::size_t got = h.free.circulate(want, reading.lines_room());
    try {
      if (got < want) throw std::bad_alloc();
      auto w = std::make_shared<worker>(*how.implementation);
      w->runner.reserve();
      if (!memory_to_spare()) throw std::bad_alloc();
      workers.reserve(workers.size() + 1);
      h.hired();
      try {
        const std::size_t retire_after =
            how.pipeline.retire_after != 0 ? how.pipeline.retire_after : std::numeric_limits<std::size_t>::max();
        workers.emplace_back([&h, w, &simd = *how.implementation, retire_after, &write_in_order, &give_back] {
          serve(h, *w, simd, retire_after, write_in_order, give_back);
        });
      } catch (...) {
        h.left();
        throw;
      }
    } catch (const std::system_error&) {
      h.free.shrink(got);
      return false;
    } catch (const std::bad_alloc&) {
      h.free.shrink(got);
      return false;
    }
    // Once false, the input stage calls it no more.
    return workers.size() < jobs;
  };
  if (!hire() && workers.empty()) return false;
  reading.hire_with(hire);
  try {
    reader = thread([&reading] { reading.run(); });
  } catch (const std::system_error&) {
    return false;
  }

  // Where no worker is left, the writer runs the chunks itself, the next in
  // line straight into the output, as one thread would; should memory run
  // out there too, nothing can go on.
  std::optional<worker> own;
  for (;;) {
    bool no_workers = false;
    chunk* c = h.done.next(no_workers);
    if (c == nullptr && !no_workers) break;
    if (c == nullptr) {
      c = h.work.next();
      if (c == nullptr) continue;
      if (!own) own.emplace(*how.implementation);
      give_back();  // no worker is left to
      if (h.done.write_directly(c->seq)) {
        work(*c, *own, out);
        if (const char* from = c->mapped_from()) behind.passed(from);
      } else {
        // A worker hired as the last one left holds the next: this one
        // waits its turn as any other.
        chunk_lines lines(c->lines, how.implementation->format);
        work(*c, *own, lines);
        c = h.done.done(c);
        if (c == nullptr) continue;
        write_lines(c);
      }
    } else {
      write_lines(c);
    }
    raise(c->run_fault);
    raise(c->read_fault);
    if (c->flush) {
      out.flush();
      h.done.flushed_up_to(c->seq);
    }
    h.free.release(c);
    h.done.wrote();
  }
  if (h.done.lost()) throw std::bad_alloc();
  return true;
}

}  // namespace stackvm
