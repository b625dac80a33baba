// Telnet option negotiation for one end of a connection: for each option, whether this end
// performs it ("us": WILL/WONT, answered by DO/DONT) and whether the peer does ("him": DO/DONT,
// answered by WILL/WONT). Options outside the policy are refused; an agreed request is never
// answered again, so two ends that both ask do not loop (the rules of RFC 1143, without the queue
// for changing one's mind, which neither end here ever does).
#pragma once

#include <array>
#include <cstdint>

#include "tolvane/platform/Checked.h"

namespace tolvane::port::telnet {

enum class Side { Us, Him };

class Options {
 public:
  enum class State { No, Asked, Yes, Refused };

  // Agrees to `option` on `side` when the peer asks for it.
  void Accept(Side side, std::uint8_t option);
  // Asks the peer for `option` on `side` (WILL for us, DO for him), appending the request to `out`.
  void Ask(Side side, std::uint8_t option, ByteBuffer& out);
  // Handles the peer's WILL, WONT, DO or DONT, appending the answer (if one is due) to `out`.
  void Receive(std::uint8_t verb, std::uint8_t option, ByteBuffer& out);

  // Refused: asked for and declined, or agreed and later withdrawn by the peer.
  State Of(Side side, std::uint8_t option) const;

 private:
  struct Entry {
    State state = State::No;
    bool accepted = false;
  };
  Entry& At(Side side, std::uint8_t option) { return (side == Side::Us ? us_ : him_)[option]; }
  std::array<Entry, 256> us_{};
  std::array<Entry, 256> him_{};
};

}  // namespace tolvane::port::telnet
