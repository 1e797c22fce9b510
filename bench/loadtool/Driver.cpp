#include "Driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "Geo.h"
#include "ServerProcess.h"

namespace kel::load {
namespace {

volatile sig_atomic_t g_stopRequested = 0;

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kServerOutputId = UINT64_MAX;
constexpr std::size_t kMaxPartialLine = 1 << 20;
constexpr char kWelcomeTail[] =
    ":KEL-MORANT connexion accept\xE9"
    "e";

/// Ends the run early; `status` is the exit status to return.
struct Abort : std::runtime_error {
  Abort(int status, const std::string& why) : std::runtime_error(why), status(status) {}
  int status;
};

double ToolCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string_view FieldOf(std::string_view line, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
  const std::size_t end = line.find(':', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// "<seq>-<scheduled ns>", as written by the tool into every report.
bool ParseTag(std::string_view tag, std::uint64_t& seq, std::int64_t& scheduled) {
  const std::size_t dash = tag.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= tag.size()) return false;
  seq = 0;
  for (char c : tag.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
    seq = seq * 10 + static_cast<std::uint64_t>(c - '0');
  }
  scheduled = 0;
  for (char c : tag.substr(dash + 1)) {
    if (c < '0' || c > '9') return false;
    scheduled = scheduled * 10 + (c - '0');
  }
  return true;
}

struct Percentiles {
  double p50 = 0, p99 = 0, p999 = 0, max = 0;  // µs
  bool any = false;
};

Percentiles Summarise(std::vector<std::int64_t>& ns) {
  Percentiles p;
  if (ns.empty()) return p;
  std::sort(ns.begin(), ns.end());
  // Nearest rank: the smallest value with at least q of the samples at or below it.
  auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ns.size())));
    return static_cast<double>(ns[std::min(ns.size(), std::max<std::size_t>(rank, 1)) - 1]) / 1000.0;
  };
  p.p50 = at(0.50);
  p.p99 = at(0.99);
  p.p999 = at(0.999);
  p.max = static_cast<double>(ns.back()) / 1000.0;
  p.any = true;
  return p;
}

enum class ConnState : std::uint8_t { Unused, Connecting, LoggingIn, Ready, Closed };

struct Conn {
  int fd = -1;
  std::uint32_t station = 0;
  bool isAtc = false;
  ConnState state = ConnState::Unused;
  std::uint8_t welcomesLeft = 0;
  bool writeArmed = false;
  std::string in;
  std::string out;
  std::size_t outPos = 0;
  std::uint32_t unflushedReports = 0;
  std::string note;  // why a login failed, or the last line seen while logging in
};

struct Station {
  std::string callsign;
  std::uint32_t conn = 0;
  double lat = 0, lon = 0;  // where it really is; the wire carries it rounded
  Coordinate clat{}, clon{};
  UnitVector u;
  bool placed = false;  // the server holds the position last sent
  std::int32_t range = 0;
  Reach reach;
  double heading = 0;
  std::uint32_t altitude = 0, speed = 0, squawk = 0;
  std::string frequency;
};

struct Report {
  std::uint32_t sender;
  bool fromAtc;
  std::int64_t scheduled;
  std::uint32_t first;  // recipients live in Phase::recipients[first, first + count)
  std::uint32_t count;
};

struct UnexpectedDelivery {
  std::uint64_t seq;
  std::uint32_t conn;
};

/// Every report sent in one stretch of the run and who must receive it.
struct Phase {
  bool exact = true;  // false: recipients are not predictable (order-dependent set-up)
  std::uint64_t base = 0;
  std::vector<Report> reports;
  std::vector<std::uint32_t> recipients;  // connection ids, sorted within a report
  std::vector<std::uint8_t> got;
  std::uint64_t expected = 0, delivered = 0, unexpected = 0, duplicates = 0, wrong = 0, loose = 0;
  std::int64_t windowEnd = INT64_MAX;
  std::uint64_t deliveredInWindow = 0, flushed = 0;
  std::int64_t lastFlushAt = 0;
  std::vector<std::int64_t> latencies;  // ns from the scheduled send to the read
  std::vector<std::int64_t> sendLag;    // ns from the scheduled send to the actual one
  std::vector<UnexpectedDelivery> unexpectedSamples;
};

struct WindowResult {
  std::uint64_t pilots = 0, atcs = 0;
  double rate = 0, seconds = 0;
  std::uint64_t offered = 0, achieved = 0;
  double achievedRate = 0;  // reports handed to the kernel per second, until the last of them
  std::uint64_t expected = 0, delivered = 0, deliveredInWindow = 0;
  std::uint64_t missing = 0, unexpected = 0, duplicates = 0, wrong = 0, stale = 0, lost = 0;
  Percentiles latency, lag;
  bool cpuKnown = false;
  double serverCpu = 0;     // s, utime + stime
  double serverRun = -1;    // s, schedstat; -1 unknown
  double toolCpu = 0;       // s
  double span = 0;          // s from the first scheduled send to the end of the drain
  double lastDelivery = 0;  // s from the first scheduled send to the last expected line (or the give-up)
  bool drainTimedOut = false;
  long rssKiB = -1;         // the server's resident memory at the window's end
};

