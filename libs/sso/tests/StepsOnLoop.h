#pragma once

// One step of an acceptor or of a GSSAPI implementation, waited for on a
// loop: for the tests that look at a single step's outcome. The step's
// failure is raised, as a caller that waits would meet it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "sso/Acceptor.h"
#include "sso/GssAcceptorImpl.h"

namespace ssotest {

// Serves loop until the step told; raises its failure.
inline void finishStep(io::FdSelectManager& loop, const bool& told, std::exception_ptr& error) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!told && std::chrono::steady_clock::now() < end)
    loop.processEvents(5);
  if (!told) throw plat::Exception("the step did not answer within 30 s");
  if (error) std::rethrow_exception(error);
}

inline uint32_t newContext(io::FdSelectManager& loop, sso::GssAcceptorImpl& impl) {
  bool told = false;
  uint32_t id = 0;
  std::exception_ptr error;
  auto request = impl.beginNewContext([&](uint32_t i, std::exception_ptr e) {
    told = true;
    id = i;
    error = e;
  });
  finishStep(loop, told, error);
  return id;
}

inline void accept(io::FdSelectManager& loop, sso::GssAcceptorImpl& impl, uint32_t id,
                   size_t length, const uint8_t* token, sso::GssAcceptResult& result) {
  bool told = false;
  std::exception_ptr error;
  auto filled = std::make_shared<sso::GssAcceptResult>();
  auto request = impl.beginAccept(id, length, token, filled, [&](std::exception_ptr e) {
    told = true;
    error = e;
  });
  finishStep(loop, told, error);
  result = std::move(*filled);
}

inline plat::String saveDelegCreds(io::FdSelectManager& loop, sso::GssAcceptorImpl& impl,
                                   uint32_t id) {
  bool told = false;
  plat::String name;
  std::exception_ptr error;
  auto request = impl.beginSaveDelegCreds(id, [&](plat::String n, std::exception_ptr e) {
    told = true;
    name = std::move(n);
    error = e;
  });
  finishStep(loop, told, error);
  return name;
}

// reply: replaced by the token to send back.
inline std::unique_ptr<kxauth::SSessionWithPerms> acceptToken(io::FdSelectManager& loop,
                                                              sso::Acceptor& acceptor,
                                                              size_t length, const uint8_t* token,
                                                              std::vector<uint8_t>& reply) {
  bool told = false;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  std::exception_ptr error;
  auto request = acceptor.beginAcceptToken(length, token,
                                           [&](std::unique_ptr<kxauth::SSessionWithPerms> s,
                                               std::vector<uint8_t> r, std::exception_ptr e) {
                                             told = true;
                                             session = std::move(s);
                                             reply = std::move(r);
                                             error = e;
                                           });
  finishStep(loop, told, error);
  return session;
}

}  // namespace ssotest
