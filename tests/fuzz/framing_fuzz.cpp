// The framer must give the same lines however the stream is cut into reads, and never hold
// more than its limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/Framer.h"

namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool withinLimit = true;
};

Outcome Feed(std::string_view stream, const std::vector<std::size_t>& cuts, std::size_t limit) {
  kel::Framer framer(limit);
  Outcome outcome;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size() && outcome.withinLimit; ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : stream.size();
    outcome.withinLimit = framer.Feed(stream.substr(at, end - at), [&](std::string_view line) {
      outcome.lines.emplace_back(line);
    });
    if (framer.Pending() > limit) std::abort();
    at = end;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte sets the line limit, the second how the stream is cut.
  const std::size_t limit = 1 + data[0];
  const std::size_t step = 1 + data[1] % 17;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::size_t> cuts;
  for (std::size_t at = step; at < stream.size(); at += step + at % 5) cuts.push_back(at);
  const Outcome whole = Feed(stream, {}, limit);
  const Outcome pieces = Feed(stream, cuts, limit);
  // A cut can only reveal the overflow earlier or later by what one read holds; when neither
  // overflowed, every line must match.
  if (whole.withinLimit && pieces.withinLimit && whole.lines != pieces.lines) std::abort();
  for (const std::string& line : pieces.lines) {
    if (line.find('\r') != std::string::npos) std::abort();
  }
  return 0;
}
