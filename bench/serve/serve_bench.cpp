// The preview server's speed figures, in process, over a converted tree
// whose directory is given in SERVE_BENCH_DIR (bench/serve/run makes it):
//  - Search: a two-word query (SERVE_BENCH_WORDS) over every served page;
//    SearchAnswer: the same, made into the answer page;
//  - ConvertPage/<source>: writing the page of each source of
//    SERVE_BENCH_PAGES (the converter alone);
//  - ConvertPageWoken/<source>: the same conversion on a thread woken for
//    each page, as a request after an edit finds a server thread;
//  - EditToReload/<source>: the source changed, then its page requested
//    over a kept-alive loopback connection from the preview server, which
//    rewrites it before answering; Reload/<source>: the same request with
//    the source unchanged;
//  - RoundTrip: one byte to an echo thread and back over loopback, the
//    floor under the request figures.
// EditToReload over ConvertPage is the cost of serving an edited page
// relative to converting it. Every conversion runs with the built-in files
// looked up as the preview server looks them up (a _static directory of
// the working directory would win), so each page's reference is the same
// whatever ran before it. Each figure also has a counter "cpu_us": the CPU
// time of the whole process (every thread: client, server, converter) per
// iteration, without the untimed edit; it is far less disturbed by other
// load on the machine than the elapsed time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/memfs/memfs.hpp"
#include "lib/search/index.hpp"
#include "velmo/staticfs.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "velmo/velmo.hpp"

namespace {

// CPU time used so far by every thread of the process, in microseconds.
double processCPU() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// CPU time used so far by the calling thread, in microseconds.
double threadCPU() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Process CPU per iteration, leaving out what the calling thread does
// between pause() and resume() (the untimed edit). Only the calling
// thread's time is left out: the kernel adds another thread's running time
// to the process total late (when that thread next sleeps), so a server
// thread's work would otherwise fall into the paused span and vanish.
class CPUCounter {
 public:
  void pause() { pausedAt_ = threadCPU(); }
  void resume() { paused_ += threadCPU() - pausedAt_; }
  void report(benchmark::State& state) const {
    if (state.iterations() == 0) return;
    state.counters["cpu_us"] = (processCPU() - start_ - paused_) / static_cast<double>(state.iterations());
  }

