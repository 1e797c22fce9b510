/*
 * Records each report the load tool sends, with the recipients it expects, and matches every
 * relayed line a station reads back against that record. The match uses the sequence number
 * carried in the line's tag. A phase groups reports under a base sequence number, so a line from
 * an earlier phase is recognised as stale from its number alone. For each report the caller calls
 * BeginReport, lists the recipients with Expect, then calls EndReport. Lines can arrive at any
 * time and are counted as foreign, stale, wrong, loose, unexpected, duplicate or delivered.
 */
#include "Accounting.h"

#include <algorithm>

#include "Wire.h"

namespace kel::load {

// Sequence numbers keep rising across phases, and base marks the first one of this phase.
// Replacing the phase drops the previous phase's records.
void Ledger::NewPhase(bool exact) {
  phase_ = std::make_unique<Phase>();
  phase_->exact = exact;
  phase_->base = nextSeq_;
}

std::uint64_t Ledger::BeginReport(std::uint32_t sender, bool fromAtc, std::int64_t scheduled) {
  Phase& ph = *phase_;
  // first is the index where this report's recipients will start in the phase's shared recipients
  // list.
  ph.reports.push_back(Report{sender, fromAtc, scheduled, static_cast<std::uint32_t>(ph.recipients.size()), 0});
  return nextSeq_++;
}

void Ledger::EndReport() {
  Phase& ph = *phase_;
  // In a loose phase count stays 0 and got is not grown, because no line is ever matched against
  // recipients.
  if (!ph.exact) return;
  Report& r = ph.reports.back();
  r.count = static_cast<std::uint32_t>(ph.recipients.size() - r.first);
  ph.expected += r.count;
  // got grows in step with recipients, holding one flag for each expected delivery.
  ph.got.resize(ph.recipients.size(), 0);
}

void Ledger::OnReportsSent(std::uint32_t count, std::int64_t now) {
  if (!phase_) return;
  phase_->flushed += count;
  phase_->lastFlushAt = now;
}

void Ledger::OnLine(std::uint32_t conn, std::string_view line, std::int64_t now) {
  // The line must not be empty; Connections only passes non-empty lines. An @ line carries its tag
  // in field 11 and its callsign in field 1. A % line carries its tag in field 2 and its callsign
  // after the sign in field 0.
  if (line.front() == '@') {
    Account(conn, FieldOf(line, 11), FieldOf(line, 1), false, now);
  } else if (line.front() == '%') {
    const std::string_view head = FieldOf(line, 0);
    Account(conn, FieldOf(line, 2), head.substr(1), true, now);
  } else {
    ++otherLines_;
  }
}

void Ledger::Account(std::uint32_t conn, std::string_view tag, std::string_view callsign, bool atcLine,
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
  // A sequence number past this phase's last report was never sent by this run.
  if (seq - p->base >= p->reports.size()) {
    ++foreign_;
    return;
  }
  const Report& r = p->reports[seq - p->base];
  const Station& sender = r.fromAtc ? stations_.Atcs()[r.sender] : stations_.Pilots()[r.sender];
  // The tag is known, but the kind, callsign or schedule differ from what was sent, so the line
  // counts as altered.
  if (r.fromAtc != atcLine || callsign != sender.callsign || scheduled != r.scheduled) {
    ++p->wrong;
    return;
  }
  if (!p->exact) {
    ++p->loose;
    return;
  }
  Match(*p, seq, conn, now);
}

void Ledger::Match(Phase& p, std::uint64_t seq, std::uint32_t conn, std::int64_t now) {
  const Report& r = p.reports[seq - p.base];
  const auto begin = p.recipients.begin() + r.first;
  const auto end = begin + r.count;
  // Recipients are sorted within each report, so a binary search over that report's slice finds
  // conn. For example, with base 100, sequence 102 reads reports[2].
  const auto it = std::lower_bound(begin, end, conn);
  if (it == end || *it != conn) {
    ++p.unexpected;
    if (p.unexpectedSamples.size() < 5) p.unexpectedSamples.push_back({seq, conn});
    return;
  }
  // The flag sits at the same index as the recipient entry, so each pair of report and recipient
  // is counted once.
  std::uint8_t& got = p.got[static_cast<std::size_t>(it - p.recipients.begin())];
  if (got) {
    ++p.duplicates;
    return;
  }
  got = 1;
  ++p.delivered;
  if (now <= p.windowEnd) ++p.deliveredInWindow;
  p.latencies.push_back(now - r.scheduled);
}

}  // namespace kel::load
