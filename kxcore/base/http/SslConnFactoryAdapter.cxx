#include "http/SslConnFactoryAdapter.h"

#include "http/NativeHttpClient.h"
#include "io/IoConnector.h"
#include "ssl/SslConnFactory.h"

namespace http {

SslConnFactoryAdapter::SslConnFactoryAdapter(std::unique_ptr<ssl::SslConnFactory> factory)
    : factory_(std::move(factory)) {}

SslConnFactoryAdapter::~SslConnFactoryAdapter() = default;

std::unique_ptr<io::IoConnector> SslConnFactoryAdapter::makeConnector(
    std::unique_ptr<io::IoConnector> inner, const char* name) {
  return std::unique_ptr<io::IoConnector>(factory_->makeConnector(inner.release(), name));
}

std::unique_ptr<NativeHttpClient> createHttpsClient(ssl::SslCertLookup* lookup) {
  return std::make_unique<NativeHttpClient>(
      std::make_unique<SslConnFactoryAdapter>(std::make_unique<ssl::SslConnFactory>(lookup)));
}

}  // namespace http
