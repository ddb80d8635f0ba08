// A stand-in for systemd-inhibit and the system bus, for tests of the request to
// stay awake at a terminal: while it exists, PATH starts with a folder holding a
// systemd-inhibit that appends "start ARGS" to a log when it is started and "end"
// once its command (cat, reading the lock holder's pipe) has ended, and
// DBUS_SYSTEM_BUS_ADDRESS names a socket file of its own. Both are put back after.
#pragma once
#include <string>

class InhibitorStandIn {
 public:
  explicit InhibitorStandIn(const std::string& folder);
  ~InhibitorStandIn();
  InhibitorStandIn(const InhibitorStandIn&) = delete;
  InhibitorStandIn& operator=(const InhibitorStandIn&) = delete;

  bool ok() const { return bus_ >= 0; }
  const std::string& log() const { return log_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string log_;
  std::string savedPath_;
  int bus_ = -1;
};
