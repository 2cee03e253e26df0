#include "pipeline/pipeline.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "pipeline/handover.h"
#include "pipeline/input_stage.h"
#include "pipeline/worker.h"

namespace stackvm {

namespace {

// Chunks in flight per worker: a few keep them all busy while the writer
// waits on the oldest.
constexpr std::size_t chunks_per_worker = 4;

// How far behind the writer the pages of a mapped input stay resident: so
// much per worker, so that the resident set keeps within a few megabytes
// per worker, and no more than the most. Each release stops every CPU that
// runs a thread of stackvm to flush its TLB, so fewer, larger releases keep
// the writer from holding up the chunks.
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

}  // namespace

bool run_pipeline(source& in, writer& out, const settings& how) {
  handovers h;
  input_stage reading(h, in, how);
  std::vector<std::jthread> workers;
  std::jthread reader;
  // Declared last, so that it stops the pipeline before the threads are
  // joined, however this function is left.
  struct stopper {
    handovers& h;
    ~stopper() { h.stop(); }
  } stop{h};

  const unsigned jobs = std::max(how.pipeline.jobs, 1u);
  h.set_limit(chunks_per_worker * jobs + 1);
  // A worker starts with each chunk handed over, up to as many as asked: a
  // short input runs on as many as it has chunks instead of paying for a
  // thread per CPU, whose start and exit took longer than the run. Where
  // the system cannot start as many threads as asked, say under a small
  // address-space limit, fewer serve. Called by the input stage once the
  // first runs.
  auto hire = [&]() {
    try {
      workers.emplace_back([&h, &simd = *how.implementation] {
        worker w(simd);
        while (chunk* c = h.work.next()) {
          work(*c, w);
          h.done.done(c);
        }
      });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (workers.size() == 1) {
      h.free.circulate(chunks_per_worker + 1);
    } else {
      try {
        h.free.circulate(chunks_per_worker);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    // Once false, the input stage calls it no more.
    return workers.size() < jobs;
  };
  if (!hire() && workers.empty()) return false;
  reading.hire_with(hire);
  try {
    reader = std::jthread([&reading] { reading.run(); });
  } catch (const std::system_error&) {
    return false;
  }

  while (chunk* c = h.done.next()) {
    out.bytes(c->lines.data(), c->lines.size());
    raise(c->run_fault);
    raise(c->read_fault);
    if (c->flush) {
      out.flush();
      h.done.flushed_up_to(c->seq);
    }
    // The chunks before have gone, and those after read from where this
    // one's text begins.
    if (const char* from = c->mapped_from()) in.release_before(from, mapped_slack(jobs));
    h.free.release(c);
  }
  if (h.done.lost()) throw std::bad_alloc();
  return true;
}

}  // namespace stackvm
