/*
 * Renders this node's counters and gauges as Prometheus text. A local Writer grows one string:
 * Family writes a metric's HELP and TYPE lines, Sample writes one sample line with the node label
 * merged in front of its own labels, and One does both for a metric with a single sample.
 * MetricsText makes the Writer, lets each section function append its families in a fixed order,
 * then takes the finished string out.
 */
#include "http/Metrics.h"

#include <charconv>

namespace kel {
namespace {

class Writer {
 public:
  /// `common` goes in front of every sample's labels (a cluster node's name).
  explicit Writer(std::string common) : common_(std::move(common)) {}

  void Family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  template <typename Number>
  void Sample(const std::string& name, Number value, const std::string& labels = {}) {
    out_ += name;
    // Braces appear only when some label exists: with common `node="a"` and labels `kind="pilot"`
    // the line is `name{node="a",kind="pilot"} 3`, and with neither it is just `name 3`.
    if (!common_.empty() || !labels.empty()) {
      out_ += '{';
      out_ += common_;
      if (!common_.empty() && !labels.empty()) out_ += ',';
      out_ += labels;
      out_ += '}';
    }
    out_ += ' ';
    char text[32];
    // to_chars writes plain digits for integers and the shortest text that reads back to the same
    // value for doubles; 32 characters hold any 64-bit integer or shortest double.
    out_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    out_ += '\n';
  }

  template <typename Number>
  void One(const char* name, const char* type, const char* help, Number value) {
    Family(name, type, help);
    Sample(name, value);
  }

  // Moves the buffer out, so it is called once, after every section has written.
  std::string Take() { return std::move(out_); }