 private:
  double start_ = processCPU();
  double pausedAt_ = 0, paused_ = 0;
};

// The elapsed time of each timed step, for its median: this machine's
// threads now and then stall for milliseconds (the host takes the CPU
// away), and a handful of such stalls moves a mean far more than what
// the code does. The median is the figure the run script compares.
class Latencies {
 public:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start() const { return Clock::now(); }
  void stop(Clock::time_point t0) {
    us_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  void report(benchmark::State& state) {
    if (us_.empty()) return;
    auto mid = us_.begin() + static_cast<std::ptrdiff_t>(us_.size() / 2);
    std::nth_element(us_.begin(), mid, us_.end());
    state.counters["p50_us"] = *mid;
  }

 private:
  std::vector<double> us_;
};

// The built-in files as the preview server looks them up (from a _static
// directory when there is one), for every conversion figure alike.
void builtinsAsServed() {
  if (velmo::staticfs && velmo::staticfs->Opts) velmo::staticfs->Opts->TryDirect = true;
}

// The non-empty pieces of text between separators.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = text.find(sep, i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::string benchDir() {
  const char* d = std::getenv("SERVE_BENCH_DIR");
  return d ? d : "";
}

// The served tree in memory, as the preview mounts it (sources left out).
platform::Result<std::shared_ptr<lib::memfs::MemFS>> servedTree() {
  lib::memfs::Options opts;
  opts.Root = benchDir();
  opts.Excludes = {R"(.*\.adoc$)", R"(.*\.md$)"};
  return lib::memfs::MemFS::New(std::move(opts));
}

std::string queryWords() {
  const char* w = std::getenv("SERVE_BENCH_WORDS");
  return w ? w : "markup preview";
}

void BM_Search(benchmark::State& state) {
  auto fs = servedTree();
  if (!fs) {
    state.SkipWithError(fs.error().message().c_str());
    return;
  }
  const std::string words = queryWords();
  lib::search::Index index;
  auto first = index.Search(**fs, words);  // makes the index
  std::size_t results = first.Total, snippets = 0;
  for (const auto& r : first.Results) snippets += r.Snippets.size();
  Latencies lat;
  for (auto _ : state) {
    auto t0 = lat.start();
    benchmark::DoNotOptimize(index.Search(**fs, words));
    lat.stop(t0);
  }
  lat.report(state);
  state.counters["results"] = static_cast<double>(results);
  state.counters["snippets"] = static_cast<double>(snippets);
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole answer the server makes for the query, without HTTP: the
// search, then the results through the search and page templates.
void BM_SearchAnswer(benchmark::State& state) {
  auto fs = servedTree();
  auto conv = velmo::NewConverter("");
  if (!fs || !conv) {
    state.SkipWithError("no tree or converter");
    return;
  }
  builtinsAsServed();
  const std::string words = queryWords();
  lib::search::Index index;
  (void)index.Search(**fs, words);  // makes the index
  std::size_t bytes = 0;
  Latencies lat;
  for (auto _ : state) {
    auto t0 = lat.start();
    auto page = (*conv)->searchPage(index.Search(**fs, words), words, "");
    lat.stop(t0);
    if (!page) {
      state.SkipWithError(page.error().message().c_str());
      break;
    }
    bytes = page->size();
  }
  lat.report(state);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SearchAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rewrites the source with one blank more or less at its end, so that its
// size changes and its page is out of date.
void touchSource(const std::string& path, const std::string& text, bool longer) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  std::string content = longer ? text + " " : text;
  (void)!::write(fd, content.data(), content.size());
  ::close(fd);
}

std::string readFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Rewrites a source between timed iterations, alternately one blank longer
// and back, with the timer and the CPU count paused, so that every
// iteration finds its page out of date. The original text is put back at
// the end.
class SourceEdits {
 public:
  SourceEdits(benchmark::State& state, std::string path)
      : state_(state), path_(std::move(path)), text_(readFile(path_)) {}
  ~SourceEdits() { touchSource(path_, text_, false); }
  void next(CPUCounter& cpu) {
    state_.PauseTiming();
    cpu.pause();
    longer_ = !longer_;
    touchSource(path_, text_, longer_);
    cpu.resume();
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  std::string path_, text_;
  bool longer_ = false;
};

void BM_ConvertPage(benchmark::State& state, std::string page) {
  auto conv = velmo::NewConverter("");
  std::string src = benchDir() + "/" + page;
  auto fm = velmo::NewFileMarkup(src);
  if (!conv || !fm) {
    state.SkipWithError("no converter or page");
    return;
  }
  builtinsAsServed();
  // The same pattern as EditToReload: the source is rewritten (untimed)
  // before each conversion.
  SourceEdits edits(state, src);
  CPUCounter cpu;
  Latencies lat;
  for (auto _ : state) {
    edits.next(cpu);
    auto t0 = lat.start();
    if (!(*conv)->ToHTMLFile(**fm)) state.SkipWithError("conversion failed");
    lat.stop(t0);
  }
  cpu.report(state);
  lat.report(state);
  state.counters["page_bytes"] = static_cast<double>(readFile((*fm)->pathHTML).size());
}

// The conversion run on a thread woken for each page, as the server's
// threads are woken for each request: the hot-loop figure above keeps
// caches and allocator warm in a way a request after an edit never sees.
void BM_ConvertPageWoken(benchmark::State& state, std::string page) {
  auto conv = velmo::NewConverter("");
  std::string src = benchDir() + "/" + page;
  auto fm = velmo::NewFileMarkup(src);
  if (!conv || !fm) {
    state.SkipWithError("no converter or page");
    return;
  }
  builtinsAsServed();
  std::mutex mu;  // guards job, done and quit
  std::condition_variable cv;
  bool job = false, done = false, quit = false, failed = false;
  std::thread worker([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return job || quit; });
      if (quit) return;
      job = false;
      lock.unlock();
      bool ok = static_cast<bool>((*conv)->ToHTMLFile(**fm));
      lock.lock();
      failed = failed || !ok;
      done = true;
      cv.notify_all();
    }
  });
  SourceEdits edits(state, src);
  CPUCounter cpu;
  Latencies lat;
  for (auto _ : state) {
    edits.next(cpu);
    auto t0 = lat.start();
    std::unique_lock lock(mu);
    job = true;
    done = false;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
    lat.stop(t0);
  }
  lat.report(state);
  {
    std::lock_guard lock(mu);
    quit = true;
    cv.notify_all();
  }
  cpu.report(state);
  worker.join();
  if (failed) state.SkipWithError("conversion failed");
}

