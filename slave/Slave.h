// The Modbus RTU slave simulator, its pure parts: the four data tables, finding requests in the
// bytes received, the replies and exception replies, and the deterministic fault schedule. Nothing
// here touches a port or a clock; slave/SlaveServer.h serves these on a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::slave {

using Bytes = std::vector<std::uint8_t>;
// The clock the caller reads when bytes arrive; nothing here reads it.
using TimePoint = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kTableSize = 65536;

// Exception codes of the Modbus application protocol.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;

inline constexpr std::uint8_t kBroadcast = 0;

// The slave addresses one simulator serves (1 to 247), each with tables and fault counts of its
// own.
class Addresses {
 public:
  // One address, as most callers serve; implicit, so that an address reads as itself.
  Addresses(std::uint8_t id) : Addresses(std::vector<std::uint8_t>{id}) {}
  // Any order; kept ascending. Throws std::invalid_argument for none, 0, 248 and up, or twice.
  explicit Addresses(std::vector<std::uint8_t> ids);

  const std::vector<std::uint8_t>& List() const { return ids_; }
  std::size_t Size() const { return ids_.size(); }
  // Where `address` stands in List(), or nullopt when it is not served.
  std::optional<std::size_t> IndexOf(std::uint8_t address) const;
  bool Contains(std::uint8_t address) const { return IndexOf(address).has_value(); }

 private:
  std::vector<std::uint8_t> ids_;
};

// The moment the moving values (--live) are read at: whose tables, how long after the start.
struct LiveMoment {
  std::uint8_t address;
  std::chrono::nanoseconds elapsed;
};

// What moves under --live (docs/simulator.md has the same list): input registers 0-1 a float32
// (high word first) of 100 * address + 10 * sin(2 pi t / 60 s); input register 2 the whole seconds
// since the start (wrapping at 65536); input register 3 the address; input registers 4-5 the float
// of 0-1 low word first; discrete input 0 on in odd seconds. nullopt where the resting value
// stands.
std::optional<std::uint16_t> LiveInputRegister(std::size_t k, const LiveMoment& at);
std::optional<bool> LiveDiscreteInput(std::size_t k, const LiveMoment& at);
float LiveWave(const LiveMoment& at);

// Coils and holding registers are writable and start at 0; discrete input k is on when k is odd
// and input register k holds k, except where a live moment is set and a value moves.
class DataTables {
 public:
  DataTables() : coils_(kTableSize), holding_(kTableSize) {}

  bool Coil(std::size_t k) const { return coils_.at(k); }
  void Coil(std::size_t k, bool on) { coils_.at(k) = on; }
  std::uint16_t Holding(std::size_t k) const { return holding_.at(k); }
  void Holding(std::size_t k, std::uint16_t value) { holding_.at(k) = value; }
  // The resting values of the read-only tables.
  static bool DiscreteInput(std::size_t k) { return k % 2 == 1; }
  static std::uint16_t InputRegister(std::size_t k) { return static_cast<std::uint16_t>(k); }

  // What a read finds: the moving value at the live moment where there is one, else the resting.
  bool ReadDiscreteInput(std::size_t k) const;
  std::uint16_t ReadInputRegister(std::size_t k) const;
  // Reads see the moving values at `moment` from now on; nullopt brings back the resting ones.
  void Live(std::optional<LiveMoment> moment) { live_ = moment; }

 private:
  std::vector<bool> coils_;
  std::vector<std::uint16_t> holding_;
  std::optional<LiveMoment> live_;
};

// What the front of the received bytes holds.
enum class ScanKind {
  kIncomplete,  // a request may still be arriving: wait for more bytes (or the silence)
  kRequest,     // a complete request with a good CRC of `length` bytes
  kDamaged,     // the bytes cannot start a good request: drop the first byte and look again
};
struct Scan {
  ScanKind kind;
  std::size_t length = 0;  // of the request (kRequest only)
};

// The length of the request whose first bytes these are: 0 while it cannot be known yet, nullopt
// for a function code the simulator does not serve (it serves the codes the control sends).
std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes);

// Finds the end of a request by its function code and length, as a slave does by the silence
// after it. Function codes it does not know end where the first matching CRC does, and only in
// requests for one of `ids` or broadcasts.
Scan ScanRequest(std::span<const std::uint8_t> bytes, const Addresses& ids);

// The reply to one complete request with a good CRC: std::nullopt when the slave keeps quiet (a
// request for another address, or a broadcast, which it still carries out). With `forced`, every
// request for this slave is answered with that exception code and nothing is carried out.
std::optional<Bytes> Answer(DataTables& tables, std::uint8_t id,
                            std::span<const std::uint8_t> request,
                            std::optional<std::uint8_t> forced = std::nullopt);

