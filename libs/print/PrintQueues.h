#pragma once

// The print service's queues as the root coprocess changes them. Every
// operation records the IPP status of its last print-service operation.

#include <string>
#include <vector>

namespace print {

class PrintQueues {
 public:
  virtual ~PrintQueues() = default;
  // The queue's "device-uri"; false when there is no such queue.
  virtual bool deviceUri(const std::string& queue, std::string& uri) = 0;
  // The "device-uri" of every queue.
  virtual std::vector<std::string> deviceUris() = 0;
  virtual bool add(const std::string& queue, const std::string& description,
                   const std::string& ppdFile, const std::string& uri,
                   const std::string& allowedUsers) = 0;
  virtual bool remove(const std::string& queue) = 0;
  virtual bool setAllowed(const std::string& queue, const std::string& allowedUsers) = 0;
  // Removes the queues of endpoints that are gone.
  virtual bool tidy() = 0;
  virtual int lastStatus() const = 0;
};

// Where no print service is built in: every operation raises.
class NoPrintService : public PrintQueues {
 public:
  bool deviceUri(const std::string& queue, std::string& uri) override;
  std::vector<std::string> deviceUris() override;
  bool add(const std::string& queue, const std::string& description, const std::string& ppdFile,
           const std::string& uri, const std::string& allowedUsers) override;
  bool remove(const std::string& queue) override;
  bool setAllowed(const std::string& queue, const std::string& allowedUsers) override;
  bool tidy() override;
  int lastStatus() const override { return 0; }
};

}  // namespace print