// One kept-alive connection to the server, as a browser reloading a page
// uses.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Conn() { ::close(fd_); }
  // One GET; true when a whole 200 answer was read.
  bool get(const std::string& target) {
    if (!ok_) return false;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: b\r\n\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    const bool ok = buf_.starts_with("HTTP/1.1 200");
    std::size_t len = 0;
    std::size_t at = buf_.find("Content-Length: ");
    if (at != std::string::npos && at < end) len = std::strtoul(buf_.c_str() + at + 16, nullptr, 10);
    while (buf_.size() < end + 4 + len) {
      if (!fill()) return false;
    }
    buf_.erase(0, end + 4 + len);
    return ok;
  }

  // One byte each way, for the bare round trip.
  bool sendByte(char b) { return ok_ && ::send(fd_, &b, 1, MSG_NOSIGNAL) == 1; }
  bool recvByte(char& b) { return ::recv(fd_, &b, 1, 0) == 1; }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

// The preview server over the tree, for the request figures.
struct Preview {
  velmo::Velmo v;
  std::thread server;
  int port = 0;
  bool ok = false;
  Preview() {
    auto l = lib::http::Listener::Listen("127.0.0.1:0");
    if (!l) return;
    port = l->Port();
    velmo::ServeOptions opts;
    opts.Root = benchDir();
    opts.Exclude = {""};
    opts.IsDevelopment = true;
    opts.Address = "127.0.0.1:" + std::to_string(port);
    opts.Listener = std::move(*l);
    if (!v.InitHTTPServer(std::move(opts))) return;
    server = std::thread([this] { (void)v.Serve(); });
    ok = true;
  }
  ~Preview() {
    if (!ok) return;
    (void)v.Stop(std::chrono::nanoseconds(0));
    server.join();
  }
};

// edit: the source changes (untimed) before each request, so the server
// rewrites the page before answering; otherwise the page is requested
// unchanged (the cost of the request alone).
void BM_EditToReload(benchmark::State& state, std::string page, bool edit) {
  Preview p;
  if (!p.ok) {
    state.SkipWithError("the preview server did not start");
    return;
  }
  const std::string src = benchDir() + "/" + page;
  const std::string target = "/" + page.substr(0, page.rfind('.')) + ".html";
  Conn c(p.port);
  if (!c.get(target)) {
    state.SkipWithError("request failed");
    return;
  }
  SourceEdits edits(state, src);
  CPUCounter cpu;
  Latencies lat;
  for (auto _ : state) {
    if (edit) edits.next(cpu);
    auto t0 = lat.start();
    if (!c.get(target)) state.SkipWithError("request failed");
    lat.stop(t0);
  }
  cpu.report(state);
  lat.report(state);
}

// The floor under every request figure: one byte sent over a loopback
// connection to a thread that sends it back, with the same socket options
// and blocking reads as the client above. On a virtual machine this round
// trip (two threads woken) can cost as much as converting a small page.
void BM_RoundTrip(benchmark::State& state) {
  auto l = lib::http::Listener::Listen("127.0.0.1:0");
  if (!l) {
    state.SkipWithError("no listener");
    return;
  }
  const int port = l->Port();
  std::thread echo([fd = l->fd()] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char b;
    while (::recv(c, &b, 1, 0) == 1 && ::send(c, &b, 1, MSG_NOSIGNAL) == 1) {
    }
    ::close(c);
  });
  {
    Conn c(port);
    char b = 'x';
    Latencies lat;
    for (auto _ : state) {
      auto t0 = lat.start();
      if (!c.sendByte(b) || !c.recvByte(b)) {
        state.SkipWithError("round trip failed");
        break;
      }
      lat.stop(t0);
    }
    lat.report(state);
  }  // closing the connection ends the echo thread
  echo.join();
}

}  // namespace

int main(int argc, char** argv) {
  // Conversion log lines would swamp the figures.
  platform::log::setSink([](std::string_view) {});
  // The allocator set as the preview sets it when it starts serving, for
  // every figure alike.
  platform::os::KeepFreedMemory(velmo::serveKeptMemory);
  benchmark::Initialize(&argc, argv);
  if (benchDir().empty()) {
    std::fprintf(stderr, "serve_bench: set SERVE_BENCH_DIR to a converted tree\n");
    return 1;
  }
  // SERVE_BENCH_PAGES: markup sources relative to the tree, separated by
  // commas; each gets the conversion and request figures.
  const char* env = std::getenv("SERVE_BENCH_PAGES");
  std::string pages = env ? env : "part01/page0001.md";
  for (const std::string& page : split(pages, ',')) {
    benchmark::RegisterBenchmark(("ConvertPage/" + page).c_str(), BM_ConvertPage, page)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ConvertPageWoken/" + page).c_str(), BM_ConvertPageWoken, page)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("EditToReload/" + page).c_str(), BM_EditToReload, page, true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Reload/" + page).c_str(), BM_EditToReload, page, false)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("RoundTrip", BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