// The exception reply: address, function code + 0x80, the code, the CRC.
Bytes ExceptionReply(std::uint8_t address, std::uint8_t functionCode, std::uint8_t code);

// Appends the CRC (low byte first) over every byte already in the frame.
void AppendCrc(Bytes& frame);
bool CrcMatches(std::span<const std::uint8_t> frame);

// Fault options; 0 (or nullopt) switches each one off. Each address served counts its own
// requests and replies, as separate slaves on one line would; a broadcast is a request for each.
struct FaultOptions {
  unsigned drop = 0;     // no reply to request K, 2K, 3K...
  unsigned corrupt = 0;  // damaged CRC on reply K, 2K, 3K... (counted among replies sent)
  unsigned delayMs = 0;  // wait before each reply
  unsigned split = 0;    // write each reply in pieces of this many bytes
  // Answer every request with this exception code.
  std::optional<std::uint8_t> exception = std::nullopt;
  // Hold each reply until its last byte would leave a line at this rate (see PacedReplyTime).
  unsigned paceBaud = 0;
  // Report a framing error ahead of reply K, 2K, 3K... where the line can (COM-PORT-OPTION).
  unsigned lineError = 0;
};

// The pause between two pieces of a split reply.
inline constexpr std::chrono::milliseconds kSplitPause{5};

// One reply as it is to go on the line.
struct ReplyPlan {
  Bytes bytes;
  TimePoint due{};            // when the first (or only) piece is written
  std::size_t pieceSize = 0;  // 0: in one write
  bool lineError = false;     // a framing error is reported ahead of it (--line-error)
};

// How long `characters` take at `baud` with 11 bits a character.
std::chrono::microseconds CharacterTime(std::size_t characters, unsigned baud);

// When the last byte of a reply leaves a line at `baud`, counted from the request's first byte:
// the request's time, the slave's own 3.5-character end-of-frame silence, the reply's time. A
// pty delivers the whole reply at once, so it is written then. The silence before the master's
// next query is the master's own and not counted here.
std::chrono::microseconds PacedReplyTime(std::size_t requestLength, std::size_t replyLength,
                                         unsigned baud);

// Counts requests and replies and applies the fault options to each reply.
class FaultSchedule {
 public:
  explicit FaultSchedule(FaultOptions options) : options_(options) {}
  const FaultOptions& Options() const { return options_; }

  // Called once for every request for this slave (broadcasts included) with a good CRC, with its
  // reply (nullopt for none) and when its first and last bytes arrived; returns what to send, or
  // nullopt. A delay counts from the last byte, a pace from the first; a paced reply never goes
  // out before the request has ended.
  std::optional<ReplyPlan> Plan(std::size_t requestLength, std::optional<Bytes> reply,
                                TimePoint firstByte, TimePoint lastByte);

 private:
  FaultOptions options_;
  unsigned long long requests_ = 0;
  unsigned long long replies_ = 0;
};

// The slaves of one line on a stream of received bytes: finds the requests, answers each through
// the tables and the fault schedule of the address it names.
class SlaveEngine {
 public:
  SlaveEngine(Addresses ids, FaultOptions faults);

  // Takes the bytes that arrived at `arrived` and returns the replies to every request they
  // completed.
  std::vector<ReplyPlan> Receive(std::span<const std::uint8_t> bytes, TimePoint arrived = {});
  // Bytes of a request that has not ended yet are waiting.
  bool HasPartial() const { return !pending_.empty(); }
  // The line went quiet: whatever was waiting was no request.
  void Silence() {
    pending_.clear();
    arrivals_.clear();
  }

  // From now on a few values of every address move with the time since `start` (--live).
  void Live(TimePoint start) { liveSince_ = start; }

  // The tables of the first address served, or of `address` (std::out_of_range when it is not).
  DataTables& Tables() { return slaves_.front().tables; }
  DataTables& Tables(std::uint8_t address);
  const Addresses& Ids() const { return ids_; }

 private:
  struct Served {
    DataTables tables;
    FaultSchedule schedule;
  };
  void DropFront(std::size_t count);
  std::optional<ReplyPlan> Serve(std::uint8_t address, Served& slave, const Bytes& request,
                                 TimePoint firstByte, TimePoint lastByte);

  Addresses ids_;
  std::vector<Served> slaves_;  // in the order of ids_.List()
  std::optional<TimePoint> liveSince_;
  Bytes pending_;
  // When the bytes of pending_ arrived: (count, time) per piece received, oldest first.
  std::deque<std::pair<std::size_t, TimePoint>> arrivals_;
};

}  // namespace tolvane::slave
