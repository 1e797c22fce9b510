// Any bytes as liste_fp.txt: loading never fails on content, and saving then loading again
// gives the same store.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "flightplan/FlightPlanStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = FuzzFolder() + "/liste_fp.txt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kel::FlightPlanStore first;
  kel::LoadFlightPlanFile(first, path);
  kel::SaveFlightPlanFile(first, path);
  kel::FlightPlanStore second;
  kel::LoadFlightPlanFile(second, path);
  if (first.fpCallsigns != second.fpCallsigns || first.fpTexts != second.fpTexts || first.fpDates != second.fpDates) {
    std::abort();
  }
  return 0;
}
