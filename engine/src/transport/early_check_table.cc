/*
 * Keeps, for each offer expected by our ufrag, the checks and early DTLS of peers that answered
 * before their answer arrived. Expect creates an Offer with its own IceLiteAgent. HandleCheck lets
 * that agent answer and passes non-error answers to Keep, which stores one check per source and
 * maps the source address to the ufrag. HoldDtls uses that map to queue DTLS only from sources
 * that checked. Withdraw or Take removes an offer and the mappings still pointing at it; Take also
 * hands over what was kept.
 */
#include "transport/early_check_table.h"

#include <algorithm>
#include <utility>

#include "p2p/base/stun_message.h"
#include "transport/stun_error_limiter.h"

namespace webrtc::internal {
namespace {

// An unparseable message counts as a plain check, not a nomination.
bool IsNomination(std::span<const uint8_t> check) {
  const auto parsed = cricket::internal::ParseStunMessage(check);
  return parsed.message &&
         parsed.message->Find(cricket::internal::STUN_ATTR_USE_CANDIDATE);
}

}  // namespace

// try_emplace leaves an existing offer and its agent untouched when the ufrag is expected twice.
void EarlyCheckTable::Expect(const IceCredentials& local) {
  offers_.try_emplace(local.ufrag, local);
}

void EarlyCheckTable::Withdraw(const std::string& ufrag) {
  auto it = offers_.find(ufrag);
  if (it == offers_.end())
    return;
  ForgetSources(it->first, it->second);
  offers_.erase(it);
}

bool EarlyCheckTable::Expects(const std::string& ufrag) const {
  return offers_.contains(ufrag);
}

std::optional<std::vector<uint8_t>> EarlyCheckTable::HandleCheck(
    const std::string& ufrag,
    int socket_id,
    const UdpAddress& from,
    std::span<const uint8_t> data,
    int64_t now_ms) {
  // An unexpected ufrag gets no answer and nothing is kept.
  auto it = offers_.find(ufrag);
  if (it == offers_.end())
    return std::nullopt;
  // Before the answer the agent takes any sender ufrag; it answers what it
  // verified with a success.
  std::optional<std::vector<uint8_t>> answer =
      it->second.agent.HandleStun(socket_id, from, data, now_ms);
  // Only a non-error answer is kept, since it shows the agent verified the request. Responses and
  // indications produce no answer and are never kept.
  if (answer && !StunErrorLimiter::IsErrorResponse(*answer))
    Keep(ufrag, it->second, socket_id, from, data);
  return answer;
}

void EarlyCheckTable::Keep(const std::string& ufrag,
                           Offer& offer,
                           int socket_id,
                           const UdpAddress& from,
                           std::span<const uint8_t> data) {
  // A source is its socket and address. Example: a nomination followed by a consent check keeps
  // the nomination; a plain check followed by a nomination is replaced by the nomination.
  const bool nomination = IsNomination(data);
  const auto same_source = [&](const Datagram& kept) {
    return kept.socket_id == socket_id && kept.from == from;
  };
  const auto kept =
      std::find_if(offer.checks.begin(), offer.checks.end(), same_source);
  if (kept != offer.checks.end()) {
    // A nomination is what the peer decided: a later plain check (consent)
    // does not replace it.
    const size_t index = static_cast<size_t>(kept - offer.checks.begin());
    if (nomination || !offer.nominations[index]) {
      kept->bytes.assign(data.begin(), data.end());
      offer.nominations[index] = nomination;
    }
  } else if (offer.checks.size() < kMaxSources) {
    // A peer has a handful of candidates; more are answered, not kept.
    offer.checks.push_back(Datagram{
        socket_id, from, std::vector<uint8_t>(data.begin(), data.end())});
    offer.nominations.push_back(nomination);
  } else {
    return;
  }
  // The source now maps to this offer even if it was another's, so its DTLS joins the offer it
  // last checked. A ninth new source returns above and is never mapped.
  offer_of_source_[from] = ufrag;
}

void EarlyCheckTable::HoldDtls(int socket_id,
                               const UdpAddress& from,
                               std::span<const uint8_t> data) {
  auto source = offer_of_source_.find(from);
  if (source == offer_of_source_.end())
    return;
  auto offer = offers_.find(source->second);
  if (offer == offers_.end())
    return;
  std::deque<Datagram>& dtls = offer->second.dtls;
  // Keeps the newest kMaxDatagrams: the fifth datagram pushes out the first.
  if (dtls.size() >= kMaxDatagrams)
    dtls.pop_front();
  dtls.push_back(Datagram{socket_id, from,
                          std::vector<uint8_t>(data.begin(), data.end())});
}

// Moves the kept data out and erases the offer, so a later check naming this ufrag is no longer
// answered here.
std::optional<EarlyCheckTable::Early> EarlyCheckTable::Take(
    const std::string& ufrag) {
  auto it = offers_.find(ufrag);
  if (it == offers_.end())
    return std::nullopt;
  ForgetSources(it->first, it->second);
  Early early;
  early.checks = std::move(it->second.checks);
  early.dtls.assign(std::make_move_iterator(it->second.dtls.begin()),
                    std::make_move_iterator(it->second.dtls.end()));
  offers_.erase(it);
  return early;
}

void EarlyCheckTable::ForgetSources(const std::string& ufrag,
                                    const Offer& offer) {
  // Unless another offer's check came from there since.
  for (const Datagram& check : offer.checks) {
    auto it = offer_of_source_.find(check.from);
    // Example: source A checks offer X, then offer Y, so the map names Y. Withdrawing X leaves A
    // mapped to Y.
    if (it != offer_of_source_.end() && it->second == ufrag)
      offer_of_source_.erase(it);
  }
}

}  // namespace webrtc::internal