class Driver {
 public:
  Driver(const Options& options, const ServerLink& server) : o_(options), server_(server), rng_(options.seed) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) throw Abort(2, std::string("epoll_create1: ") + std::strerror(errno));
    if (server_.outputFd >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kServerOutputId;
      ::epoll_ctl(ep_, EPOLL_CTL_ADD, server_.outputFd, &ev);
    }
    runDeadline_ = NowNs() + SecondsToNs(o_.maxRun);
    quietNs_ = SecondsToNs(o_.quiet);
  }

  ~Driver() {
    for (Conn& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    if (ep_ >= 0) ::close(ep_);
  }

  int Run();

 private:
  // Set-up.
  void PlaceControllers(std::uint32_t count);
  void PlacePilots(std::uint32_t count);
  void AddConnections(std::vector<Station>& stations, bool isAtc, std::size_t from);
  void LogIn(const std::vector<Station>& stations, std::size_t from, const char* what);
  void ControllersFirstReports();
  void PilotFirstReports(std::size_t from);
  void ControllersSecondReports();
  void PrepareStations(std::uint32_t pilots);

  // Connections.
  void StartConnect(std::uint32_t id);
  void Connected(std::uint32_t id);
  void ArmWrite(std::uint32_t id, bool on);
  void Flush(std::uint32_t id);
  void Queue(std::uint32_t id, std::string_view text);
  void Close(std::uint32_t id, const std::string& why);
  void Poll(std::int64_t wakeAt);
  void Dispatch(std::uint64_t id, std::uint32_t events);
  void ReadFrom(std::uint32_t id);
  void Feed(std::uint32_t id, const char* data, std::size_t size, std::int64_t now);
  void HandleLine(std::uint32_t id, std::string_view line, std::int64_t now);
  void Account(std::uint32_t id, std::string_view tag, std::string_view callsign, bool atcLine, std::int64_t now);
  bool AllFlushed() const;
  // Outstanding lines are given up on once everything is sent and nothing has come for a while.
  bool GaveUp(std::int64_t now) const {
    return AllFlushed() && now - std::max(lastReportLineAt_, lastSendAt_) >= quietNs_;
  }
  bool Alive(std::uint32_t id) const { return conns_[id].state == ConnState::Ready; }

  // Reports.
  void NewPhase(bool exact);
  void SendPilotReport(std::uint32_t pilot, std::int64_t scheduled, bool move);
  void SendAtcReport(std::uint32_t atc, std::int64_t scheduled);
  void RebuildFanout();
  void MovePilot(Station& pilot);
  void SetPosition(Station& s, double lat, double lon);
  void WaitForDeliveries(std::int64_t deadline);
  void WaitQuiet(std::int64_t quietNs, std::int64_t deadline);
  WindowResult RunWindow(ReportKind kind, double rate, double seconds, bool move);
  std::uint64_t Missing() const;
  void ExplainMisses(const char* what);

  // Modes.
  int RunSingle(ReportKind kind);
  int RunSaturate();
  int RunScale();
  void PrintWindow(const WindowResult& r, ReportKind kind) const;
  void PrintSetup() const;
  bool Clean(const WindowResult& r) const {
    return r.missing == 0 && r.unexpected == 0 && r.duplicates == 0 && r.wrong == 0 && r.lost == 0;
  }

  const Options& o_;
  ServerLink server_;
  Rng rng_;
  int ep_ = -1;
  std::int64_t runDeadline_ = 0;
  bool serverEnded_ = false;
  bool usePwait2_ = true;

  std::vector<Station> atcs_, pilots_;
  std::size_t regions_ = 1;
  long rssBeforeKiB_ = -1;  // the server's resident memory before any station logged in
  long rssAfterKiB_ = -1;   // and once all of them had logged in and reported  // copies of the map the controllers fill, side by side
  std::vector<Conn> conns_;
  std::vector<std::vector<std::uint32_t>> fanout_;  // per controller: connection ids within reach

  std::unique_ptr<Phase> phase_;
  std::uint64_t nextSeq_ = 1;
  std::uint64_t stale_ = 0, foreign_ = 0, otherLines_ = 0, lost_ = 0, loginsDone_ = 0, loginFailures_ = 0;
  std::int64_t lastReportLineAt_ = 0;
  std::int64_t phaseStartQuiet_ = 0;
  std::int64_t lastSendAt_ = 0;
  std::function<std::int64_t()> sendDue_;  // set while a measured window runs
  std::int64_t nextDue_ = INT64_MAX;
  std::int64_t quietNs_ = 0;
  std::vector<std::string> lostNotes_;

  // Set-up figures for the summary.
  double loginSeconds_ = 0;
  std::uint64_t setupPilotReports_ = 0, setupPilotLines_ = 0, setupPilotMissing_ = 0, setupPilotUnexpected_ = 0;
  std::uint64_t setupAtcLooseLines_ = 0;
  std::uint64_t setupAtcReports_ = 0, setupAtcLines_ = 0, setupAtcMissing_ = 0, setupAtcUnexpected_ = 0;
  double setupSeconds_ = 0;
  bool setupClean_ = true;

  std::array<epoll_event, 1024> events_{};
  std::array<char, 64 * 1024> buffer_{};
};

// ---------------------------------------------------------------------------------------------
// Placement

void Driver::SetPosition(Station& s, double lat, double lon) {
  s.lat = lat;
  s.lon = lon;
  s.clat = MakeCoordinate(lat);
  s.clon = MakeCoordinate(lon);
  s.u = ToUnit(s.clat.value, s.clon.value);
}

// Far enough east that two copies of the map never hear each other.
constexpr double kRegionShift = 40.0;

void Driver::PlaceControllers(std::uint32_t count) {
  std::vector<Airport> airports = EuropeanAirports();
  for (std::size_t i = airports.size(); i > 1; --i)
    std::swap(airports[i - 1], airports[rng_.Below(static_cast<std::uint32_t>(i))]);
  struct Role {
    const char* name;
    int lo, hi;
  };
  // Tower, approach and en-route centre: the usual spread of ranges a controller sets. Every
  // airport has a tower and an approach, one in four a centre too, as real sectors are fewer
  // and wider than airports.
  const Role roles[] = {{"TWR", 20, 30}, {"APP", 40, 80}, {"CTR", 100, 150}};
  std::vector<std::pair<std::size_t, int>> region;  // (airport, role) of one copy of the map
  for (std::size_t k = 0; k < airports.size(); ++k) {
    region.emplace_back(k, 0);
    region.emplace_back(k, 1);
    if (k % 4 == 0) region.emplace_back(k, 2);
  }
  atcs_.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    const auto [airport, roleIndex] = region[j % region.size()];
    const Airport& a = airports[airport];
    const std::size_t series = j / region.size();
    const Role& role = roles[roleIndex];
    Station s;
    s.callsign = std::string(a.icao) + "_" + role.name + (series > 0 ? std::to_string(series + 1) : "");
    s.range = role.lo + static_cast<std::int32_t>(rng_.Below(static_cast<std::uint32_t>(role.hi - role.lo + 1)));
    // Beyond one copy of the map, the map repeats further east, so the number of controllers
    // that hear a pilot stays that of one busy region (about five).
    double lat = a.lat, lon = a.lon + kRegionShift * static_cast<double>(series);
    regions_ = std::max<std::size_t>(regions_, series + 1);
    if (roleIndex == 2) {
      Offset(lat, lon, rng_.Uniform(0, 60), rng_.Uniform(0, 2 * kPi));
    } else {
      Offset(lat, lon, rng_.Uniform(0, 2), rng_.Uniform(0, 2 * kPi));
    }
    SetPosition(s, lat, lon);
    s.reach = Reach(s.clat.value, s.clon.value, s.range);
    char frequency[16];
    std::snprintf(frequency, sizeof frequency, "1%02u.%03u", 18 + rng_.Below(19), 5 * rng_.Below(200));
    s.frequency = frequency;
    atcs_.push_back(std::move(s));
  }
}

