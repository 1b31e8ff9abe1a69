// zel2k4g-mpi < namelist.input, started by mpirun or srun: the converter over several nodes.
//
// Rank 0 reads the namelist group from standard input and hands the text it read to every rank;
// each rank then reads the descriptor itself and makes the same checks. The output times are
// dealt out over the ranks in turn (time k to rank k mod N); each rank converts its own with
// worker processes on its node's processors, as zel2k4g does, and sends every time's lines to
// rank 0, which prints them in time order. The first time that fails in time order ends the run
// on every rank with its status; times under way elsewhere are finished first, so no dataset is
// left half written by the end of the run.
#include <mpi.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "converter/conversion.hpp"
#include "converter/dataset_dump.hpp"
#include "converter/run_end.hpp"
#include "converter/run_failure.hpp"
#include "converter/signals.hpp"
#include "converter/standard_input.hpp"
#include "converter/workers.hpp"

namespace {

using namespace zel2k4g;

constexpr int tag_result = 1;  // a time's result, to rank 0
constexpr int tag_done = 2;    // a rank has sent all its results, to rank 0
constexpr int tag_final = 3;   // the run's exit status, from rank 0; every other rank gets one

// Standard input as the namelist reader takes it, with every character it takes kept, so that
// the other ranks read the same text up to the same point.
class recording_buffer : public std::streambuf {
 public:
  explicit recording_buffer(std::streambuf *source) : source_(source) {}
  const std::string &text() const { return text_; }

 protected:
  int_type underflow() override {
    const int_type c = source_->sbumpc();
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    text_ += traits_type::to_char_type(c);
    setg(text_.data() + text_.size() - 1, text_.data() + text_.size() - 1,
         text_.data() + text_.size());
    return c;
  }

