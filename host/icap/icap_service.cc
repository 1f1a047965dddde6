#include "host/icap/icap_service.h"

#include "host/icap/icap_connection.h"
#include "host/icap/icap_responses.h"

namespace vorn_icap {

IcapService::IcapService(const IcapOptions& options, RequestJudge& judge, std::string istag)
    : options_(options),
      istag_(std::move(istag)),
      runtime_(options_.serving, judge,
               {[this](tcp::socket socket, vorn_proxy::ProxyWorker& worker, std::string peerKey,
                       std::unique_ptr<vorn_proxy::ConnectionSlot> slot) {
                  IcapConnection::Serve(std::move(socket), worker, *this, std::move(peerKey), std::move(slot));
                },
                [this](int status) { return ErrorResponse(ServiceTag(), status).front; },
                vorn_proxy::ConnectionPlacement::kInTurn}) {}

IcapService::~IcapService() { Stop(); }

bool IcapService::Start(std::string& failure) { return runtime_.Start(failure); }

void IcapService::SetServiceTag(std::string istag) {
  const std::lock_guard guard(tagLock_);
  istag_ = std::move(istag);
}

std::string IcapService::ServiceTag() const {
  const std::lock_guard guard(tagLock_);
  return istag_;
}

}  // namespace vorn_icap
