// Figures of a line over one period, per slave and for the whole bus, as the monitor prints them
// every --stats seconds. One line each, in the stable format of the exchange lines:
//
//   TIME stats slave=S requests=N replies=N no-reply=N bad-crc=N exceptions=N rtt-p50=R.Rms
//        rtt-p95=R.Rms load=L.L%
//
// slaves in address order, then slave=all for the whole bus. replies are good replies (normal and
// exception); bad-crc counts damaged replies and damaged frames; the round-trip percentiles
// (nearest rank) are over good replies, "-" without one; load is the share of the period the
// slave's frames (requests and replies) held the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "capture/Exchange.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::capture {

class BusStats {
 public:
  explicit BusStats(const port::LineSettings& settings);

  void Add(const Exchange& exchange);
  // The lines of the period that ends now (slaves for which `shown` is false left out, but still
  // in slave=all), and a new period begins. Nothing when nothing was seen.
  std::vector<std::string> Lines(std::string_view time, std::chrono::nanoseconds period,
                                 const std::function<bool(std::uint8_t)>& shown);

 private:
  struct Counts {
    long requests = 0;
    long replies = 0;
    long noReply = 0;
    long badCrc = 0;
    long exceptions = 0;
    std::size_t lineBytes = 0;
    std::vector<double> roundTripsMs;
  };
  std::string Line(std::string_view time, std::string_view who, Counts& counts,
                   std::chrono::nanoseconds period) const;

  double secondsPerByte_;
  std::map<std::uint8_t, Counts> slaves_;
};

}  // namespace tolvane::capture
