/*
 * Carries the cluster weather state as one bucket value. Encode writes the change first (origin,
 * id, op, time, listChanged), then the zulu fields, the rollover day and the board as counted
 * station/text pairs. Decode reads the same order back. Apply changes a SharedWeather for one op
 * and records whether the station list changed.
 */
#include "cluster/SharedWeather.h"

#include <cmath>

#include "cluster/Codec.h"

namespace kel::cluster {
namespace {

constexpr double kMsPerDay = 86400000.0;

}  // namespace

std::string Encode(const SharedWeather& state, const WeatherChange& change) {
  Writer w;
  w.Text(change.origin).Number(change.id).Number(static_cast<std::uint64_t>(change.op.kind)).Text(change.op.text);
  // op.time is a count of days, stored as whole milliseconds: 0.5 becomes 43200000.
  w.Number(static_cast<std::uint64_t>(std::llround(change.op.time * kMsPerDay))).Number(change.atMs);
  w.Number(change.listChanged ? 1 : 0);
  w.Number(state.zuluActive ? 1 : 0).Number(state.zuluSetMs).Number(state.zuluSetAtMs).Number(state.rolloverDay);
  w.Number(state.board.size());
  for (std::size_t i = 0; i < state.board.size(); ++i) {
    w.Text(state.board.metarStations[i]).Text(state.board.metarTexts[i]);
  }
  return w.Result();
}

bool Decode(std::string_view value, SharedWeather& state, WeatherChange& change) {
  Reader r(value);
  std::uint64_t kind = 0, timeMs = 0, listChanged = 0, active = 0, entries = 0;
  if (!r.Text(change.origin) || !r.Number(change.id) || !r.Number(kind) || !r.Text(change.op.text) ||
      !r.Number(timeMs) || !r.Number(change.atMs) || !r.Number(listChanged) || !r.Number(active) ||
      !r.Number(state.zuluSetMs) || !r.Number(state.zuluSetAtMs) || !r.Number(state.rolloverDay) ||
      !r.Number(entries)) {
    return false;
  }
  // Kinds past Rollover are refused before the cast to the enum.
  if (kind > static_cast<std::uint64_t>(WeatherOp::Kind::Rollover)) return false;
  change.op.kind = static_cast<WeatherOp::Kind>(kind);
  change.op.time = static_cast<double>(timeMs) / kMsPerDay;
  change.listChanged = listChanged != 0;
  state.zuluActive = active != 0;
  // The board is cleared before its entries are read, so a decode that fails midway leaves the
  // state partly filled.
  state.board.Clear();
  std::string station, text;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (!r.Text(station) || !r.Text(text)) return false;
    state.board.metarStations.push_back(station);
    state.board.metarTexts.push_back(text);
  }
  return r.AtEnd();
}

bool Apply(SharedWeather& state, WeatherChange& change) {
  const WeatherOp& op = change.op;
  // Reset first, so only the Metar, DeleteMetar and DeleteAll cases can report a changed list;
  // Store and Delete say whether they changed it.
  change.listChanged = false;
  switch (op.kind) {
    case WeatherOp::Kind::Metar:
      change.listChanged = state.board.Store(op.text);
      return true;
    case WeatherOp::Kind::DeleteMetar:
      change.listChanged = state.board.Delete(op.text);
      return true;
    case WeatherOp::Kind::DeleteAll:
      state.board.Clear();
      change.listChanged = true;
      return true;
    case WeatherOp::Kind::SetZulu:
      state.zuluActive = true;
      state.zuluSetMs = static_cast<std::uint64_t>(std::llround(op.time * kMsPerDay));
      state.zuluSetAtMs = change.atMs;
      return true;
    case WeatherOp::Kind::StopZulu:
      state.zuluActive = false;
      return true;
    case WeatherOp::Kind::Rollover: {
      // The day is the whole part of op.time: 19000.7 gives day 19000. A second rollover for that
      // day or an earlier one returns false and changes nothing.
      const auto day = static_cast<std::uint64_t>(std::floor(op.time));
      if (state.rolloverDay >= day) return false;
      state.rolloverDay = day;
      state.board.Clear();
      state.zuluActive = false;
      return true;
    }
  }
  // Reached only for a kind that none of the cases above names.
  return false;
}

}  // namespace kel::cluster
