// Time from a flight plan filing to its acknowledgement, as a pilot sees it: one pilot files
// one plan after another, each once the last was acknowledged, and the times are summed up.
//   kel_filing_latency --port PORT --password PW --filings 2000
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Any flag that is not given keeps its default here. A port of 0 means no port was given, and main
// then prints the usage.
struct Options {
  unsigned short port = 0;
  std::string password;
  int filings = 2000;
  std::string callsign = "FILER";
};

// Reads the arguments as name and value pairs, two at a time. An unknown name is skipped along
// with its value, and a trailing name with no value is ignored. atoi turns a non-numeric value
// into 0, so a bad --port or --filings ends in the usage message.
Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--port")) options.port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--password")) options.password = argv[i + 1];
    else if (!std::strcmp(argv[i], "--filings")) options.filings = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--callsign")) options.callsign = argv[i + 1];
  }
  return options;
}

// Frames the blocking socket as CRLF lines. Send appends the terminator, and Read blocks until a
// whole line has arrived.
class Line {
 public:
  explicit Line(asio::ip::tcp::socket& socket) : socket_(socket) {}
  void Send(const std::string& line) { asio::write(socket_, asio::buffer(line + "\r\n")); }
  std::string Read() {
    // read_until can pull bytes past the first CRLF into buffer_. They stay there for the next
    // Read, which is why the buffer lives as long as the Line does.
    asio::read_until(socket_, buffer_, "\r\n");
    std::string line;
    std::istream in(&buffer_);
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  asio::ip::tcp::socket& socket_;
  asio::streambuf buffer_;
};

// Picks the nearest lower rank without interpolation. With 2000 samples, p = 0.99 gives index
// floor(0.99 * 1999) = 1979. The vector must be sorted and non-empty; main ensures at least one
// sample by refusing filings <= 0.
double Percentile(std::vector<double>& sorted, double p) {
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.port == 0 || options.filings <= 0) {
    std::cerr << "usage: kel_filing_latency --port PORT --password PW [--filings N] [--callsign C]\n";
    return 2;
  }
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), options.port});
  Line line(socket);
  line.Send("#AP" + options.callsign + ":SERVER:KEL-MORANT:" + options.password + ":1:2:3");
  const std::string welcome = line.Read();
  // The only check is for the word connexion in the first line; any other reply is taken as a
  // refused login.
  if (welcome.find("connexion") == std::string::npos) {
    std::cerr << "not welcomed: " << welcome << "\n";
    return 1;
  }
  const std::string ack = "$ACUDEPOT:" + options.callsign;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(options.filings));
  for (int i = 0; i < options.filings; ++i) {
    const auto start = Clock::now();
    // The loop index goes into the plan's text, so each filing differs from the one before it.
    line.Send("$FP" + options.callsign + ":SERVER:I:H/A320:" + std::to_string(i) + ":LFPG:01/01/2099:1000:F350:LFBO");
    // Lines other than the acknowledgement are read and dropped while the clock keeps running, so
    // the time spent on them counts in the latency.
    while (!line.Read().starts_with(ack)) {
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Sorting once lets Percentile index the vector directly, and makes back() the maximum.
  std::sort(micros.begin(), micros.end());
  std::cout << "filings " << options.filings << "  p50 " << Percentile(micros, 0.5) << " us  p99 "
            << Percentile(micros, 0.99) << " us  max " << micros.back() << " us\n";
  return 0;
}
