// A child's output never grows without bound: a capture keeps at most what its caller
// takes, and a copy to a log keeps the first and the last part with the cut marked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelmar::ChildProcess;
using kelmar::FileDescriptor;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;

ChildProcess::Options shellScript(const std::string& script) {
  ChildProcess::Options options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  return options;
}

long peakKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ChildOutputCap, ACaptureKeepsItsLimitAndDrainsTheRest) {
  // 256 MiB on each stream; the child ends only when all of it was read.
  auto options = shellScript("head -c 268435456 /dev/zero; head -c 268435456 /dev/zero >&2; echo done >&2");
  options.standardOutput = ChildProcess::Stream::capture(100);
  options.standardError = ChildProcess::Stream::capture(1000);
  const long before = peakKiB();
  auto child = ChildProcess::start(options);
  EXPECT_EQ(child.wait(), (ChildProcess::Exit{false, 0}));
  EXPECT_EQ(child.standardOutput(), std::string(100, '\0'));
  EXPECT_EQ(child.standardError(), std::string(1000, '\0'));
  EXPECT_LT(peakKiB() - before, 64L * 1024) << "the discarded output was held";

  // Output within the limit is kept whole.
  auto small = shellScript("printf 'abc'");
  small.standardOutput = ChildProcess::Stream::capture(100);
  auto quiet = ChildProcess::start(small);
  quiet.wait();
  EXPECT_EQ(quiet.standardOutput(), "abc");
}

struct CopyRow {
  const char* name;
  std::string script;
  std::size_t head, tail;
  std::string expected;  // after the log's first line
};

TEST(ChildOutputCap, ACopyToALogKeepsTheHeadAndTheTailAndMarksTheCut) {
  const CopyRow rows[] = {
      {"fits the cap", "printf 'hello\\n'; printf 'world\\n' >&2", 8, 8, "hello\nworld\n"},
      {"exactly the cap", "printf '0123456789abcdef'", 8, 8, "0123456789abcdef"},
      {"past the cap", "printf 'HEADHEAD'; printf 'middle-middle' >&2; printf 'TAILTAIL'", 8, 8,
       "HEADHEAD\n[kelmar: 13 bytes of output cut here]\nTAILTAIL"},
      {"no head", "printf 'abcdefghij'", 0, 4, "\n[kelmar: 6 bytes of output cut here]\nghij"},
  };
  for (const auto& row : rows) {
    TempDir temp;
    const fs::path logPath = temp / "run.log";
    FileDescriptor log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(log);
    ASSERT_EQ(::write(log.get(), "header\n", 7), 7);
    auto options = shellScript(row.script);
    options.standardOutput = ChildProcess::Stream::cappedCopy(log.get(), {row.head, row.tail});
    options.standardError = ChildProcess::Stream::cappedCopy(log.get(), {row.head, row.tail});
    auto child = ChildProcess::start(options);
    EXPECT_EQ(child.wait(), (ChildProcess::Exit{false, 0})) << row.name;
    EXPECT_EQ(readFile(logPath), "header\n" + row.expected) << row.name;
  }
}

TEST(ChildOutputCap, AFloodOfBothStreamsStaysWithinTheCapOnDiskAndInMemory) {
  TempDir temp;
  const fs::path logPath = temp / "run.log";
  FileDescriptor log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(log);
  // 512 MiB in all, on both streams at once, then one last line.
  auto options = shellScript(
      "printf 'first line\\n'; head -c 268435456 /dev/zero & head -c 268435456 /dev/zero >&2; wait; "
      "printf 'last line\\n' >&2");
  const ChildProcess::OutputCap cap{1024 * 1024, 1024 * 1024};
  options.standardOutput = ChildProcess::Stream::cappedCopy(log.get(), cap);
  options.standardError = ChildProcess::Stream::cappedCopy(log.get(), cap);
  const long before = peakKiB();
  auto child = ChildProcess::start(options);
  EXPECT_EQ(child.wait(), (ChildProcess::Exit{false, 0}));
  EXPECT_LT(peakKiB() - before, 64L * 1024) << "the flood was held in memory";
  const std::string text = readFile(logPath);
  EXPECT_LE(text.size(), cap.head + cap.tail + 100);
  EXPECT_GE(text.size(), cap.head + cap.tail);
  EXPECT_TRUE(text.starts_with("first line\n"));
  EXPECT_TRUE(text.ends_with("last line\n"));
  const std::string marker = "\n[kelmar: " + std::to_string(2 * 268435456ULL + 21 - cap.head - cap.tail) +
                             " bytes of output cut here]\n";
  EXPECT_EQ(text.find(marker), cap.head) << "the cut is marked where the head ends";
}

// A process the child started keeps the stream open (a Wine service that outlives its
// run): the copy lets go of it shortly after the child was reaped rather than wait as
// long as that process runs, and the log names it.
TEST(ChildOutputCap, ACopyLetsGoOfAStreamAGrandchildKeepsOpen) {
  TempDir temp;
  const fs::path logPath = temp / "run.log";
  auto options = shellScript("sleep 60 & echo \"started $!\"");
  FileDescriptor log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(log);
  // The copy holds the log's open file once the test lets go of it, before the child
  // can end: its last close is then the copy's, at its end.
  FileDescriptor watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), logPath.c_str(), IN_CLOSE_WRITE), 0);
  options.standardOutput = ChildProcess::Stream::cappedCopy(log.get(), {4096, 4096});
  options.standardError = ChildProcess::Stream::cappedCopy(log.get(), {4096, 4096});
  std::string holder;
  {
    auto child = ChildProcess::start(options);
    log.reset();
    EXPECT_EQ(child.wait(), (ChildProcess::Exit{false, 0}));
    const std::string text = readFile(logPath);
    ASSERT_TRUE(text.starts_with("started ")) << text;
    holder = text.substr(8, text.find('\n') - 8);
  }
  pollfd closed{watch.get(), POLLIN, 0};
  const bool ended = ::poll(&closed, 1, 30'000) == 1;
  ::kill(std::stoi(holder), SIGKILL);
  ASSERT_TRUE(ended) << "the copy still reads a stream the child's child holds";
  EXPECT_EQ(readFile(logPath), "started " + holder +
                                   "\n\n[kelmar: the program ended 2 s ago and its output is still held open by " +
                                   holder + " (sleep); what it writes from now on is dropped]\n");
}

}  // namespace