void Driver::PlacePilots(std::uint32_t count) {
  static const char* const airlines[] = {"AFR", "DLH", "BAW", "KLM", "EZY", "RYR",
                                         "SWR", "AUA", "IBE", "AZA", "SAS", "TAP"};
  const auto& airports = EuropeanAirports();
  pilots_.reserve(count);
  for (std::uint32_t i = static_cast<std::uint32_t>(pilots_.size()); i < count; ++i) {
    Station s;
    char callsign[24];
    std::snprintf(callsign, sizeof callsign, "%s%05u", airlines[i % 12], i);
    s.callsign = callsign;
    double lat = 0, lon = 0;
    std::size_t region = 0;
    if (!atcs_.empty() && rng_.Uniform() < 0.7) {
      // Around a controller, some just beyond its reach, as traffic gathers near airports.
      const Station& c = atcs_[rng_.Below(static_cast<std::uint32_t>(atcs_.size()))];
      lat = c.lat;
      lon = c.lon;
      region = static_cast<std::size_t>(std::floor((c.lon + 20.0) / kRegionShift));
      Offset(lat, lon, std::sqrt(rng_.Uniform()) * 2.5 * c.range, rng_.Uniform(0, 2 * kPi));
      s.heading = rng_.Uniform(0, 2 * kPi);
      s.altitude = 1000 * (2 + rng_.Below(11));
    } else {
      // En route between two airports.
      const Airport& a = airports[rng_.Below(static_cast<std::uint32_t>(airports.size()))];
      const Airport& b = airports[rng_.Below(static_cast<std::uint32_t>(airports.size()))];
      const double t = rng_.Uniform(0.1, 0.9);
      region = rng_.Below(static_cast<std::uint32_t>(regions_));
      lat = a.lat + t * (b.lat - a.lat);
      lon = a.lon + t * (b.lon - a.lon) + kRegionShift * static_cast<double>(region);
      s.heading = std::atan2((b.lon - a.lon) * std::cos(lat * kPi / 180), b.lat - a.lat);
      Offset(lat, lon, rng_.Uniform(-10, 10), s.heading + kPi / 2);
      s.altitude = 1000 * (25 + rng_.Below(15));
    }
    const double east = kRegionShift * static_cast<double>(region);
    SetPosition(s, std::clamp(lat, 38.0, 58.0), std::clamp(lon, east - 8.0, east + 23.0));
    s.speed = 180 + rng_.Below(300);
    s.squawk = 1000 + rng_.Below(6000);
    pilots_.push_back(std::move(s));
  }
}

void Driver::MovePilot(Station& p) {
  if (o_.stepNm <= 0) return;
  double lat = p.lat, lon = p.lon;
  Offset(lat, lon, o_.stepNm, p.heading);
  // Traffic leaving the area turns back, so it stays where the controllers are.
  if (lat < 38 || lat > 58 || lon < -8 || lon > 23) {
    p.heading += kPi;
    lat = p.lat;
    lon = p.lon;
    Offset(lat, lon, o_.stepNm, p.heading);
  }
  SetPosition(p, lat, lon);
}

// ---------------------------------------------------------------------------------------------
// Connections

void Driver::AddConnections(std::vector<Station>& stations, bool isAtc, std::size_t from) {
  for (std::size_t i = from; i < stations.size(); ++i) {
    Conn c;
    c.station = static_cast<std::uint32_t>(i);
    c.isAtc = isAtc;
    stations[i].conn = static_cast<std::uint32_t>(conns_.size());
    conns_.push_back(std::move(c));
  }
}

void Driver::StartConnect(std::uint32_t id) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw Abort(2, std::string("socket: ") + std::strerror(errno) +
                       (errno == EMFILE ? " (descriptor limit reached: use fewer stations)" : ""));
  }
  const int one = 1;
  // Reports are small and latency is what is measured: no coalescing on the tool's side.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Conn& c = conns_[id];
  c.fd = fd;
  epoll_event ev{};
  ev.data.u64 = id;
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (r == 0) {
    ev.events = EPOLLIN;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    Connected(id);
    return;
  }
  if (errno != EINPROGRESS) {
    const int err = errno;
    c.state = ConnState::Connecting;
    Close(id, std::string("connect: ") + std::strerror(err));
    return;
  }
  c.state = ConnState::Connecting;
  ev.events = EPOLLIN | EPOLLOUT;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  c.writeArmed = true;
}

void Driver::Connected(std::uint32_t id) {
  Conn& c = conns_[id];
  c.state = ConnState::LoggingIn;
  ArmWrite(id, false);
  std::string login;
  if (c.isAtc) {
    c.welcomesLeft = 2;
    login = "#AA" + atcs_[c.station].callsign + ":KEL-MORANT:kel_load:1:" + o_.password + "\r\n";
  } else {
    c.welcomesLeft = 1;
    login = "#AP" + pilots_[c.station].callsign + ":SERVER:KEL-MORANT:" + o_.password + ":1:9:kel_load\r\n";
  }
  Queue(id, login);
}

void Driver::ArmWrite(std::uint32_t id, bool on) {
  Conn& c = conns_[id];
  if (c.writeArmed == on || c.fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
  ev.data.u64 = id;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
  c.writeArmed = on;
}

void Driver::Queue(std::uint32_t id, std::string_view text) {
  Conn& c = conns_[id];
  if (c.fd < 0) return;
  c.out.append(text);
  if (!c.writeArmed) Flush(id);
}

void Driver::Flush(std::uint32_t id) {
  Conn& c = conns_[id];
  while (c.outPos < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
    if (n > 0) {
      c.outPos += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ArmWrite(id, true);
      return;
    }
    Close(id, std::string("send: ") + std::strerror(errno));
    return;
  }
  c.out.clear();
  c.outPos = 0;
  ArmWrite(id, false);
  if (c.unflushedReports > 0) {
    if (phase_) {
      phase_->flushed += c.unflushedReports;
      phase_->lastFlushAt = NowNs();
    }
    c.unflushedReports = 0;
  }
}

void Driver::Close(std::uint32_t id, const std::string& why) {
  Conn& c = conns_[id];
  if (c.fd >= 0) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  }
  const std::string& name = c.isAtc ? atcs_[c.station].callsign : pilots_[c.station].callsign;
  if (c.state == ConnState::Ready) {
    ++lost_;
    if (lostNotes_.size() < 5) lostNotes_.push_back(name + ": " + why);
  } else if (c.state == ConnState::Connecting || c.state == ConnState::LoggingIn) {
    ++loginFailures_;
    c.note = why + (c.note.empty() ? "" : " (last line: " + c.note + ")");
    if (loginFailures_ <= 5) std::fprintf(stderr, "kel_load: login of %s failed: %s\n", name.c_str(), c.note.c_str());
  }
  c.state = ConnState::Closed;
  c.out.clear();
  c.outPos = 0;
  c.in.clear();
}

bool Driver::AllFlushed() const {
  return std::all_of(conns_.begin(), conns_.end(), [](const Conn& c) { return c.fd < 0 || c.outPos >= c.out.size(); });
}

void Driver::Poll(std::int64_t wakeAt) {
  if (g_stopRequested) throw Abort(130, "interrupted");
  const std::int64_t now = NowNs();
  if (now > runDeadline_) throw Abort(2, "the run took longer than --max-run");
  if (serverEnded_) throw Abort(2, "the server ended during the run");
  // Short sleeps at most, so that interruptions and limits are noticed promptly.
  const std::int64_t wait = std::clamp<std::int64_t>(wakeAt - now, 0, 50 * kNsPerMs);
  int n;
  if (usePwait2_) {
    const timespec ts{static_cast<time_t>(wait / kNsPerSecond), static_cast<long>(wait % kNsPerSecond)};
    n = ::epoll_pwait2(ep_, events_.data(), static_cast<int>(events_.size()), &ts, nullptr);
    if (n < 0 && errno == ENOSYS) {
      usePwait2_ = false;
      return;
    }
  } else {
    // Whole milliseconds only: round down and come back, so a send is never late by a millisecond.
    n = ::epoll_wait(ep_, events_.data(), static_cast<int>(events_.size()), static_cast<int>(wait / kNsPerMs));
  }
  if (n < 0) {
    if (errno == EINTR) return;
    throw Abort(2, std::string("epoll: ") + std::strerror(errno));
  }
  for (int i = 0; i < n; ++i) {
    Dispatch(events_[static_cast<std::size_t>(i)].data.u64, events_[static_cast<std::size_t>(i)].events);
    if (sendDue_ && NowNs() >= nextDue_) nextDue_ = sendDue_();
  }
}

