// kel_floor: the least a relay of the load tool's traffic can cost, to measure the server against.
//
// A bare epoll loop on 127.0.0.1 that answers the tool's logins with the welcome lines it waits
// for and relays position reports exactly as the server's distance rule says, but with no
// protocol: no dispatcher, no session records, no log. A pilot's recipients are computed when its
// position text changes, and brought up to date when a controller reports or leaves, so with
// still pilots (kel_load --step-nm 0) a report costs one read, a copy into each recipient's
// buffer and, after the read, one send per recipient: the system calls a relay cannot do
// without, and one wait per loop turn.
//
//   kel_floor            prints "listen:<port>", serves until SIGTERM or SIGINT
//   kel_load --port <port> --server-pid <pid> --step-nm 0 ...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Positions.h"

namespace {

constexpr std::string_view kWelcomeHead = "#TMserver:";
constexpr std::string_view kWelcomeTail = ":KEL-MORANT connexion accept\xE9" "e\r\n";

volatile std::sig_atomic_t stopping = 0;

struct Station {
  bool atc = false;
  bool live = false;
  float latitude = 0;
  float longitude = 0;
  std::int64_t range = 0;
  std::string position;              // pilots: the report's position text, to tell when it moved
  std::vector<int> recipients;       // pilots: the controllers' descriptors, ascending
};

struct Conn {
  std::string in;
  std::string out;
  bool dirty = false;
  Station station;
};

std::string_view Field(std::string_view line, int k) {
  for (; k > 0; --k) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    line.remove_prefix(colon + 1);
  }
  return line.substr(0, line.find(':'));
}

float Number(std::string_view text) {
  float value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

class Floor {
 public:
  explicit Floor(int epoll) : epoll_(epoll) {}

  void Accept(int listener) {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
      if (fd < 0) return;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (static_cast<std::size_t>(fd) >= conns_.size()) conns_.resize(fd + 1);
      conns_[fd] = Conn{};
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
  }

  // One read per readiness, as the server does; its lines' output leaves when it is handled.
  void Read(int fd) {
    const ssize_t n = recv(fd, buffer_, sizeof buffer_, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return Close(fd);
    if (n < 0) return;
    std::string& in = conns_[fd].in;
    in.append(buffer_, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t cr = in.find('\r'); cr != std::string::npos; cr = in.find('\r', start)) {
      std::string_view line = std::string_view(in).substr(start, cr - start);
      if (line.starts_with('\n')) line.remove_prefix(1);  // the LF after the previous CR
      Line(fd, line);
      start = cr + 1;
    }
    in.erase(0, start);
    Flush();
  }

  // Sends what is queued; what the system does not take is tried again next turn.
  void Flush() {
    for (int fd : dirty_) {
      Conn& c = conns_[fd];
      c.dirty = false;
      if (c.out.empty()) continue;
      const ssize_t sent = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (sent > 0) c.out.erase(0, static_cast<std::size_t>(sent));
      if (!c.out.empty()) backlog_.push_back(fd);
    }
    dirty_.clear();
  }

  bool Backlog() {
    for (int fd : backlog_) Queue(fd, {});
    backlog_.clear();
    return !dirty_.empty();
  }

 private:
  void Line(int fd, std::string_view line) {
    Station& s = conns_[fd].station;
    if (line.starts_with("#AP") || line.starts_with("#AA")) {
      s.live = true;
      s.atc = line[2] == 'A';
      const std::string_view callsign = Field(line, 0).substr(3);
      std::string welcome = std::string(kWelcomeHead) + std::string(callsign) + std::string(kWelcomeTail);
      Queue(fd, welcome);
      if (s.atc) Queue(fd, welcome);
    } else if (line.starts_with("@")) {
      PilotReport(fd, line);
    } else if (line.starts_with("%")) {
      AtcReport(fd, line);
    }
  }

  void PilotReport(int fd, std::string_view line) {
    Station& p = conns_[fd].station;
    const std::string_view latitude = Field(line, 4);
    const std::string_view longitude = Field(line, 5);
    std::string position = std::string(latitude) + ':' + std::string(longitude);
    if (position != p.position) {
      p.position = std::move(position);
      p.latitude = Number(latitude);
      p.longitude = Number(longitude);
      p.recipients.clear();
      for (std::size_t i = 0; i < conns_.size(); ++i) {
        if (Reaches(conns_[i].station, p)) p.recipients.push_back(static_cast<int>(i));
      }
    }
    for (int to : p.recipients) Queue(to, line);
  }

  static bool Reaches(const Station& a, const Station& p) {
    return a.live && a.atc && kel::DistanceNm(p.latitude, p.longitude, a.latitude, a.longitude) < 2 * a.range;
  }

  // Keeps every pilot's recipients right as controller `fd` reports or leaves.
  void Recount(int fd) {
    const Station& a = conns_[fd].station;
    for (Conn& c : conns_) {
      Station& p = c.station;
      if (!p.live || p.atc || p.position.empty()) continue;
      const auto at = std::lower_bound(p.recipients.begin(), p.recipients.end(), fd);
      const bool listed = at != p.recipients.end() && *at == fd;
      const bool reaches = Reaches(a, p);
      if (listed && !reaches) p.recipients.erase(at);
      if (!listed && reaches) p.recipients.insert(at, fd);
    }
  }

  void AtcReport(int fd, std::string_view line) {
    Station& a = conns_[fd].station;
    a.range = std::stoll(std::string(Field(line, 3)));
    a.latitude = Number(Field(line, 5));
    a.longitude = Number(Field(line, 6));
    Recount(fd);
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      const Station& s = conns_[i].station;
      if (static_cast<int>(i) != fd && s.live &&
          kel::DistanceNm(s.latitude, s.longitude, a.latitude, a.longitude) < 2 * a.range) {
        Queue(static_cast<int>(i), line);
      }
    }
  }

  void Queue(int fd, std::string_view text) {
    Conn& c = conns_[fd];
    if (!text.empty()) {
      c.out.append(text);
      if (!text.ends_with('\n')) c.out.append("\r\n");
    }
    if (!c.dirty) {
      c.dirty = true;
      dirty_.push_back(fd);
    }
  }

  void Close(int fd) {
    close(fd);
    const bool atc = conns_[fd].station.atc;
    conns_[fd] = Conn{};
    if (atc) Recount(fd);
  }

  int epoll_;
  std::vector<Conn> conns_;
  std::vector<int> dirty_;
  std::vector<int> backlog_;
  char buffer_[64 * 1024];
};

}  // namespace

int main() {
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::signal(SIGINT, [](int) { stopping = 1; });
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("kel_floor: listen");
    return 1;
  }
  std::printf("listen:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const int epoll = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
  static Floor floor(epoll);
  epoll_event events[256];
  bool backlog = false;
  while (!stopping) {
    const int n = epoll_wait(epoll, events, 256, backlog ? 1 : -1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == listener) {
        floor.Accept(listener);
      } else {
        floor.Read(events[i].data.fd);
      }
    }
    backlog = floor.Backlog();
    if (backlog) floor.Flush();
  }
  return 0;
}
