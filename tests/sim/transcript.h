// Reader for the transcript that `ktr-sim --transcript FILE` writes.
//
// Format: one line per read or write of the simulator, LF-terminated:
//   "< " + hex   bytes the simulator received (program -> device)
//   "> " + hex   bytes the simulator sent     (device -> program)
// The hex is lowercase, two digits per byte, no separators. Consecutive lines
// may have the same direction; readTranscript() merges such runs.
//
// Header-only, for any test: #include "tests/sim/transcript.h" with the
// project's root on the include path.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ktrsim {

enum class Direction { ToDevice, FromDevice };

struct TranscriptRun {
  Direction dir;
  std::string bytes;
  bool operator==(const TranscriptRun&) const = default;
};

// Every line as it stands, one run per line. Throws std::runtime_error on a
// file that cannot be read or a line that is not in the format above.
inline std::vector<TranscriptRun> readTranscriptLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read transcript " + path);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<TranscriptRun> lines;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    auto fail = [&] { throw std::runtime_error(path + ":" + std::to_string(number) + ": bad transcript line"); };
    if (line.size() < 2 || (line[0] != '<' && line[0] != '>') || line[1] != ' ' || line.size() % 2 != 0) fail();
    TranscriptRun run{line[0] == '<' ? Direction::ToDevice : Direction::FromDevice, {}};
    for (std::size_t i = 2; i < line.size(); i += 2) {
      int hi = nibble(line[i]), lo = nibble(line[i + 1]);
      if (hi < 0 || lo < 0) fail();
      run.bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    lines.push_back(std::move(run));
  }
  return lines;
}

// The transcript as alternating runs: lines of one direction merged.
inline std::vector<TranscriptRun> readTranscript(const std::string& path) {
  std::vector<TranscriptRun> runs;
  for (auto& line : readTranscriptLines(path)) {
    if (!runs.empty() && runs.back().dir == line.dir)
      runs.back().bytes += line.bytes;
    else
      runs.push_back(std::move(line));
  }
  return runs;
}

// All bytes of one direction, in order.
inline std::string transcriptBytes(const std::vector<TranscriptRun>& runs, Direction dir) {
  std::string all;
  for (const auto& run : runs)
    if (run.dir == dir) all += run.bytes;
  return all;
}

}  // namespace ktrsim