void Driver::Dispatch(std::uint64_t id, std::uint32_t events) {
  if (id == kServerOutputId) {
    while (true) {
      const ssize_t n = ::read(server_.outputFd, buffer_.data(), buffer_.size());
      if (n > 0) {
        if (o_.verbose) std::fprintf(stderr, "server: %.*s", static_cast<int>(n), buffer_.data());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        ::epoll_ctl(ep_, EPOLL_CTL_DEL, server_.outputFd, nullptr);
        serverEnded_ = true;
      }
      return;
    }
  }
  const auto cid = static_cast<std::uint32_t>(id);
  if (conns_[cid].state == ConnState::Connecting) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(conns_[cid].fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      Close(cid, std::string("connect: ") + std::strerror(err));
      return;
    }
    Connected(cid);
    return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadFrom(cid);
  if ((events & EPOLLOUT) && conns_[cid].fd >= 0) Flush(cid);
}

void Driver::ReadFrom(std::uint32_t id) {
  while (conns_[id].fd >= 0) {
    const ssize_t n = ::read(conns_[id].fd, buffer_.data(), buffer_.size());
    if (n > 0) {
      Feed(id, buffer_.data(), static_cast<std::size_t>(n), NowNs());
      if (static_cast<std::size_t>(n) < buffer_.size()) return;
      continue;
    }
    if (n == 0) {
      Close(id, "closed by the server");
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    Close(id, std::string("read: ") + std::strerror(errno));
    return;
  }
}

void Driver::Feed(std::uint32_t id, const char* data, std::size_t size, std::int64_t now) {
  std::string_view rest(data, size);
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    HandleLine(id, line, now);
  };
  if (!conns_[id].in.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      conns_[id].in.append(rest);
      if (conns_[id].in.size() > kMaxPartialLine) Close(id, "a line longer than 1 MiB");
      return;
    }
    std::string line = std::move(conns_[id].in);
    conns_[id].in.clear();
    line.append(rest.substr(0, nl));
    emit(line);
    rest.remove_prefix(nl + 1);
  }
  while (conns_[id].fd >= 0) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    emit(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  if (conns_[id].fd >= 0 && !rest.empty()) conns_[id].in.assign(rest);
}

void Driver::HandleLine(std::uint32_t id, std::string_view line, std::int64_t now) {
  Conn& c = conns_[id];
  if (c.state == ConnState::LoggingIn) {
    const std::string& callsign = c.isAtc ? atcs_[c.station].callsign : pilots_[c.station].callsign;
    const bool welcome = line.size() == 10 + callsign.size() + std::strlen(kWelcomeTail) &&
                         line.starts_with("#TMserver:") && line.substr(10, callsign.size()) == callsign &&
                         line.ends_with(kWelcomeTail);
    if (welcome) {
      if (--c.welcomesLeft == 0) {
        c.state = ConnState::Ready;
        c.note.clear();
        ++loginsDone_;
      }
    } else {
      c.note.assign(line.substr(0, 200));
      // A refusal is followed by the server closing; the close reports it with this line.
    }
    return;
  }
  if (c.state != ConnState::Ready || line.empty()) return;
  if (line.front() == '@') {
    Account(id, FieldOf(line, 11), FieldOf(line, 1), false, now);
  } else if (line.front() == '%') {
    const std::string_view head = FieldOf(line, 0);
    Account(id, FieldOf(line, 2), head.substr(1), true, now);
  } else {
    ++otherLines_;
  }
}

void Driver::Account(std::uint32_t id, std::string_view tag, std::string_view callsign, bool atcLine,
                     std::int64_t now) {
  lastReportLineAt_ = now;
  std::uint64_t seq = 0;
  std::int64_t scheduled = 0;
  if (!ParseTag(tag, seq, scheduled)) {
    // Someone else's traffic on a shared server.
    ++foreign_;
    return;
  }
  Phase* p = phase_.get();
  if (p == nullptr || seq < p->base) {
    ++stale_;
    return;
  }
  const std::uint64_t index = seq - p->base;
  if (index >= p->reports.size()) {
    ++foreign_;
    return;
  }
  const Report& r = p->reports[index];
  const Station& sender = r.fromAtc ? atcs_[r.sender] : pilots_[r.sender];
  if (r.fromAtc != atcLine || callsign != sender.callsign || scheduled != r.scheduled) {
    ++p->wrong;
    return;
  }
  if (!p->exact) {
    ++p->loose;
    return;
  }
  const auto begin = p->recipients.begin() + r.first;
  const auto end = begin + r.count;
  const auto it = std::lower_bound(begin, end, id);
  if (it == end || *it != id) {
    ++p->unexpected;
    if (p->unexpectedSamples.size() < 5) p->unexpectedSamples.push_back({seq, id});
    return;
  }
  std::uint8_t& got = p->got[static_cast<std::size_t>(it - p->recipients.begin())];
  if (got) {
    ++p->duplicates;
    return;
  }
  got = 1;
  ++p->delivered;
  if (now <= p->windowEnd) ++p->deliveredInWindow;
  p->latencies.push_back(now - r.scheduled);
}

// ---------------------------------------------------------------------------------------------
// Reports

void Driver::NewPhase(bool exact) {
  phase_ = std::make_unique<Phase>();
  phase_->exact = exact;
  phase_->base = nextSeq_;
}

void Driver::SendPilotReport(std::uint32_t index, std::int64_t scheduled, bool move) {
  Station& p = pilots_[index];
  if (!Alive(p.conn)) return;
  if (move) MovePilot(p);
  Phase& ph = *phase_;
  const std::uint64_t seq = nextSeq_++;
  Report r{index, false, scheduled, static_cast<std::uint32_t>(ph.recipients.size()), 0};
  if (ph.exact) {
    // Controllers were connected first, so their ids already come in increasing order.
    for (const Station& a : atcs_) {
      if (a.placed && Alive(a.conn) && a.reach.Covers(p.clat.value, p.clon.value, p.u, o_.exactDistance)) {
        ph.recipients.push_back(a.conn);
      }
    }
    r.count = static_cast<std::uint32_t>(ph.recipients.size() - r.first);
    ph.expected += r.count;
    ph.got.resize(ph.recipients.size(), 0);
  }
  ph.reports.push_back(r);
  char line[256];
  const int n =
      std::snprintf(line, sizeof line, "@N:%s:%04o:1:%s:%s:%u:%u:4290772992:0:0:%" PRIu64 "-%" PRId64 "\r\n",
                    p.callsign.c_str(), p.squawk % 4096, p.clat.text, p.clon.text, p.altitude, p.speed, seq, scheduled);
  p.placed = true;
  ++conns_[p.conn].unflushedReports;
  lastSendAt_ = NowNs();
  Queue(p.conn, std::string_view(line, static_cast<std::size_t>(n)));
}

