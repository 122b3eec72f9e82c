#include "sso/GssAcceptorImpl.h"

namespace sso {

std::unique_ptr<GssAcceptorImpl::Request> GssAcceptorImpl::beginAccept(
    uint32_t id, size_t length, const uint8_t* token, std::shared_ptr<GssAcceptResult> result,
    std::function<void(std::exception_ptr)> done) {
  std::exception_ptr error;
  try {
    accept(id, length, token, *result);
  } catch (...) {
    error = std::current_exception();
  }
  done(error);
  return nullptr;
}

std::unique_ptr<GssAcceptorImpl::Request> GssAcceptorImpl::beginSaveDelegCreds(uint32_t id,
                                                                               SaveDone done) {
  plat::String name;
  std::exception_ptr error;
  try {
    name = saveDelegCreds(id);
  } catch (...) {
    error = std::current_exception();
  }
  done(std::move(name), error);
  return nullptr;
}

std::unique_ptr<GssAcceptorImpl::Request> GssAcceptorImpl::beginNewContext(NewDone done) {
  uint32_t id = 0;
  std::exception_ptr error;
  try {
    id = newContext();
  } catch (...) {
    error = std::current_exception();
  }
  done(id, error);
  return nullptr;
}

}  // namespace sso
