/*
 * Turns a port map into a factory that looks up the port's spec on each call and builds the source
 * its kind asks for.
 */
#include "platform/posix/PortSources.h"

#include <memory>
#include <utility>

#include "platform/posix/net/Rfc2217Source.h"
#include "platform/posix/net/TcpSource.h"
#include "platform/posix/serial/DeviceSource.h"

namespace tolvane::posix {

port::SourceFactory PortSources(PortMap ports, Syscalls& calls) {
  // The factory owns its map but only refers to `calls`, which must outlive it.
  return
      [ports = std::move(ports), &calls](std::int16_t port) -> std::unique_ptr<port::ByteSource> {
        port::PortSpec spec = ports.Spec(port);
        if (spec.kind == port::PortSpec::Kind::Tcp)
          return std::make_unique<TcpSource>(std::move(spec), calls);
        if (spec.kind == port::PortSpec::Kind::Rfc2217)
          return std::make_unique<Rfc2217Source>(std::move(spec), calls);
        return std::make_unique<DeviceSource>(std::move(spec), calls);
      };
}

}  // namespace tolvane::posix