void Driver::SendAtcReport(std::uint32_t index, std::int64_t scheduled) {
  Station& a = atcs_[index];
  if (!Alive(a.conn)) return;
  Phase& ph = *phase_;
  const std::uint64_t seq = nextSeq_++;
  Report r{index, true, scheduled, static_cast<std::uint32_t>(ph.recipients.size()), 0};
  if (ph.exact) {
    for (std::uint32_t id : fanout_[index]) {
      if (Alive(id)) ph.recipients.push_back(id);
    }
    r.count = static_cast<std::uint32_t>(ph.recipients.size() - r.first);
    ph.expected += r.count;
    ph.got.resize(ph.recipients.size(), 0);
  }
  ph.reports.push_back(r);
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%%%s:%s:%" PRIu64 "-%" PRId64 ":%d:5:%s:%s:0\r\n", a.callsign.c_str(),
                              a.frequency.c_str(), seq, scheduled, a.range, a.clat.text, a.clon.text);
  ++conns_[a.conn].unflushedReports;
  lastSendAt_ = NowNs();
  Queue(a.conn, std::string_view(line, static_cast<std::size_t>(n)));
}

void Driver::RebuildFanout() {
  // Nothing moves while controllers report, so each one's audience is fixed for the phase.
  fanout_.assign(atcs_.size(), {});
  for (std::size_t i = 0; i < atcs_.size(); ++i) {
    const Reach& reach = atcs_[i].reach;
    auto& list = fanout_[i];
    for (const Station& p : pilots_) {
      if (p.placed && reach.Covers(p.clat.value, p.clon.value, p.u, o_.exactDistance)) list.push_back(p.conn);
    }
    for (std::size_t j = 0; j < atcs_.size(); ++j) {
      const Station& other = atcs_[j];
      if (j != i && other.placed && reach.Covers(other.clat.value, other.clon.value, other.u, o_.exactDistance)) {
        list.push_back(other.conn);
      }
    }
    std::sort(list.begin(), list.end());
  }
}

std::uint64_t Driver::Missing() const {
  const Phase& p = *phase_;
  return p.expected - p.delivered;
}

void Driver::WaitForDeliveries(std::int64_t deadline) {
  // All expected lines in, then a little longer for any that should not come at all.
  const std::int64_t grace = static_cast<std::int64_t>(o_.graceMs * 1e6);
  std::int64_t completeAt = 0;
  while (true) {
    const std::int64_t now = NowNs();
    if (phase_->delivered == phase_->expected && AllFlushed()) {
      if (completeAt == 0) completeAt = now;
      if (now - completeAt >= grace) return;
    } else {
      completeAt = 0;
    }
    if (now >= deadline || GaveUp(now)) return;
    Poll(completeAt != 0 ? std::min(deadline, completeAt + grace) : std::min(deadline, now + quietNs_ / 4));
  }
}

void Driver::WaitQuiet(std::int64_t quietNs, std::int64_t deadline) {
  while (true) {
    const std::int64_t now = NowNs();
    if (AllFlushed() && now - std::max(lastReportLineAt_, phaseStartQuiet_) >= quietNs) return;
    if (now >= deadline) return;
    Poll(now + quietNs / 4);
  }
}

void Driver::ExplainMisses(const char* what) {
  if (!o_.verbose || !phase_->exact) return;
  std::fflush(stdout);
  const Phase& p = *phase_;
  int shown = 0;
  auto describe = [&](const Report& r, std::uint32_t conn, const char* kind) {
    const Station& from = r.fromAtc ? atcs_[r.sender] : pilots_[r.sender];
    const Conn& c = conns_[conn];
    const Station& to = c.isAtc ? atcs_[c.station] : pilots_[c.station];
    const Station& centre = r.fromAtc ? from : to;
    const Station& other = r.fromAtc ? to : from;
    std::fprintf(stderr, "  %s %s: %s (%s %s) -> %s (%s %s): distance %d nm, threshold %" PRId64 " nm\n", what, kind,
                 from.callsign.c_str(), from.clat.text, from.clon.text, to.callsign.c_str(), to.clat.text, to.clon.text,
                 DistanceNm(other.clat.value, other.clon.value, centre.clat.value, centre.clon.value),
                 centre.reach.Threshold());
  };
  for (const Report& r : p.reports) {
    for (std::uint32_t k = 0; k < r.count && shown < 5; ++k) {
      if (!p.got[r.first + k]) {
        describe(r, p.recipients[r.first + k], "missing");
        ++shown;
      }
    }
  }
  for (const UnexpectedDelivery& u : p.unexpectedSamples) describe(p.reports[u.seq - p.base], u.conn, "unexpected");
}

// ---------------------------------------------------------------------------------------------
// Set-up

void Driver::LogIn(const std::vector<Station>& stations, std::size_t from, const char* what) {
  const std::uint64_t target = stations.size() - from;
  const std::uint64_t doneBefore = loginsDone_;
  std::size_t next = from;
  std::uint64_t lastDone = 0;
  std::int64_t lastProgress = NowNs();
  while (true) {
    const std::uint64_t done = loginsDone_ - doneBefore;
    if (loginFailures_ > 0) throw Abort(2, std::to_string(loginFailures_) + " " + what + " login(s) failed");
    if (done == target) return;
    while (next < stations.size() && (next - from) - done < o_.connectBatch) StartConnect(stations[next++].conn);
    const std::int64_t now = NowNs();
    if (done != lastDone) {
      lastDone = done;
      lastProgress = now;
    }
    if (now - lastProgress > SecondsToNs(o_.loginTimeout)) {
      throw Abort(2, std::string("logins stalled: ") + std::to_string(done) + " of " + std::to_string(target) + " " +
                         what + " logged in after " + std::to_string(o_.loginTimeout) + " s without progress");
    }
    Poll(now + 50 * kNsPerMs);
  }
}

void Driver::ControllersFirstReports() {
  // Who hears a controller's first report depends on which of the others the server has placed
  // already, so these are only counted; the second round is checked exactly.
  NewPhase(false);
  const std::int64_t now = NowNs();
  phaseStartQuiet_ = now;
  for (std::uint32_t i = 0; i < atcs_.size(); ++i) {
    SendAtcReport(i, now);
    if (i % 256 == 255) Poll(0);
  }
  WaitQuiet(300 * kNsPerMs, now + SecondsToNs(o_.settle));
  for (Station& a : atcs_) a.placed = Alive(a.conn);
  setupAtcLooseLines_ += phase_->loose;
}

