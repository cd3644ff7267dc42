/*
 * Routes each datagram that the socket loop receives to the connection it belongs to, and runs the
 * shared timers, all on the loop thread. Create builds the certificate, then the loop with
 * OnDatagram as its receive handler, then the reflexive-address discovery, and finally arms the
 * one-second tick. Connections enter by_ufrag_ through Register and by_address_ through
 * MapAddress. OnDatagram finds binding requests by the ufrag they name and everything else by
 * source address, and early_checks_ answers or holds traffic for offers whose connection does not
 * exist yet. Teardown sets stopping_ on the loop thread, which every handler and timer checks
 * first, closes the connections and then destroys the loop.
 */
#include "transport/transport_hub.h"

#include <utility>

#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "transport/ice_lite_agent.h"
#include "transport/sctp_association.h"
#include "transport/transport_connection.h"

namespace webrtc::internal {
namespace {

// Signals its event when destroyed: a posted task that the loop drops
// unrun (because it is stopping) still releases the waiting thread.
class DoneSignal {
 public:
  explicit DoneSignal(rtc::Event* event) : event_(event) {}
  ~DoneSignal() { event_->Set(); }
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

 private:
  // Not owned: it points at the event of the BlockingCall frame, which waits for this Set before
  // it returns.
  rtc::Event* event_;
};

}  // namespace

std::shared_ptr<TransportHub> TransportHub::Create(
    const std::vector<std::string>& addresses,
    int min_port,
    int max_port,
    std::string* error) {
  // Built with new because the constructor is private, so make_shared cannot reach it.
  std::shared_ptr<TransportHub> hub(new TransportHub());
  hub->certificate_ = DtlsCertificate::Generate();
  // error may be null, in which case the reason is simply not reported.
  if (!hub->certificate_) {
    if (error)
      *error = "cannot make the DTLS certificate";
    return nullptr;
  }
  // The loop dies before the hub (the destructor stops it first), so the
  // handler may keep a plain pointer.
  TransportHub* self = hub.get();
  hub->loop_ = UdpSocketLoop::Create(
      addresses, min_port, max_port,
      [self](const UdpSocketLoop::LocalSocket& socket, const UdpAddress& from,
             std::span<const uint8_t> data) {
        self->OnDatagram(socket, from, data);
      },
      error);
  // UdpSocketLoop::Create has already written the reason into error.
  if (!hub->loop_)
    return nullptr;
  // Made after the loop because it is built on it; the hub's destructor stops it on the loop
  // thread before the loop goes.
  hub->discovery_ = std::make_unique<ReflexiveAddressDiscovery>(*hub->loop_);
  // The first tick is armed from the loop thread, one kTickIntervalMs after this task runs; each
  // OnTick then arms the next.
  hub->loop_->Post([self] { self->ScheduleTick(); });
  return hub;
}

TransportHub::~TransportHub() {
  // A hub whose Create failed before the loop existed has nothing to stop.
  if (!loop_)
    return;
  // Must not run on the loop thread: BlockingCall would run inline there, but destroying the loop
  // from its own thread trips the check in the loop's destructor.
  BlockingCall([this] {
    stopping_ = true;
    discovery_->Stop();
    CloseAll();
  });
  // The loop may still run a timer or a receive batch until its thread is
  // joined, while loop_ already reads null: stopping_ keeps them away.
  loop_.reset();
}

bool TransportHub::BlockingCall(std::function<void()> task) {
  if (loop_->IsCurrent()) {
    task();
    return true;
  }
  rtc::Event done;
  bool ran = false;
  // The caller drops its own copy right after posting, so only the task holds the signal: the
  // event fires when the task finishes, or when the loop destroys the task unrun while stopping,
  // with ran still false.
  auto signal = std::make_shared<DoneSignal>(&done);
  loop_->Post([signal, &ran, task = std::move(task)]() mutable {
    task();
    // Set before the signal goes, so the waiter reads true once it wakes.
    ran = true;
    signal.reset();
  });
  signal.reset();
  done.Wait(TimeDelta::PlusInfinity());
  return ran;
}

void TransportHub::Register(std::shared_ptr<TransportConnection> connection) {
  const std::string& ufrag = connection->local_ufrag();
  // On a duplicate ufrag the first connection keeps the slot, and requests naming that ufrag keep
  // going to it.
  auto [it, inserted] = by_ufrag_.emplace(ufrag, std::move(connection));
  if (!inserted)
    RTC_LOG(LS_ERROR) << "Shared transport: two connections with the ufrag "
                      << ufrag << "; the second one gets no datagram";
}

void TransportHub::Unregister(TransportConnection* connection) {
  // Scans every address entry, since one connection may own several validated addresses.
  for (auto it = by_address_.begin(); it != by_address_.end();) {
    if (it->second == connection)
      it = by_address_.erase(it);
    else
      ++it;
  }
  auto it = by_ufrag_.find(connection->local_ufrag());
  // The ufrag entry goes only if it is this connection's, so unregistering the second of two
  // connections with one ufrag leaves the first reachable.
  if (it != by_ufrag_.end() && it->second.get() == connection)
    by_ufrag_.erase(it);
}

void TransportHub::MapAddress(const UdpAddress& address,
                              TransportConnection* connection) {
  // operator[] inserts a null entry for a new address, so owner is null there and no move is
  // logged.
  TransportConnection*& owner = by_address_[address];
  if (owner && owner != connection)
    RTC_LOG(LS_INFO) << "Shared transport: " << address.ToString()
                     << " moves from " << owner->local_ufrag() << " to "
                     << connection->local_ufrag();
  owner = connection;
}

bool TransportHub::AllowErrorAnswer(const UdpAddress& to, int64_t now_ms) {
  return error_answers_.Allow(to, now_ms);
}

void TransportHub::UnmapAddress(const UdpAddress& address,
                                TransportConnection* connection) {
  auto it = by_address_.find(address);
  // Only the current owner removes the entry; once MapAddress gave the address to another
  // connection, the old owner's call does nothing.
  if (it != by_address_.end() && it->second == connection)
    by_address_.erase(it);
}

void TransportHub::ExpectEarlyChecks(const IceCredentials& local) {
  // Refused once teardown began, so nothing new enters the table after CloseAll.
  if (!stopping_)
    early_checks_.Expect(local);
}

void TransportHub::WithdrawEarlyChecks(const std::string& ufrag) {
  early_checks_.Withdraw(ufrag);
}

std::optional<EarlyCheckTable::Early> TransportHub::TakeEarlyChecks(
    const std::string& ufrag) {
  return early_checks_.Take(ufrag);
}

void TransportHub::AnswerEarlyCheck(const std::string& ufrag,
                                    const UdpSocketLoop::LocalSocket& socket,
                                    const UdpAddress& from,
                                    std::span<const uint8_t> data,
                                    int64_t now_ms) {
  std::optional<std::vector<uint8_t>> answer =
      early_checks_.HandleCheck(ufrag, socket.id, from, data, now_ms);
  // Success answers always go; error answers go only within the limiter's per-host and per-network
  // rates.
  if (answer && (!StunErrorLimiter::IsErrorResponse(*answer) ||
                 AllowErrorAnswer(from, now_ms))) {
    loop_->Send(socket.id, from, *answer);
  }
}

void TransportHub::AssociationAdded() {
  // Only the step from 0 to 1 arms the timer, and ScheduleSctpTimer ignores a call while one is
  // armed anyway.
  if (++associations_ == 1)
    ScheduleSctpTimer();
}

void TransportHub::AssociationRemoved() {
  // Never goes below zero. The armed timer is not cancelled; it sees the zero count on its next
  // firing and stops.
  if (associations_ > 0)
    --associations_;
}

const UdpAddress* TransportHub::SocketAddress(int socket_id) const {
  // Linear over the bound sockets; null for an id no socket has.
  for (const UdpSocketLoop::LocalSocket& socket : loop_->sockets()) {
    if (socket.id == socket_id)
      return &socket.address;
  }
  return nullptr;
}

TransportConnection* TransportHub::FindByAddress(const UdpAddress& from) const {
  auto it = by_address_.find(from);
  return it == by_address_.end() ? nullptr : it->second;
}

void TransportHub::OnDatagram(const UdpSocketLoop::LocalSocket& socket,
                              const UdpAddress& from,
                              std::span<const uint8_t> data) {
  if (stopping_)
    return;
  TransportConnection* connection = nullptr;
  // Every datagram of one receive batch gets the same timestamp.
  const int64_t now_ms = loop_->batch_time_ms();
  switch (ClassifyDatagram(data)) {
    case DatagramKind::kStun: {
      // Answers to the transport's own binding requests come from STUN
      // servers, which no connection knows.
      if (discovery_->pending() &&
          discovery_->HandleResponse(socket, from, data)) {
        return;
      }
      // A binding request names its connection; the address only serves
      // what names none (indications, responses).
      std::optional<std::string> ufrag =
          IceLiteAgent::LocalUfragOfRequest(data);
      if (ufrag) {
        auto it = by_ufrag_.find(*ufrag);
        connection = it == by_ufrag_.end() ? nullptr : it->second.get();
        // A request whose ufrag is neither registered nor expected leaves connection null and is
        // dropped below without an answer.
        if (!connection && early_checks_.Expects(*ufrag)) {
          AnswerEarlyCheck(*ufrag, socket, from, data, now_ms);
          return;
        }
      } else {
        // Indications and responses name no local ufrag, so only the source address can find their
        // connection.
        connection = FindByAddress(from);
      }
      if (connection)
        connection->HandleStun(socket, from, data, now_ms);
      return;
    }
    case DatagramKind::kDtls:
      // DTLS from an unknown address may belong to a connection not made yet; early_checks_ holds
      // it for that connection to take.
      connection = FindByAddress(from);
      if (connection)
        connection->HandleDtls(from, data, now_ms);
      else
        early_checks_.HoldDtls(socket.id, from, data);
      return;
    case DatagramKind::kRtpOrRtcp:
      // Media from an address that no connection mapped is dropped.
      connection = FindByAddress(from);
      if (connection)
        connection->HandleRtpOrRtcp(from, data, now_ms);
      return;
    case DatagramKind::kOther:
      return;
  }
}

void TransportHub::ScheduleTick() {
  // The task holds a plain this: the hub outlives the loop, and the loop's destructor drops
  // unfired timers.
  loop_->PostDelayed(kTickIntervalMs, [this] { OnTick(); });
}

void TransportHub::OnTick() {
  if (stopping_)
    return;
  const int64_t now_ms = loop_->batch_time_ms();
  // A connection may close (and leave the table) from its tick.
  std::vector<std::shared_ptr<TransportConnection>> connections;
  connections.reserve(by_ufrag_.size());
  for (const auto& [ufrag, connection] : by_ufrag_)
    connections.push_back(connection);
  // Each copy keeps its connection alive through its own OnTick, even if that call unregisters it.
  for (const std::shared_ptr<TransportConnection>& connection : connections)
    connection->OnTick(now_ms);
  // TakeRefused returns the count withheld since the previous tick and resets it, so this warning
  // appears at most once a tick.
  if (const uint64_t refused = error_answers_.TakeRefused()) {
    RTC_LOG(LS_WARNING) << "Shared transport: " << refused
                        << " STUN error answers withheld in the last second"
                        << " (more than " << StunErrorLimiter::kPerSecond
                        << " a second to one host, or "
                        << StunErrorLimiter::kNetworkPerSecond
                        << " to one network)";
  }
  // Not reached once stopping_ is set, so the tick chain ends with teardown.
  ScheduleTick();
}

void TransportHub::ScheduleSctpTimer() {
  // sctp_timer_armed_ keeps at most one SCTP timer pending.
  if (sctp_timer_armed_)
    return;
  sctp_timer_armed_ = true;
  // Start of the interval OnSctpTimer measures, so elapsed_ms is the real time between arming and
  // firing: armed at 1000 and fired at 1013 gives 13, not 10.
  last_sctp_timer_ms_ = loop_->batch_time_ms();
  loop_->PostDelayed(kSctpTimerIntervalMs, [this] { OnSctpTimer(); });
}

void TransportHub::OnSctpTimer() {
  // Cleared first so that ScheduleSctpTimer below, or a later AssociationAdded, can arm it again.
  sctp_timer_armed_ = false;
  if (stopping_)
    return;
  const int64_t now_ms = loop_->batch_time_ms();
  const int64_t elapsed_ms = now_ms - last_sctp_timer_ms_;
  // With no association left the chain stops; the next AssociationAdded from zero restarts it.
  if (associations_ == 0)
    return;
  SctpAssociation::HandleTimers(elapsed_ms);
  ScheduleSctpTimer();
}

void TransportHub::CloseAll() {
  // Copied first because CloseOnLoop may unregister its connection and so change by_ufrag_ while
  // it is walked.
  std::vector<std::shared_ptr<TransportConnection>> connections;
  for (const auto& [ufrag, connection] : by_ufrag_)
    connections.push_back(connection);
  for (const std::shared_ptr<TransportConnection>& connection : connections)
    connection->CloseOnLoop();
  // Clearing drops the hub's shared references; the address entries are plain pointers to the same
  // connections and go with them.
  by_ufrag_.clear();
  by_address_.clear();
}

}  // namespace webrtc::internal
