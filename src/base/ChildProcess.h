#pragma once
// The one way the system starts a child process: posix_spawn with an exact argument
// list (no shell), an exact or inherited environment, the standard streams wired as
// asked, default signal dispositions and an empty signal mask (whatever the calling
// thread blocks). Every spawn in the tree goes through it.
//
// A child is signalled only while it has not been reaped, under the same lock that
// reaps it, and through a pidfd where the kernel has them, so a signal can never reach
// a process that merely inherited the child's id or a descriptor number that was
// closed and reused. Nothing here blocks except the wait calls.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar {

class ChildProcess {
 public:
  using Environment = std::map<std::string, std::string>;
  using Deadline = std::chrono::steady_clock::time_point;

  // How much of a child's output a log keeps: the first `head` bytes and the last
  // `tail` bytes, with one line between them saying how much was cut.
  struct OutputCap {
    std::size_t head = 0;
    std::size_t tail = 0;
  };

  // Where a standard stream of the child goes.
  struct Stream {
    enum class Kind { null, inherit, descriptor, capture, cappedCopy };
    Kind kind = Kind::null;
    int fd = -1;
    std::size_t limit = SIZE_MAX;  // capture: the most bytes kept
    OutputCap cap;                 // cappedCopy

    static Stream null() { return {Kind::null, -1, SIZE_MAX, {}}; }        // /dev/null
    static Stream inherit() { return {Kind::inherit, -1, SIZE_MAX, {}}; }  // this process's own stream
    static Stream descriptor(int fd) { return {Kind::descriptor, fd, SIZE_MAX, {}}; }  // left open, never written here
    // Output streams only: collected while waiting (standardOutput(), standardError()),
    // at most the first `limit` bytes; the rest is read and discarded, so a flooding
    // child neither blocks nor grows this process's memory.
    static Stream capture(std::size_t limit = SIZE_MAX) { return {Kind::capture, -1, limit, {}}; }
    // Output streams only: copied to `fd` (a log, left open) through `cap`. Output past
    // the cap's sum is cut from the file: the last `tail` bytes are held in memory and
    // written, after the line marking the cut, when the stream ends. Both output streams
    // given the same descriptor share one copy and one cap. The copy runs until every
    // writer has closed the stream (the child's own children too), but no longer than
    // 2 s after the child was reaped: then the log names the processes that still hold
    // the stream, and what they write later is dropped (their writes fail). Waiting for
    // the child includes writing out what it left in the stream.
    static Stream cappedCopy(int fd, OutputCap cap) { return {Kind::cappedCopy, fd, SIZE_MAX, cap}; }
  };

  // This process's environment, as Options::environment takes it (to start a child with
  // some entries changed).
  static Environment currentEnvironment();

  struct Options {
    std::filesystem::path executable;     // also the child's argv[0]
    std::vector<std::string> arguments;   // after argv[0]
    std::optional<Environment> environment;  // absent: this process's environment
    bool searchPath = false;              // look a bare `executable` up in PATH
    // The child leads a process group of its own: terminate() and the destructor then
    // signal the whole group, so what the child started ends with it.
    bool ownProcessGroup = false;
    Stream standardInput;
    Stream standardOutput;
    Stream standardError;
  };

  // How the child ended.
  struct Exit {
    bool signalled = false;
    int code = 0;  // the exit status, or the number of the signal that ended it
    bool operator==(const Exit&) const = default;
  };

  // Sends signals to one child from any thread; copies may outlive the ChildProcess.
  class Signaller {
   public:
    // Sends `signal` unless the child has been reaped; false when nothing was sent.
    bool send(int signal) const;
    // True once the child has ended (reaped or not).
    bool hasExited() const;

    struct State;  // shared by the handle and its signallers

   private:
    friend class ChildProcess;
    explicit Signaller(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Starts the child. Throws PosixError (errno of the failed step, the executable in
  // its text) when it cannot start; exec failures (ENOENT, EACCES, ENOEXEC, ...) are
  // reported here, not as an exit status.
  static ChildProcess start(const Options& options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed (SIGKILL) and reaped: none is left behind.
  ~ChildProcess();

  pid_t pid() const;
  Signaller signaller() const { return Signaller(state_); }
  bool send(int signal) const { return signaller().send(signal); }

  // Waits for the child to end, collecting captured output meanwhile, and reaps it.
  // Absent when `deadline` passes first (the child then still runs). Once the child
  // has ended, output still buffered is read without blocking: a grandchild holding
  // the stream open does not prolong the wait.
  std::optional<Exit> waitUntil(std::optional<Deadline> deadline);
  std::optional<Exit> waitFor(std::chrono::milliseconds timeout) {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
  }
  Exit wait() { return *waitUntil(std::nullopt); }

  // SIGTERM, then SIGKILL when the child still runs after `grace`; waits and reaps.
  Exit terminate(std::chrono::milliseconds grace);

  // Hands the child to a background thread that reaps it, for programs that are
  // started and left to run (openers, applications). The handle is empty afterwards.
  void detach();

  const std::string& standardOutput() const { return output_; }
  const std::string& standardError() const { return error_; }

 private:
  struct Copy;  // one capped copy to a log, run by its own thread

  ChildProcess(std::shared_ptr<Signaller::State> state, int outFd, int errFd);
  void closeCaptures();
  void waitForCopies();
  void sendToGroup(int signal) const;

  std::shared_ptr<Signaller::State> state_;
  int outFd_ = -1;
  int errFd_ = -1;
  std::size_t outLimit_ = SIZE_MAX;
  std::size_t errLimit_ = SIZE_MAX;
  std::vector<std::shared_ptr<Copy>> copies_;
  std::string output_;
  std::string error_;
  std::optional<Exit> exit_;
};

}  // namespace kelmar