 private:
  std::streambuf *source_;
  std::string text_;
};

void pause_briefly() {
  const timespec t{0, 2'000'000};
  ::nanosleep(&t, nullptr);
}

void broadcast(std::string &text, int rank) {
  std::uint64_t size = text.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (rank != 0) text.resize(size);
  constexpr std::uint64_t piece = 1 << 30;
  for (std::uint64_t at = 0; at < size; at += piece) {
    MPI_Bcast(text.data() + at, static_cast<int>(std::min(piece, size - at)), MPI_CHAR, 0,
              MPI_COMM_WORLD);
  }
}

// Ranks on the same node share its memory.
double memory_share() {
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int on_node = 1;
  MPI_Comm_size(node, &on_node);
  MPI_Comm_free(&node);
  return 1.0 / on_node;
}

// A time's result as a message: index, status, then the output.
std::string pack(std::int64_t index, const taskpool::result &r) {
  std::string m(sizeof index + sizeof r.status, '\0');
  std::memcpy(m.data(), &index, sizeof index);
  std::memcpy(m.data() + sizeof index, &r.status, sizeof r.status);
  return m + r.output;
}

taskpool::result unpack(const std::string &m) {
  taskpool::result r;
  std::memcpy(&r.index, m.data(), sizeof r.index);
  std::memcpy(&r.status, m.data() + sizeof r.index, sizeof r.status);
  r.output = m.substr(sizeof r.index + sizeof r.status);
  return r;
}

// The start of the run on every rank. Returns the run, or the exit status every rank ends with;
// rank 0 has then printed what the serial converter prints.
std::unique_ptr<conversion> start(int rank, int size, bool has_arguments, int &status) {
  std::unique_ptr<conversion> run;
  std::ostringstream ignored, failure;
  std::string input;
  std::optional<int> failed;
  if (rank == 0) {
    standard_input source;
    recording_buffer recorder(&source);
    std::istream in(&recorder);
    in.exceptions(std::ios::badbit);
    failed = run_part(std::cout, [&] {
      run = std::make_unique<conversion>(in, has_arguments, std::cout);
      warn(*run, std::cout, std::cerr);
    });
    input = recorder.text();
    broadcast(input, rank);
  } else {
    broadcast(input, rank);
    std::istringstream in(input);
    failed =
        run_part(failure, [&] { run = std::make_unique<conversion>(in, has_arguments, ignored); });
  }
  // A rank that cannot read what rank 0 read (a descriptor on a disk of rank 0's node only)
  // ends the run too: its message is printed by rank 0.
  std::vector<int> statuses(std::size_t(size), 0);
  const int mine = failed.value_or(0);
  MPI_Allgather(&mine, 1, MPI_INT, statuses.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int first = -1;
  for (int r = 0; r < size && first < 0; ++r) {
    if (statuses[std::size_t(r)] != 0) first = r;
  }
  if (first < 0) return run;
  status = statuses[std::size_t(first)];
  if (first != 0) {
    if (rank == first) {
      const std::string text = failure.str();
      MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, tag_result, MPI_COMM_WORLD);
    } else if (rank == 0) {
      MPI_Status st;
      MPI_Probe(first, tag_result, MPI_COMM_WORLD, &st);
      int bytes = 0;
      MPI_Get_count(&st, MPI_CHAR, &bytes);
      std::string text(std::size_t(bytes), '\0');
      MPI_Recv(text.data(), bytes, MPI_CHAR, first, tag_result, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      std::cout << text << std::flush;
    }
  }
  return nullptr;
}

// Rank 0's part after the start: prints every time's lines in time order, its own times' and
// those the other ranks send, until the run's outcome is known and every rank is done.
class printer {
 public:
  printer(const conversion &run, int size) : size_(size), count_(run.times.count()) {
    if (count_ == 0) outcome_ = 0;
  }

  void accept(taskpool::result &&r) {
    if (outcome_) return;
    waiting_.add(std::move(r));
    while (!outcome_) {
      const std::optional<taskpool::result> t = waiting_.next();
      if (!t) break;
      std::cout << t->output << std::flush;
      if (t->status != 0) outcome_ = t->status;
      if (t->index + 1 == count_ && !outcome_) outcome_ = 0;
    }
    if (outcome_) tell_outcome();
  }

  // Takes every message waiting; true once the outcome is known.
  bool receive() {
    int waiting = 1;
    while (waiting) {
      MPI_Status st;
      MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &st);
      if (!waiting) break;
      int bytes = 0;
      MPI_Get_count(&st, MPI_CHAR, &bytes);
      std::string m(std::size_t(bytes), '\0');
      MPI_Recv(m.data(), bytes, MPI_CHAR, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      if (st.MPI_TAG == tag_done) ++done_;
      if (st.MPI_TAG == tag_result) accept(unpack(m));
    }
    return outcome_.has_value();
  }

  // Waits for the outcome and for every other rank to be done; returns the exit status.
  int finish() {
    while (!receive() || done_ < size_ - 1) pause_briefly();
    return *outcome_;
  }

 private:
  void tell_outcome() {
    if (told_) return;
    told_ = true;
    for (int r = 1; r < size_; ++r) MPI_Send(&*outcome_, 1, MPI_INT, r, tag_final, MPI_COMM_WORLD);
  }

  int size_;
  std::int64_t count_;
  taskpool::in_order waiting_;
  std::optional<int> outcome_;
  bool told_ = false;
  int done_ = 0;
};

// A rank other than 0: has the outcome arrived? Takes it when it has.
bool final_arrived(std::optional<int> &final) {
  if (final) return true;
  int arrived = 0;
  MPI_Iprobe(0, tag_final, MPI_COMM_WORLD, &arrived, MPI_STATUS_IGNORE);
  if (!arrived) return false;
  int status = 0;
  MPI_Recv(&status, 1, MPI_INT, 0, tag_final, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  final = status;
  return true;
}

int convert(conversion &run, int rank, int size, double share) {
  const std::int64_t count = run.times.count();
  // This rank's times: rank, rank + size, rank + 2 size, ...; a run converted in one process
  // is converted by rank 0 alone.
  const int spread = run.in_one_process() ? 1 : size;
  const std::int64_t mine =
      rank < spread && count > rank ? (count - rank + spread - 1) / spread : 0;
  const auto global = [&](std::int64_t k) { return rank + k * spread; };
  dataset_dump dump(run.plan);
  const auto convert_one = [&](std::int64_t k) {
    return convert_in_worker(run, global(k), std::ref(dump));
  };
  const auto named = [&](taskpool::result &&r) {
    if (r.signal != 0) {
      r.output += worker_signal_message(run.times.itime(global(r.index)), r.signal) + '\n';
    }
    r.index = global(r.index);
    return std::move(r);
  };
  if (rank == 0) {
    printer p(run, size);
    convert_in_workers(
        mine, run.workers(mine, share), convert_one,
        [&](taskpool::result &&r) { p.accept(named(std::move(r))); }, [&] { return p.receive(); });
    const int status = p.finish();
    // The log ends with the normal stop code as zel2k4g's does, but every rank exits with 0:
    // mpirun and srun take any other status for a failed job.
    return status == 0 ? end_run(std::cout, {}, "99999", 0) : status;
  }
  std::optional<int> final;
  convert_in_workers(
      mine, run.workers(mine, share), convert_one,
      [&](taskpool::result &&r) {
        const taskpool::result t = named(std::move(r));
        const std::string m = pack(t.index, t);
        MPI_Send(m.data(), static_cast<int>(m.size()), MPI_CHAR, 0, tag_result, MPI_COMM_WORLD);
      },
      [&] { return final_arrived(final); });
  MPI_Send(nullptr, 0, MPI_CHAR, 0, tag_done, MPI_COMM_WORLD);
  while (!final_arrived(final)) pause_briefly();
  return *final;
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // The arguments taken: --version or --help alone, answered before standard input is read.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    if (rank == 0) std::cout << "zel2k4g-mpi " << K4G_VERSION << '\n';
    MPI_Finalize();
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    if (rank == 0) print_help(std::cout, "mpirun -n N zel2k4g-mpi");
    MPI_Finalize();
    return 0;
  }
  const double share = memory_share();
  int status = 0;
  std::unique_ptr<conversion> run = start(rank, size, argc > 1, status);
  if (run) {
    // A failure of this rank itself (no worker can be started): every rank must still end.
    // While this rank converts, a signal removes its temporary files first; afterwards it has
    // none, and the launcher's signal (another rank failed) just ends it.
    end_cleanly_on_signals();
    const std::optional<int> failed = run_part(rank == 0 ? std::cout : std::cerr,
                                               [&] { status = convert(*run, rank, size, share); });
    stop_ending_cleanly_on_signals();
    if (failed) {
      status = *failed;
      MPI_Abort(MPI_COMM_WORLD, status);
    }
  }
  MPI_Finalize();
  return status;
}
