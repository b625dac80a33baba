#include "platform/posix/net/Rfc2217Source.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/port/rfc2217/Telnet.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {

using port::rfc2217::Client;

int Rfc2217Source::Open(const std::string& settingsText, const port::LineSettings& settings,
                        EventLoop& loop, LineUp up) {
  loop_ = &loop;
  up_ = std::move(up);
  session_.emplace(settings);
  said_.clear();
  goneReason_.clear();
  halfEscaped_ = false;
  // One bound for the connection and the settings both.
  due_ = loop.Now() + spec_.connectTimeout;
  return tcp_.Open(settingsText, settings, loop,
                   [this](int fd, const std::string& failure) { Connected(fd, failure); });
}

void Rfc2217Source::Connected(int fd, const std::string& failure) {
  if (fd < 0) return Finish(-1, failure);
  fd_ = fd;
  try {
    watch_ = loop_->Watch(fd, EventLoop::kReadable, [this](unsigned ready) { Negotiate(ready); });
  } catch (const RuntimeFailure& refused) {  // the loop is out of resources
    return Finish(-1, refused.what());
  }
  deadline_ = loop_->At(due_, [this] {
    deadline_ = 0;
    // Nothing awaited: the server has not taken the last of what was said to it.
    const std::string awaited = session_->Awaiting();
    Finish(-1, "no answer to " + (awaited.empty() ? std::string("the settings") : awaited) +
                   " within " + std::to_string(spec_.connectTimeout.count()) + " ms");
  });
  Negotiate(EventLoop::kWritable);
}

void Rfc2217Source::Negotiate(unsigned ready) {
  if (ready & EventLoop::kReadable) {
    raw_.clear();
    std::vector<std::int16_t> none;
    const port::Link link = tcp_.Read(raw_, none, false);
    // Data before the line is set was received at other settings; a server that turns the
    // connection away says why in it ("Port's device already in use").
    const std::size_t before = said_.size();
    session_->Receive(raw_, said_, none);
    if (said_.size() > kLongestSaid) said_.resize(std::max(before, kLongestSaid));
    if (session_->GetState() == Client::State::Refused) return Finish(-1, session_->Failure());
    if (link == port::Link::Gone) return Finish(-1, Ended());
  }
  if (!FlushSession()) return Finish(-1, Ended());
  if (session_->GetState() == Client::State::Ready && session_->Output().empty()) {
    return Finish(fd_, "");
  }
  const bool writable = !session_->Output().empty();
  if (writable != watchingWritable_) {
    watchingWritable_ = writable;
    loop_->ChangeWatch(watch_, EventLoop::kReadable | (writable ? EventLoop::kWritable : 0u));
  }
}

std::string Rfc2217Source::Ended() const {
  std::string text(said_.begin(), said_.end());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const bool readable = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isprint(static_cast<unsigned char>(c)) || c == '\r' || c == '\n';
  });
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return "the server ended the connection before the settings were confirmed" +
         (readable ? ", saying \"" + text + "\"" : std::string());
}

void Rfc2217Source::Finish(int fd, const std::string& failure) {
  if (watch_ != 0) loop_->Unwatch(watch_);
  if (deadline_ != 0) loop_->Cancel(deadline_);
  watch_ = deadline_ = 0;
  watchingWritable_ = false;
  if (fd < 0) {
    tcp_.Close();
    fd_ = -1;
  }
  // By value: the core may close this source from inside.
  const LineUp up = std::move(up_);
  up_ = {};
  up(fd, failure);
}

bool Rfc2217Source::FlushSession() {
  // Not connected yet: the session starts by saying all of it. A data byte half sent comes
  // first; the core's next write finishes it.
  if (fd_ < 0 || halfEscaped_) return true;
  ByteBuffer& out = session_->Output();
  std::size_t sent = 0;
  while (sent < out.size()) {
    const auto took = tcp_.Write(out.data() + sent, out.size() - sent);
    if (!took) return false;
    if (*took == 0) break;
    sent += *took;
  }
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

void Rfc2217Source::Apply(const std::string&, const port::LineSettings& settings) {
  if (!session_) return;
  session_->Apply(settings);
  // A connection that failed shows at the next read.
  FlushSession();
}

void Rfc2217Source::Purge() {
  if (!session_) return;
  session_->Purge();
  FlushSession();
}

void Rfc2217Source::Close() noexcept {
  if (watch_ != 0) loop_->Unwatch(watch_);
  if (deadline_ != 0) loop_->Cancel(deadline_);
  watch_ = deadline_ = 0;
  watchingWritable_ = false;
  tcp_.Close();
  fd_ = -1;
  session_.reset();
  up_ = {};
  halfEscaped_ = false;
}

port::Link Rfc2217Source::Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) {
  raw_.clear();
  const port::Link link = tcp_.Read(raw_, events, toEnd);
  session_->Receive(raw_, data, events);
  if (session_->GetState() == Client::State::Refused) {
    goneReason_ = session_->Failure();
    return port::Link::Gone;
  }
  // Answers to the server's own requests; a connection that failed shows at the next read.
  if (link == port::Link::Up) FlushSession();
  return link;
}

std::optional<std::size_t> Rfc2217Source::Write(const std::uint8_t* bytes, std::size_t size) {
  std::size_t taken = 0;
  if (halfEscaped_) {
    const std::uint8_t second = port::telnet::kIac;
    const auto took = tcp_.Write(&second, 1);
    if (!took) return std::nullopt;
    if (*took == 0) return 0;
    halfEscaped_ = false;
    taken = 1;
  }
  if (!FlushSession()) return std::nullopt;
  if (!session_->Output().empty() || taken == size) return taken;

  escaped_.clear();
  port::telnet::AppendEscaped(std::span(bytes + taken, size - taken), escaped_);
  const auto took = tcp_.Write(escaped_.data(), escaped_.size());
  if (!took) return std::nullopt;
  // Back from escaped bytes written to data bytes taken.
  std::size_t left = *took;
  while (left > 0) {
    const std::size_t width = bytes[taken] == port::telnet::kIac ? 2 : 1;
    if (left < width) {
      halfEscaped_ = true;
      break;
    }
    left -= width;
    ++taken;
  }
  return taken;
}

}  // namespace tolvane::posix