void Driver::PilotFirstReports(std::size_t from) {
  NewPhase(true);
  const std::int64_t start = NowNs();
  for (std::size_t i = from; i < pilots_.size(); ++i) {
    SendPilotReport(static_cast<std::uint32_t>(i), NowNs(), false);
    // Bursts are paced by reading in between, so no station's backlog builds up at the server.
    if (i % 256 == 255) Poll(0);
  }
  WaitForDeliveries(start + SecondsToNs(o_.settle));
  setupPilotReports_ += phase_->reports.size();
  setupPilotLines_ += phase_->delivered;
  setupPilotMissing_ += Missing();
  setupPilotUnexpected_ += phase_->unexpected + phase_->duplicates + phase_->wrong;
  if (Missing() != 0 || phase_->unexpected != 0 || phase_->duplicates != 0 || phase_->wrong != 0) {
    setupClean_ = false;
    ExplainMisses("set-up pilot report");
  }
}

void Driver::ControllersSecondReports() {
  RebuildFanout();
  NewPhase(true);
  const std::int64_t start = NowNs();
  for (std::uint32_t i = 0; i < atcs_.size(); ++i) {
    SendAtcReport(i, NowNs());
    if (i % 64 == 63) Poll(0);
  }
  WaitForDeliveries(start + SecondsToNs(o_.settle));
  setupAtcReports_ += phase_->reports.size();
  setupAtcLines_ += phase_->delivered;
  setupAtcMissing_ += Missing();
  setupAtcUnexpected_ += phase_->unexpected + phase_->duplicates + phase_->wrong;
  if (Missing() != 0 || phase_->unexpected != 0 || phase_->duplicates != 0 || phase_->wrong != 0) {
    setupClean_ = false;
    ExplainMisses("set-up controller report");
  }
}

void Driver::PrepareStations(std::uint32_t pilots) {
  if (server_.pid > 0 && rssBeforeKiB_ < 0) rssBeforeKiB_ = ReadRssKiB(server_.pid);
  const std::int64_t t0 = NowNs();
  PlaceControllers(o_.atcs);
  PlacePilots(pilots);
  AddConnections(atcs_, true, 0);
  AddConnections(pilots_, false, 0);
  LogIn(atcs_, 0, "controller");
  LogIn(pilots_, 0, "pilot");
  loginSeconds_ = static_cast<double>(NowNs() - t0) / 1e9;
  const std::int64_t t1 = NowNs();
  ControllersFirstReports();
  PilotFirstReports(0);
  ControllersSecondReports();
  setupSeconds_ = static_cast<double>(NowNs() - t1) / 1e9;
  if (server_.pid > 0) rssAfterKiB_ = ReadRssKiB(server_.pid);
}

// ---------------------------------------------------------------------------------------------
// Measured windows

WindowResult Driver::RunWindow(ReportKind kind, double rate, double seconds, bool move) {
  std::vector<std::uint32_t> senders;
  const auto& group = kind == ReportKind::Pilot ? pilots_ : atcs_;
  for (std::uint32_t i = 0; i < group.size(); ++i) {
    if (Alive(group[i].conn) && group[i].placed) senders.push_back(i);
  }
  if (senders.empty()) throw Abort(2, "no station left to send reports");
  // A fixed shuffled rotation: every sender reports at the same pace, in no geographic order.
  Rng order(o_.seed ^ 0x5eed5eedULL);
  for (std::size_t i = senders.size(); i > 1; --i)
    std::swap(senders[i - 1], senders[order.Below(static_cast<std::uint32_t>(i))]);
  if (kind == ReportKind::Atc) RebuildFanout();

  WindowResult res;
  res.rate = rate;
  res.seconds = seconds;
  res.pilots = std::count_if(pilots_.begin(), pilots_.end(), [&](const Station& s) { return Alive(s.conn); });
  res.atcs = std::count_if(atcs_.begin(), atcs_.end(), [&](const Station& s) { return Alive(s.conn); });
  const auto total = static_cast<std::uint64_t>(std::llround(rate * seconds));
  res.offered = total;
  const std::uint64_t staleBefore = stale_, lostBefore = lost_;

  NewPhase(true);
  Phase& ph = *phase_;
  ph.reports.reserve(total);
  ph.sendLag.reserve(total);
  const std::int64_t t0 = NowNs() + 20 * kNsPerMs;
  const std::int64_t windowNs = SecondsToNs(seconds);
  ph.windowEnd = t0 + windowNs;
  // The schedule: report k is due at t0 + k / rate, whatever has come back so far.
  auto due = [&](std::uint64_t k) {
    return t0 + static_cast<std::int64_t>(static_cast<long double>(k) * 1e9L / static_cast<long double>(rate));
  };
  const std::int64_t lastDue = total > 0 ? due(total - 1) : t0;
  const std::int64_t drainDeadline = std::max(ph.windowEnd, lastDue) + SecondsToNs(o_.drain);
  const std::int64_t grace = static_cast<std::int64_t>(o_.graceMs * 1e6);

  const CpuSample cpu0 = server_.pid > 0 ? ReadCpu(server_.pid) : CpuSample{};
  const double tool0 = ToolCpuSeconds();
  std::uint64_t k = 0;
  // Sends everything due by now and tells when the next report is due.
  auto sendDue = [&]() -> std::int64_t {
    std::int64_t now = NowNs();
    while (k < total) {
      const std::int64_t when = due(k);
      if (when > now) return when;
      const std::uint32_t who = senders[k % senders.size()];
      if (kind == ReportKind::Pilot) {
        SendPilotReport(who, when, move);
      } else {
        SendAtcReport(who, when);
      }
      now = NowNs();
      ph.sendLag.push_back(now - when);
      ++k;
    }
    return INT64_MAX;
  };
  // Poll also calls it between events, so a burst of reading never holds a send back.
  sendDue_ = sendDue;
  struct Detach {
    std::function<std::int64_t()>& hook;
    ~Detach() { hook = nullptr; }
  } detach{sendDue_};
  const std::int64_t spin = static_cast<std::int64_t>(o_.spinUs * 1e3);
  std::int64_t completeAt = 0;
  std::int64_t end = 0;
  while (true) {
    nextDue_ = sendDue();
    const std::int64_t now = NowNs();
    if (k == total) {
      if (ph.delivered == ph.expected && AllFlushed()) {
        if (completeAt == 0) completeAt = now;
        if (now - completeAt >= grace && now >= ph.windowEnd) {
          end = completeAt;
          break;
        }
      } else {
        completeAt = 0;
      }
      if (now >= drainDeadline || (now >= ph.windowEnd && GaveUp(now))) {
        res.drainTimedOut = true;
        end = now;
        break;
      }
    }
    std::int64_t wake;
    if (k < total) {
      // With --spin-us the last stretch before a send is polled, not slept, to dodge wake-up delay.
      wake = nextDue_ - spin;
    } else if (completeAt != 0) {
      wake = std::max(completeAt + grace, ph.windowEnd);
    } else {
      wake = std::min(drainDeadline, now + quietNs_ / 4);
    }
    Poll(wake);
  }
  const CpuSample cpu1 = server_.pid > 0 ? ReadCpu(server_.pid) : CpuSample{};
  if (server_.pid > 0) res.rssKiB = ReadRssKiB(server_.pid);
  res.toolCpu = ToolCpuSeconds() - tool0;
  res.span = static_cast<double>(NowNs() - t0) / 1e9;
  res.lastDelivery = static_cast<double>(end - t0) / 1e9;
  if (cpu0.ok && cpu1.ok) {
    res.cpuKnown = true;
    res.serverCpu = cpu1.statSeconds - cpu0.statSeconds;
    if (cpu0.runNs >= 0 && cpu1.runNs >= 0) res.serverRun = static_cast<double>(cpu1.runNs - cpu0.runNs) / 1e9;
  }
  res.achieved = ph.flushed;
  // Reports still queued at the window's end stretch the time they took to leave.
  res.achievedRate = static_cast<double>(ph.flushed) /
                     std::max(seconds, static_cast<double>(ph.lastFlushAt - t0 + (due(1) - due(0))) / 1e9);
  res.expected = ph.expected;
  res.delivered = ph.delivered;
  res.deliveredInWindow = ph.deliveredInWindow;
  res.missing = Missing();
  res.unexpected = ph.unexpected;
  res.duplicates = ph.duplicates;
  res.wrong = ph.wrong;
  res.stale = stale_ - staleBefore;
  res.lost = lost_ - lostBefore;
  res.latency = Summarise(ph.latencies);
  res.lag = Summarise(ph.sendLag);
  if (!Clean(res)) ExplainMisses("window");
  return res;
}

