// Packets of every kind from several connections, with ticks and disconnects between them:
// nothing crashes, and the registry's invariants hold after every step.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "FuzzFolder.h"
#include "log/OperationsLog.h"
#include "protocol/Dispatcher.h"
#include "protocol/Housekeeping.h"
#include "protocol/Positions.h"
#include "protocol/ServerEvents.h"
#include "support/FakeClock.h"
#include "support/FakeFacility.h"

namespace {

using kel::test::FakeFacility;

// Aborts so the fuzzer records the input as a failure.
void Check(bool holds) {
  if (!holds) std::abort();
}

template <typename Table>
void CheckOneRecordPerCallsign(const Table& table) {
  std::set<std::string> seen;
  for (const auto& record : table) Check(seen.insert(record.callsign).second);
}

// The relay index must select exactly what scanning the tables would.
void CheckRelayIndex(const kel::ServerState& s) {
  // Reused by ControllersReaching for each pilot.
  std::vector<std::size_t> found;
  for (std::size_t p = 0; p < s.avions.size(); ++p) {
    s.relay.ControllersReaching(p, found);
    std::vector<std::size_t> scan;
    for (std::size_t a = 0; a < s.atcs.size(); ++a) {
      const auto& pilot = s.avions[p];
      const auto& atc = s.atcs[a];
      // A controller reaches a pilot closer than twice its range, e.g. a range of 40 covers pilots
      // within 80 nm.
      if (kel::DistanceNm(pilot.latitude, pilot.longitude, atc.latitude, atc.longitude) < 2LL * atc.range) {
        scan.push_back(a);
      }
    }
    Check(found == scan);
  }
}

// Every list header is followed by exactly as many entry lines as it counts.
void CheckAdminLists(const FakeFacility& facility) {
  // Per handle: the entry prefix still expected, and how many entry lines remain.
  struct Pending {
    std::string entry;
    long left = 0;
  };
  std::map<kel::Handle, Pending> pending;
  const std::pair<std::string, std::string> kinds[] = {
      {"$ADMIN:KEL-MORANT:NEWPLIST:", "$ADMIN:KEL-MORANT:PLIST:"},
      {"$ADMIN:KEL-MORANT:NEWALIST:", "$ADMIN:KEL-MORANT:ALIST:"},
      {"$ADMIN:KEL-MORANT:NEWMLIST:", "$ADMIN:KEL-MORANT:MLIST:"}};
  for (const auto& sent : facility.sent()) {
    Pending& p = pending[sent.handle];
    if (p.left > 0) {
      // While a count remains, the next line to that handle must be an entry of the same list.
      Check(sent.line.rfind(p.entry, 0) == 0);
      --p.left;
      continue;
    }
    for (const auto& [header, entry] : kinds) {
      // The number after the header becomes the count of entry lines expected. A count of zero
      // expects none.
      if (sent.line.rfind(header, 0) == 0) p = {entry, std::stol(sent.line.substr(header.size()))};
    }
  }
  // At the end of the input, every announced list must have been completed.
  for (const auto& [handle, p] : pending) Check(p.left == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input starts with an empty folder, so files from earlier inputs cannot change the
  // outcome.
  ClearFuzzFolder();
  kel::test::FakeClock clock;
  FakeFacility facility;
  kel::OperationsLog log(FuzzFolder());
  kel::ServerState state(facility, clock, log);
  kel::ServerEvents events(state);
  facility.SetEvents(events);
  state.appDir = FuzzFolder();
  state.clientPassword = "pilotpw";
  state.adminPassword = "adminpw";
  state.meteoPassword = "meteopw";
  // 30 seconds expressed in days, so a few default 10-second ticks can time records out.
  state.inactivityDays = 30.0f / 86400.0f;
  // Six connections; command bytes choose among them by value modulo 6.
  kel::Handle slots[6];
  for (kel::Handle& h : slots) h = facility.Connect("10.0.0.1");

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t pilots = 0, atcs = 0;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view step = input.substr(at, end - at);
    at = end + 1;
    if (step.empty()) continue;
    const auto command = static_cast<unsigned char>(step[0]);
    // 0xFF advances the clock by the second byte in seconds (default 10), then runs the tick.
    if (command == 0xFF) {
      clock.Advance(std::chrono::seconds(step.size() > 1 ? static_cast<unsigned char>(step[1]) : 10));
      kel::Timer2Timer(state);
    } else if (command == 0xFE) {
      kel::Handle& h = slots[(step.size() > 1 ? static_cast<unsigned char>(step[1]) : 0) % 6];
      facility.PeerClose(h);
      h = facility.Connect("10.0.0.2");
    } else {
      // Any other first byte picks a slot; the rest of the step is sent as one received line,
      // after reconnecting the slot if it was closed.
      kel::Handle& h = slots[command % 6];
      if (!facility.IsConnected(h)) h = facility.Connect("10.0.0.3");
      std::string line(step.substr(1));
      // Line breaks are removed so one step stays one received line.
      std::erase(line, '\r');
      facility.Receive(h, line);
    }
    CheckOneRecordPerCallsign(state.avions);
    CheckOneRecordPerCallsign(state.atcs);
    // Tables only ever grow, so the sizes are compared with the previous step's.
    Check(state.avions.size() >= pilots && state.atcs.size() >= atcs);
    pilots = state.avions.size();
    atcs = state.atcs.size();
    // The relay index must hold exactly one entry per record in each table.
    Check(state.relay.PilotCount() == pilots && state.relay.AtcCount() == atcs);
  }
  // The full relay scan and the list check run once, after the last step.
  CheckRelayIndex(state);
  CheckAdminLists(facility);
  return 0;
}
