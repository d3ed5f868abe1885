// Start-up of the daemon program on a 10,000-block data folder: with its
// chain cache present, and cold (the cache rebuilt from the block files),
// each timed from the process start until its RPC answers; against `cat` of
// the same files, the lower bound of the I/O, and against the program
// printing its version, the fixed cost of starting it at all. The peak
// resident memory of the started daemon is reported as a counter.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "../blockchain/bench_chain.h"

// Handed to posix_spawnp, so the started programs inherit this process's environment, including
// PATH.
extern char** environ;

namespace {

namespace fs = boost::filesystem;

constexpr uint32_t CHAIN_BLOCKS = 10000;

// Beside the benchmark program, so runs from anywhere share one set-up and
// leave the source tree alone.
fs::path workFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The chain's files, made once per build and reused by later runs.
fs::path chainFolder() {
  // The static initialiser runs once per process, however many benchmarks ask for the folder; the
  // marker file carries the result over to later processes.
  static fs::path folder = [] {
    fs::path path = workFolder() / "bench-daemon-chain";
    fs::path done = path / "complete";
    if (fs::exists(done)) return path;
    // A folder without the marker is left from a set-up that did not finish, so it is dropped
    // whole and not continued.
    fs::remove_all(path);
    fs::create_directories(path);
    bench_chain::SilentLogger logger;
    chain_test::FakePool pool;
    const cn::Currency& currency = qova_test::testCurrency(true);
    qova_test::TestChain kit(currency);
    qova_test::BlockOptions filler;
    filler.searchNonce = false;
    filler.fillerMinerTransaction = true;
    kit.mineBlocks(CHAIN_BLOCKS - 1, filler);
    bench_chain::storeKitChain(kit, path, CHAIN_BLOCKS - 1, kit.tip().block.timestamp + 120, pool, logger);
    // Written last: if mining or storing throws, the marker is absent and the next run starts
    // over.
    std::ofstream(done.string()) << CHAIN_BLOCKS;
    return path;
  }();
  return folder;
}

uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays zero from the value initialisation, which asks the kernel to choose an unused
  // port; getsockname then reads back the choice. The socket is closed before returning so that
  // the daemon can bind the port itself.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// True when the daemon's RPC answers "/getheight".
bool rpcAnswers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = false;
  // A refused connection is the normal case while the daemon is still loading. It yields false,
  // and waitForRpc tries again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "POST /getheight HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
    // MSG_NOSIGNAL turns a connection closed by the peer into a failed send; without it SIGPIPE
    // would end the benchmark program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char reply[512];
      ssize_t got = ::recv(fd, reply, sizeof(reply), 0);
      // The status prefix is 12 characters long and at least one more byte must follow it. Only
      // one recv is made, so a shorter first piece counts as no answer.
      answered = got > 12 && std::string(reply, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return answered;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call. The cast is there because
  // posix_spawnp takes pointers to non-const char; the list must end with a null pointer.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Discarding the output keeps terminal or pipe speed out of the timings, which matters most for
  // cat, as it writes out every byte it reads.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Looks the program up in PATH, which lets the plain name "cat" work. Failure comes back as the
  // return value, not through errno.
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait before the child ends, so EINTR repeats it. The result is the
  // raw wait status, not an exit code.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Peak resident memory in bytes (VmHWM).
double peakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the figure in kB, and stod stops at the unit: "VmHWM:  51200 kB" becomes
    // 51200 * 1024 = 52428800 bytes. The process must still be running, as an ended one has no
    // such line and the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

// Owns one child process from construction until stop. The constructor returns as soon as the
// process is spawned, so callers need waitForRpc before they can count on an answer.
class Daemon {
 public:
  explicit Daemon(const fs::path& dataDir) : m_rpcPort(freePort()) {
    m_pid = spawn({QOVA_DAEMON_PATH, "--testnet", "--no-console", "--data-dir", dataDir.string(), "--log-level",
                   "0", "--log-file", (dataDir / "daemon.log").string(), "--p2p-bind-ip", "127.0.0.1",
                   "--p2p-bind-port", std::to_string(freePort()), "--rpc-bind-ip", "127.0.0.1", "--rpc-bind-port",
                   std::to_string(m_rpcPort)});
  }
  ~Daemon() { stop(); }
  // A copy would hold the same pid, and both destructors would signal and reap it.
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void stop() {
    // Zero marks a daemon already stopped, so the destructor does nothing after an explicit stop.
    if (m_pid == 0) return;
    ::kill(m_pid, SIGTERM);
    // Waits for the full exit, so the daemon has finished with the data folder before the next
    // iteration starts another one on it.
    waitFor(m_pid);
    m_pid = 0;
  }

  void waitForRpc() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!rpcAnswers(m_rpcPort)) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) throw std::runtime_error("the daemon ended at start-up");
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the daemon did not answer");
      // The pause between polls limits the resolution: a measured start can be about 2 ms longer
      // than the real one, plus the time of a request.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  pid_t pid() const { return m_pid; }

