/*
 * Builds a Site around a POSIX serial port and a loop timer, and parses the line settings text.
 * The two constructors that take a loop end in the one that takes Parts: it hands both components
 * to the Site base, keeps plain pointers to them, connects the event sink and then applies the
 * optional setup. ParseLineSetup looks each field up in tables built from the enumeration lists,
 * so the texts it accepts and the choices an error names come from the same place.
 */
#include "tolvane/host/LineSite.h"

#include <memory>
#include <utility>
#include <vector>

#include "tolvane/host/TypeLibrary.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::host {

namespace {

struct TextMember {
  std::string_view text;
  std::int32_t value;
};

// An enumeration's members by the text each gives the settings, from the lists in Enums.h.
#define TOLVANE_TEXT_MEMBER(member, value, text) {text, value},
constexpr TextMember kRates[] = {TOLVANE_ENUM_BAUD_RATE(TOLVANE_TEXT_MEMBER)};
constexpr TextMember kParities[] = {TOLVANE_ENUM_PARITY(TOLVANE_TEXT_MEMBER)};
constexpr TextMember kDataBits[] = {TOLVANE_ENUM_DATA_BIT(TOLVANE_TEXT_MEMBER)};
constexpr TextMember kStopBits[] = {TOLVANE_ENUM_STOP_BIT(TOLVANE_TEXT_MEMBER)};
#undef TOLVANE_TEXT_MEMBER

template <std::size_t n>
std::optional<std::int32_t> Member(const TextMember (&members)[n], std::string_view text) {
  for (const TextMember& member : members) {
    if (EqualsIgnoringCase(member.text, text)) return member.value;
  }
  return std::nullopt;
}

template <std::size_t n>
std::string Choices(const TextMember (&members)[n]) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Three members a, b and c come out as "a, b or c".
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += members[i].text;
  }
  return out;
}

}  // namespace

std::optional<LineSetup> ParseLineSetup(std::string_view text, std::string& error) {
  std::vector<std::string_view> parts;
  // Empty fields count as parts: a comma at the end, as in "9600,E,8,1,", makes five of them and
  // is refused below.
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) {
    error = "\"" + std::string(text) + "\" is not RATE,PARITY,DATA,STOP (such as 9600,E,8,1)";
    return std::nullopt;
  }
  const auto rate = Member(kRates, parts[0]);
  const auto parity = Member(kParities, parts[1]);
  const auto data = Member(kDataBits, parts[2]);
  const auto stop = Member(kStopBits, parts[3]);
  const auto wrong = [&](const char* what, std::string_view given, const std::string& choices) {
    error = std::string(what) + " \"" + std::string(given) + "\" is none of " + choices;
    return std::nullopt;
  };
  // Tested in the order typed, so the error names the leftmost wrong field even when several are
  // wrong.
  if (!rate) return wrong("rate", parts[0], Choices(kRates));
  if (!parity) return wrong("parity", parts[1], Choices(kParities));
  if (!data) return wrong("data bits", parts[2], Choices(kDataBits));
  if (!stop) return wrong("stop bits", parts[3], Choices(kStopBits));
  // respondTimeOut has no place in the text and keeps the default of LineSetup.
  LineSetup setup;
  setup.baudRate = static_cast<EnumBaudRate>(*rate);
  setup.parity = static_cast<EnumParity>(*parity);
  setup.dataBit = static_cast<EnumDataBit>(*data);
  setup.stopBit = static_cast<EnumStopBit>(*stop);
  return setup;
}

// Carries the components to the constructor together with plain pointers taken before ownership
// moves: the Site base is built before port_ and timer_, and by then the unique_ptrs have been
// moved from.
struct LineSite::Parts {
  std::unique_ptr<posix::SerialPort> port;
  std::unique_ptr<port::LoopTimer> timer;
  posix::SerialPort* portView;
  Timer* timerView;
};

namespace {

posix::PortMap OnePort(const port::PortSpec& spec) {
  posix::PortMap ports;
  ports.Map(1, spec);
  return ports;
}

}  // namespace

LineSite::LineSite(EventLoop& loop, posix::PortMap ports, Desktop& desktop, ModbusEvents* events,
                   SiteOptions options)
    : LineSite(
          [&] {
            auto port = std::make_unique<posix::SerialPort>(loop, std::move(ports));
            // The timer may run on a loop of its own; without timerLoop it shares the port's.
            auto timer =
                std::make_unique<port::LoopTimer>(options.timerLoop ? *options.timerLoop : loop);
            posix::SerialPort* portView = port.get();
            Timer* timerView = timer.get();
            return Parts{std::move(port), std::move(timer), portView, timerView};
          }(),
          desktop, events, options) {}

LineSite::LineSite(EventLoop& loop, const port::PortSpec& port, Desktop& desktop,
                   ModbusEvents* events, SiteOptions options)
    : LineSite(loop, OnePort(port), desktop, events, std::move(options)) {}

LineSite::LineSite(Parts parts, Desktop& desktop, ModbusEvents* events, const SiteOptions& options)
    : Site(std::move(parts.port), std::move(parts.timer), desktop, options.userMode),
      port_(parts.portView),
      timer_(parts.timerView) {
  Modbus& control = Control();
  control.Advise(events);
  // Without a setup none of these setters is called and the control's own starting values stand.
  if (const auto& setup = options.setup) {
    control.BaudRate(setup->baudRate);
    control.Parity(setup->parity);
    control.DataBit(setup->dataBit);
    control.StopBit(setup->stopBit);
    control.RespondTimeOut(setup->respondTimeOut);
  }
}

}  // namespace tolvane::host