// ---------------------------------------------------------------------------------------------
// Modes and printing

void Driver::PrintSetup() const {
  std::printf("set-up: %zu controllers and %zu pilots logged in (%.2f s)\n", atcs_.size(), pilots_.size(),
              loginSeconds_);
  std::printf("  controller first reports: %zu sent, %" PRIu64
              " relayed lines seen (arrival-order dependent, not checked)\n",
              atcs_.size(), setupAtcLooseLines_);
  std::printf("  pilot first reports:      %" PRIu64 " sent, %" PRIu64 " lines delivered, missing %" PRIu64
              ", unexpected %" PRIu64 "\n",
              setupPilotReports_, setupPilotLines_, setupPilotMissing_, setupPilotUnexpected_);
  std::printf("  controller reports again: %" PRIu64 " sent, %" PRIu64 " lines delivered, missing %" PRIu64
              ", unexpected %" PRIu64 "  (%.2f s for all set-up reports)\n",
              setupAtcReports_, setupAtcLines_, setupAtcMissing_, setupAtcUnexpected_, setupSeconds_);
  if (rssBeforeKiB_ >= 0 && rssAfterKiB_ >= 0) {
    const std::size_t stations = atcs_.size() + pilots_.size();
    std::printf("  server memory: %ld KiB before the logins, %ld KiB after set-up: %.0f bytes per logged-in station\n",
                rssBeforeKiB_, rssAfterKiB_,
                1024.0 * static_cast<double>(rssAfterKiB_ - rssBeforeKiB_) / static_cast<double>(stations));
  }
}

void Driver::PrintWindow(const WindowResult& r, ReportKind kind) const {
  const char* what = kind == ReportKind::Pilot ? "pilot" : "controller";
  std::printf("measured window: %s reports, %.3g s at %.6g/s, %" PRIu64 " pilots, %" PRIu64 " controllers\n", what,
              r.seconds, r.rate, r.pilots, r.atcs);
  std::printf("  reports       offered %" PRIu64 " (%.1f/s), achieved %" PRIu64 " (%.1f/s)\n", r.offered,
              static_cast<double>(r.offered) / r.seconds, r.achieved, r.achievedRate);
  std::printf("  send lag      p50 %.0f µs, p99 %.0f µs, max %.0f µs (tool behind its schedule)\n", r.lag.p50,
              r.lag.p99, r.lag.max);
  std::printf("  relayed lines expected %" PRIu64 " (%.2f per report), delivered %" PRIu64
              "; within the window %" PRIu64 " = %.1f lines/s\n",
              r.expected, r.offered ? static_cast<double>(r.expected) / static_cast<double>(r.offered) : 0.0,
              r.delivered, r.deliveredInWindow, static_cast<double>(r.deliveredInWindow) / r.seconds);
  if (r.latency.any) {
    std::printf("  latency       p50 %.0f µs, p99 %.0f µs, p99.9 %.0f µs, max %.0f µs (from scheduled send)\n",
                r.latency.p50, r.latency.p99, r.latency.p999, r.latency.max);
  } else {
    std::printf("  latency       no deliveries\n");
  }
  std::printf("  correctness   missing %" PRIu64 ", unexpected %" PRIu64 ", duplicates %" PRIu64 ", altered %" PRIu64
              ", lost connections %" PRIu64 "%s\n",
              r.missing, r.unexpected, r.duplicates, r.wrong, r.lost, r.drainTimedOut ? "  (drain limit reached)" : "");
  if (r.stale) std::printf("  late lines from earlier reports: %" PRIu64 "\n", r.stale);
  if (r.cpuKnown) {
    std::printf("  server CPU    %.3f s over %.3f s (%.1f%% of a core): %.1f µs per report, %.2f µs per delivered line",
                r.serverCpu, r.span, 100.0 * r.serverCpu / r.span,
                r.offered ? 1e6 * r.serverCpu / static_cast<double>(r.offered) : 0.0,
                r.delivered ? 1e6 * r.serverCpu / static_cast<double>(r.delivered) : 0.0);
    if (r.serverRun >= 0) {
      std::printf("; scheduler: %.4f s, %.1f µs per report", r.serverRun,
                  r.offered ? 1e6 * r.serverRun / static_cast<double>(r.offered) : 0.0);
    }
    std::printf("\n");
  } else {
    std::printf("  server CPU    unknown (give --server-pid with --port)\n");
  }
  std::printf("  tool CPU      %.3f s (%.1f%% of a core)\n", r.toolCpu, 100.0 * r.toolCpu / r.span);
  if (r.rssKiB >= 0) std::printf("  server memory %ld KiB at the end of the window\n", r.rssKiB);
}

int Driver::RunSingle(ReportKind kind) {
  PrepareStations(o_.pilots);
  PrintSetup();
  const WindowResult r = RunWindow(kind, o_.rate, o_.seconds, kind == ReportKind::Pilot);
  PrintWindow(r, kind);
  if (lost_ > 0) {
    for (const std::string& note : lostNotes_) std::printf("  lost: %s\n", note.c_str());
  }
  if (otherLines_ || foreign_) {
    std::printf("other lines received: %" PRIu64 " (ignored), reports not from this run: %" PRIu64 "\n", otherLines_,
                foreign_);
  }
  const bool ok = Clean(r) && setupClean_;
  std::printf("result: %s\n", ok ? "every delivery matched" : "MISMATCH (see above)");
  return ok ? 0 : 1;
}

