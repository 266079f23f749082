// pi: a master hands out the parts of a sum for pi to its workers, collects their partial sums, and
// every unit meets the others at a barrier before the result is printed.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "example_unit.h"

namespace {

constexpr char kUsage[] = "master TERMS WORKER_ID... | worker";
constexpr size_t kMaxWorkers = 64;
constexpr char kBarrier[] = "pi";

// Broadcast by the master: the number of terms and the workers' unit ids, in part order.
struct Job {
  uint64_t terms;
  uint32_t parts;
  uint16_t ids[kMaxWorkers];
};
// Sent back by each worker.
struct PartialSum {
  uint32_t index;
  uint32_t unused;
  double sum;
  double seconds;
};

// Midpoint rule for the integral of 4 / (1 + x^2) over [0, 1), terms [first, last).
double SumOfTerms(uint64_t first, uint64_t last, uint64_t terms) {
  const double h = 1.0 / static_cast<double>(terms);
  double sum = 0;
  for (uint64_t i = first; i < last; ++i) {
    double x = (static_cast<double>(i) + 0.5) * h;
    sum += 4.0 / (1.0 + x * x);
  }
  return sum * h;
}

zenthra::Status Master(zenthra::Unit& unit, uint64_t terms, const std::vector<uint16_t>& workers) {
  using zenthra::Status;
  Job job{};
  job.terms = terms;
  job.parts = static_cast<uint32_t>(workers.size());
  for (size_t i = 0; i < workers.size(); ++i) job.ids[i] = workers[i];
  Status s = unit.Print("%llu terms in %u parts\n", static_cast<unsigned long long>(terms), job.parts);
  zenthra::StoreResult why{};
  if (s == Status::kOk) s = unit.Broadcast(&job, sizeof job, &why);
  if (s == Status::kNotStored)
    unit.Print("job not stored for every unit: %s\n", zenthra::StoreResultText(why));
  if (s != Status::kOk) return s;

  std::vector<bool> seen(workers.size(), false);
  double pi = 0;
  zenthra::Packet in;
  for (size_t got = 0; got < workers.size();) {
    if ((s = unit.Receive(zenthra::kAnySource, &in)) != Status::kOk) return s;
    PartialSum part{};
    std::memcpy(&part, in.data, std::min<size_t>(in.len, sizeof part));
    if (in.len != sizeof part || part.index >= workers.size() || seen[part.index]) {
      unit.Print("unexpected packet from %04X ignored\n", in.src);
      continue;
    }
    seen[part.index] = true;
    ++got;
    pi += part.sum;
    unit.Print("part %u from %04X: %.15f (%.3f s)\n", part.index, in.src, part.sum, part.seconds);
  }
  if ((s = unit.Print("all parts in, waiting at barrier '%s'\n", kBarrier)) != Status::kOk) return s;
  if ((s = unit.Barrier(kBarrier)) != Status::kOk) return s;
  return unit.Print("pi = %.15f (error %.3e) from %zu workers, %llu terms\n", pi, std::fabs(pi - M_PI),
                    workers.size(), static_cast<unsigned long long>(terms));
}

zenthra::Status Worker(zenthra::Unit& unit) {
  using zenthra::Status;
  zenthra::Packet in;
  Status s = unit.Print("waiting for the job\n");
  if (s == Status::kOk) s = unit.Receive(zenthra::kAnySource, &in);
  if (s != Status::kOk) return s;
  Job job{};
  std::memcpy(&job, in.data, std::min<size_t>(in.len, sizeof job));
  uint32_t index = job.parts;
  for (uint32_t i = 0; i < job.parts && i < kMaxWorkers; ++i)
    if (job.ids[i] == unit.unit_id()) index = i;
  if (in.len != sizeof job || job.terms == 0 || index >= job.parts) {
    unit.Print("the job from %04X has no part for unit %u\n", in.src, unit.unit_id());
    return Status::kProtocolError;
  }
  const uint64_t first = job.terms * index / job.parts, last = job.terms * (index + 1) / job.parts;
  unit.Print("part %u, terms %llu..%llu\n", index, static_cast<unsigned long long>(first),
             static_cast<unsigned long long>(last));
  auto start = std::chrono::steady_clock::now();
  PartialSum part{index, 0, SumOfTerms(first, last, job.terms), 0};
  part.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if ((s = unit.Send(in.src, &part, sizeof part)) != Status::kOk) return s;
  if ((s = unit.Print("sent %.15f, waiting at barrier '%s'\n", part.sum, kBarrier)) != Status::kOk) return s;
  if ((s = unit.Barrier(kBarrier)) != Status::kOk) return s;
  return unit.Print("released\n");
}

}  // namespace

int main(int argc, char** argv) {
  int own = example::OwnCount(argc);
  bool master = own >= 4 && std::strcmp(argv[1], "master") == 0;
  bool worker = own >= 2 && std::strcmp(argv[1], "worker") == 0;
  if (!master && !worker && !(argc > 1 && std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(stderr, "usage: zenthra-pi %s SERVER PORT PROJECT UNIT\n", kUsage);
    return 2;
  }
  auto unit = example::Register(argc, argv, "zenthra-pi", kUsage);
  if (!unit) return 1;
  zenthra::Status s = unit->ReportRunning();
  if (s != zenthra::Status::kOk) return unit->Finish(s);
  if (worker) return unit->Finish(Worker(*unit));

  uint64_t terms = std::strtoull(argv[2], nullptr, 10);
  std::vector<uint16_t> workers;
  for (int i = 3; i < own; ++i) {
    int id = std::atoi(argv[i]);
    if (id < 1 || id > 255 || id == unit->unit_id() || workers.size() == kMaxWorkers) {
      unit->Print("bad worker id '%s'\n", argv[i]);
      return unit->Finish(zenthra::Status::kBadArguments);
    }
    workers.push_back(static_cast<uint16_t>(id));
  }
  if (terms == 0) {
    unit->Print("TERMS must be a positive number\n");
    return unit->Finish(zenthra::Status::kBadArguments);
  }
  return unit->Finish(Master(*unit, terms, workers));
}