 private:
  uint16_t m_rpcPort;
  pid_t m_pid = 0;
};

// Used both for filling the run folder and for the cat benchmark, so the baseline reads the same
// files the daemon is given.
std::vector<std::string> chainFiles(const fs::path& folder) {
  std::vector<std::string> files;
  for (const char* name : {"testnet_blocks.dat", "testnet_blockindexes.dat", "testnet_blockscache.dat"}) {
    files.push_back((folder / name).string());
  }
  return files;
}

void runDaemonStart(benchmark::State& state, bool withCache) {
  fs::path folder = chainFolder();
  // The daemon writes to its data folder, so it runs on a copy and the shared chain stays as it
  // was made.
  fs::path copy = workFolder() / "bench-daemon-run";
  fs::remove_all(copy);
  fs::create_directories(copy);
  for (const std::string& file : chainFiles(folder)) {
    fs::copy_file(file, copy / fs::path(file).filename());
  }
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Needed before every iteration, not just the first, because each stop saves the cache again.
    // With the cache kept, later iterations load the one saved by the stop before them.
    if (!withCache) fs::remove(copy / "testnet_blockscache.dat");
    state.ResumeTiming();
    auto started = std::chrono::steady_clock::now();
    Daemon daemon(copy);
    daemon.waitForRpc();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Read while the daemon is still alive and after the time was taken, so it adds nothing to the
    // result. The counter reports the highest peak of all iterations.
    peak = std::max(peak, peakResidentBytes(daemon.pid()));
    state.PauseTiming();  // the stop (which saves the cache) is not start-up
    daemon.stop();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["blocks"] = CHAIN_BLOCKS;
  fs::remove_all(copy);
}

void BM_CatChainFiles(benchmark::State& state) {
  std::vector<std::string> args = {"cat"};
  // The arguments are built before the loop, so making the chain on a first run is not timed.
  for (const std::string& file : chainFiles(chainFolder())) args.push_back(file);
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    waitFor(spawn(args));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

void BM_DaemonVersionOnly(benchmark::State& state) {
  fs::path folder = chainFolder();
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    waitFor(spawn({QOVA_DAEMON_PATH, "--version", "--data-dir", folder.string(), "--log-file",
                   (workFolder() / "bench-daemon-version.log").string()}));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

void BM_DaemonStartWithCache(benchmark::State& state) { runDaemonStart(state, true); }
void BM_DaemonStartRebuildingCache(benchmark::State& state) { runDaemonStart(state, false); }

}  // namespace

// All four report the time passed to SetIterationTime, which UseManualTime requires. The two short
// ones repeat for at least a second; the daemon starts have fixed counts.
BENCHMARK(BM_CatChainFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DaemonVersionOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DaemonStartWithCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DaemonStartRebuildingCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