int Driver::RunSaturate() {
  PrepareStations(o_.pilots);
  PrintSetup();
  const ReportKind kind = o_.reports;
  std::printf(
      "saturate: %s reports, %.3g s per step, rate ×%.3g per step; a step fails when p99 > %.0f µs or less than "
      "%.1f%% is delivered/sent within the window\n",
      kind == ReportKind::Pilot ? "pilot" : "controller", o_.seconds, o_.factor, o_.p99LimitUs, 100 - o_.behindPct);
  std::printf("%4s %10s %10s %11s %11s %9s %9s %9s %9s %8s %8s %9s %7s\n", "step", "offered/s", "achieved/s",
              "expected/s", "delivered/s", "p50 µs", "p99 µs", "p99.9 µs", "max µs", "missing", "unexpct", "srv µs/rp",
              "verdict");
  double rate = o_.rate;
  bool haveGood = false;
  WindowResult good;
  bool wrongDelivery = false;
  bool saturated = false;
  for (std::uint32_t step = 1; step <= o_.maxSteps; ++step) {
    const WindowResult r = RunWindow(kind, rate, o_.seconds, kind == ReportKind::Pilot);
    const double expectedRate = static_cast<double>(r.expected) / r.seconds;
    const double deliveredRate = static_cast<double>(r.deliveredInWindow) / r.seconds;
    const double keep = 1 - o_.behindPct / 100;
    std::string verdict = "ok";
    if (r.latency.any && r.latency.p99 > o_.p99LimitUs) verdict = "p99";
    if (static_cast<double>(r.deliveredInWindow) < keep * static_cast<double>(r.expected)) verdict = "behind";
    if (r.achievedRate < keep * static_cast<double>(r.offered) / r.seconds) verdict = "unsent";
    if (r.missing > 0) verdict = "missing";
    if (r.lost > 0) verdict = "lost";
    wrongDelivery = wrongDelivery || r.unexpected > 0 || r.duplicates > 0 || r.wrong > 0 || r.lost > 0;
    char cpu[32] = "-";
    if (r.cpuKnown && r.offered)
      std::snprintf(cpu, sizeof cpu, "%.1f", 1e6 * r.serverCpu / static_cast<double>(r.offered));
    std::printf("%4u %10.1f %10.1f %11.1f %11.1f %9.0f %9.0f %9.0f %9.0f %8" PRIu64 " %8" PRIu64 " %9s %7s\n", step,
                static_cast<double>(r.offered) / r.seconds, r.achievedRate, expectedRate, deliveredRate, r.latency.p50,
                r.latency.p99, r.latency.p999, r.latency.max, r.missing, r.unexpected + r.duplicates + r.wrong, cpu,
                verdict.c_str());
    std::fflush(stdout);
    if (verdict != "ok") {
      saturated = true;
      break;
    }
    good = r;
    haveGood = true;
    rate *= o_.factor;
  }
  if (haveGood) {
    std::printf("last good step: %.1f reports/s offered, %.1f relayed lines/s delivered, p99 %.0f µs\n",
                static_cast<double>(good.offered) / good.seconds,
                static_cast<double>(good.deliveredInWindow) / good.seconds, good.latency.p99);
    if (!saturated) std::printf("(no step failed within --max-steps: the server was not saturated)\n");
  } else {
    std::printf("last good step: none (the first step already failed; lower --rate)\n");
  }
  const bool ok = !wrongDelivery && setupClean_;
  std::printf("result: %s\n", ok ? "no wrong delivery" : "WRONG DELIVERIES or lost connections (see above)");
  return ok ? 0 : 1;
}

int Driver::RunScale() {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t n : o_.scalePilots) {
    if (n > server_.maxStations - o_.atcs) {
      const auto cap = static_cast<std::uint32_t>(server_.maxStations - o_.atcs);
      std::printf("scale: %u pilots do not fit the descriptor limit; using %u\n", n, cap);
      n = cap;
    }
    if (counts.empty() || n > counts.back()) counts.push_back(n);
  }
  const ReportKind kind = o_.reports;
  PrepareStations(counts.front());
  PrintSetup();
  std::vector<WindowResult> rows;
  bool ok = setupClean_;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) {
      const std::size_t before = pilots_.size();
      PlacePilots(counts[i]);
      AddConnections(pilots_, false, before);
      const std::int64_t t0 = NowNs();
      LogIn(pilots_, before, "pilot");
      PilotFirstReports(before);
      std::printf("scale: %zu more pilots logged in and placed (%.2f s)\n", pilots_.size() - before,
                  static_cast<double>(NowNs() - t0) / 1e9);
    }
    rows.push_back(RunWindow(kind, o_.rate, o_.seconds, kind == ReportKind::Pilot));
    ok = ok && Clean(rows.back());
    std::fflush(stdout);
  }
  std::printf("scale: %s reports at %.6g/s for %.3g s, %u controllers\n",
              kind == ReportKind::Pilot ? "pilot" : "controller", o_.rate, o_.seconds, o_.atcs);
  std::printf("%7s %10s %10s %11s %9s %9s %9s %9s %8s %8s %6s %9s\n", "pilots", "offered/s", "achieved/s",
              "delivered/s", "p50 µs", "p99 µs", "p99.9 µs", "max µs", "missing", "unexpct", "lost", "srv µs/rp");
  for (const WindowResult& r : rows) {
    char cpu[32] = "-";
    if (r.cpuKnown && r.offered)
      std::snprintf(cpu, sizeof cpu, "%.1f", 1e6 * r.serverCpu / static_cast<double>(r.offered));
    std::printf("%7" PRIu64 " %10.1f %10.1f %11.1f %9.0f %9.0f %9.0f %9.0f %8" PRIu64 " %8" PRIu64 " %6" PRIu64
                " %9s\n",
                r.pilots, static_cast<double>(r.offered) / r.seconds, r.achievedRate,
                static_cast<double>(r.deliveredInWindow) / r.seconds, r.latency.p50, r.latency.p99, r.latency.p999,
                r.latency.max, r.missing, r.unexpected + r.duplicates + r.wrong, r.lost, cpu);
  }
  std::printf("result: %s\n", ok ? "every delivery matched" : "MISMATCH (see above)");
  return ok ? 0 : 1;
}

int Driver::Run() {
  const std::uint64_t wanted = static_cast<std::uint64_t>(o_.atcs) + (o_.mode == Mode::Scale ? 0 : o_.pilots);
  if (wanted > server_.maxStations) {
    throw Abort(2, std::to_string(wanted) + " connections do not fit the descriptor limit (at most " +
                       std::to_string(server_.maxStations) + " stations)");
  }
  if (o_.atcs == 0 && o_.mode == Mode::Atc) throw Abort(2, "atc mode needs controllers (--atcs)");
  if (o_.pilots == 0 && o_.mode == Mode::Pilot) throw Abort(2, "pilot mode needs pilots (--pilots)");
  switch (o_.mode) {
    case Mode::Pilot: return RunSingle(ReportKind::Pilot);
    case Mode::Atc: return RunSingle(ReportKind::Atc);
    case Mode::Saturate: return RunSaturate();
    case Mode::Scale: return RunScale();
  }
  return 2;
}

}  // namespace

void RequestStop() { g_stopRequested = 1; }

int RunLoad(const Options& options, const ServerLink& server) {
  try {
    Driver driver(options, server);
    return driver.Run();
  } catch (const Abort& abort) {
    std::fflush(stdout);
    std::fprintf(stderr, "kel_load: %s\n", abort.what());
    return abort.status;
  }
}

}  // namespace kel::load