 private:
  std::string common_;
  std::string out_;
};

void Connections(Writer& w, const ServerState& s) {
  const ServerCounters& c = s.counters;
  w.One("kel_connections_open", "gauge", "Client connections open now.", s.net.ConnectionCount());
  w.One("kel_connections_accepted_total", "counter", "Client connections accepted.", c.accepted);
  w.Family("kel_connections_closed_total", "counter", "Client connections closed, by reason.");
  // Closes by the server include the timeouts and idle unauthenticated ones, which have labels of
  // their own; subtracting them counts each close under one reason. For example 10 closed by the
  // server, 3 timeouts and 2 idle give `server` 5.
  const std::uint64_t otherByServer = c.closedByServer - c.closedTimeout - c.closedIdleUnauthenticated;
  const std::pair<const char*, std::uint64_t> reasons[] = {
      {"peer", c.closedByPeer},       {"error", c.closedByError},
      {"backlog", c.closedBacklog},   {"line", c.closedLongLine},
      {"timeout", c.closedTimeout},   {"idle_unauthenticated", c.closedIdleUnauthenticated},
      {"server", otherByServer}};
  for (const auto& [reason, count] : reasons) {
    w.Sample("kel_connections_closed_total", count, std::string("reason=\"") + reason + "\"");
  }
}

void Stations(Writer& w, const ServerState& s) {
  std::uint64_t pilots = 0;
  // The tables keep records that are not in use, so only the active ones are counted.
  for (const t_avion& pilot : s.avions) pilots += pilot.active ? 1 : 0;
  std::uint64_t controllers = 0;
  for (const t_atc& atc : s.atcs) controllers += atc.active ? 1 : 0;
  w.Family("kel_stations", "gauge", "Stations logged in now, by kind.");
  w.Sample("kel_stations", pilots, "kind=\"pilot\"");
  w.Sample("kel_stations", controllers, "kind=\"controller\"");
  // Admin, AI and meteo are each one connection, so their samples are 0 or 1.
  w.Sample("kel_stations", s.admin.connected ? 1 : 0, "kind=\"admin\"");
  w.Sample("kel_stations", s.controlAI.connected ? 1 : 0, "kind=\"ai\"");
  w.Sample("kel_stations", s.meteo.connected ? 1 : 0, "kind=\"meteo\"");
}

void Traffic(Writer& w, const ServerState& s) {
  const ServerCounters& c = s.counters;
  w.One("kel_reports_received_total", "counter", "Position reports received from logged-in stations.", c.reportsReceived);
  w.One("kel_lines_relayed_total", "counter", "Position report lines relayed to stations in range.", c.linesRelayed);
  w.One("kel_received_bytes_total", "counter", "Bytes received from clients.", c.bytesIn);
  w.One("kel_sent_bytes_total", "counter", "Bytes sent to clients.", c.bytesOut);
  w.One("kel_outbound_backlog_max_bytes", "gauge", "The largest unsent backlog one connection has held since start.",
        c.largestBacklog);
  w.One("kel_packet_errors_total", "counter", "Packets whose handling failed.", c.packetErrors);
  w.One("kel_log_write_failures_total", "counter", "Failed writes or opens of the log file.", s.log.WriteFailures());
  w.One("kel_flight_plans_stored", "gauge", "Flight plans in the store.", s.flightPlans.size());
}

void Tick(Writer& w, const ServerState& s) {
  const DurationHistogram& h = s.counters.tickSeconds;
  w.Family("kel_tick_duration_seconds", "histogram", "How long each housekeeping tick took.");
  std::uint64_t cumulative = 0;
  // Prometheus buckets are cumulative: each `le` sample counts every tick at or under its bound,
  // so the running total adds each bucket's own count; own counts 4, 1, 0 give samples 4, 5, 5.
  for (std::size_t i = 0; i < h.kBounds.size(); ++i) {
    cumulative += h.buckets[i];
    char bound[32];
    const auto end = std::to_chars(bound, bound + sizeof bound, h.kBounds[i]).ptr;
    w.Sample("kel_tick_duration_seconds_bucket", cumulative, "le=\"" + std::string(bound, end) + "\"");
  }
  // The +Inf bucket equals the total count, so it also covers ticks slower than the largest bound.
  w.Sample("kel_tick_duration_seconds_bucket", h.count, "le=\"+Inf\"");
  w.Sample("kel_tick_duration_seconds_sum", h.sum);
  w.Sample("kel_tick_duration_seconds_count", h.count);
}

void Http(Writer& w, const HttpStats& h) {
  w.One("kel_loop_lag_seconds", "gauge", "How late the event loop ran the last once-a-second timer.", h.loopLagSeconds);
  w.One("kel_http_connections_open", "gauge", "HTTP and WebSocket connections open now.", h.connectionsOpen);
  w.One("kel_http_requests_total", "counter", "HTTP requests answered.", h.requests);
  w.One("kel_http_refused_connections_total", "counter", "HTTP connections refused over the connection limit.",
        h.refusedConnections);
  w.One("kel_http_rate_limited_total", "counter", "HTTP connections closed for sending requests too fast.",
        h.rateLimited);
  w.One("kel_live_readers", "gauge", "WebSocket readers of the live feed now.", h.liveReaders);
  w.One("kel_live_readers_dropped_total", "counter", "Live readers closed for falling behind.", h.liveReadersDropped);
  w.One("kel_status_builds_total", "counter", "Builds of the status document.", h.feedBuilds);
  w.One("kel_status_build_duration_seconds", "gauge",
        "The event loop's CPU time spent on the last build of the status document, all its slices together.",
        h.lastFeedBuildSeconds);
  w.One("kel_status_build_slice_max_seconds", "gauge",
        "The CPU time of the longest turn of the event loop spent on one slice of the last status document build.",
        h.longestFeedSliceSeconds);
}

}  // namespace

std::string MetricsText(const ServerState& state, const HttpStats& http) {
  // A node's figures are its own; the label tells them apart where one collector gathers a
  // cluster. Node names hold no character a label value would need to escape.
  Writer w(state.cluster ? std::string("node=\"").append(state.cluster->NodeName()).append("\"") : std::string());
  // The call order is the order of the families on the page.
  Connections(w, state);
  Stations(w, state);
  Traffic(w, state);
  Tick(w, state);
  Http(w, http);
  return w.Take();
}

}  // namespace kel
