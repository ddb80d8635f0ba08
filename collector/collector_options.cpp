#include "collector/collector_options.h"

#include <cstdlib>

#include "collector/code_page_text.h"

namespace {

bool ParseSeconds(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  double number = std::strtod(text, &end);
  if (*text < '0' || *text > '9' || *end || !(number >= low && number <= high)) return false;
  *value = number;
  return true;
}

std::string Refusal(const std::string& option, const char* wanted, const char* value) {
  return option + " wants " + wanted + ", not \"" + value + "\"";
}

}  // namespace

// A whole decimal number from low to high: digits only, no sign or blank.
bool ParseWhole(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t* value) {
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (const char* p = text; *p; ++p, ++digits) {
    if (*p < '0' || *p > '9' || digits >= 10) return false;
    number = number * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (digits == 0 || number < low || number > high) return false;
  *value = static_cast<std::uint32_t>(number);
  return true;
}

bool ParsePort(const char* text, std::uint16_t* port) {
  std::uint32_t value;
  if (!ParseWhole(text, 0, 65535, &value)) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseSettings(int argc, char** argv, Settings* s, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      *why = "missing value after " + option;
      return false;
    }
    const char* value = argv[++i];
    std::uint16_t port;
    if (option == "--listen") {
      s->listen.push_back(value);
    } else if (option == "--out") {
      s->out = value;
    } else if (option == "--db") {
      s->db = value;
    } else if (option == "--never-answer" || option == "--wrong-byte" || option == "--close-at-once") {
      if (!ParsePort(value, &port)) {
        *why = Refusal(option, "a port from 0 to 65535", value);
        return false;
      }
      s->faults[port] = option == "--never-answer" ? Fault::NeverAnswer
                        : option == "--wrong-byte" ? Fault::WrongByte
                                                   : Fault::CloseAtOnce;
    } else if (option == "--max-bytes") {
      if (!ParseWhole(value, kMinimumFrameBytes, kLargestFrameBytes, &s->maxBytes)) {
        *why = Refusal(option, "a frame length from 98 to 577 bytes", value);
        return false;
      }
    } else if (option == "--read-timeout") {
      if (!ParseSeconds(value, 0.1, 3600, &s->readTimeout)) {
        *why = Refusal(option, "seconds from 0.1 to 3600", value);
        return false;
      }
    } else if (option == "--header-timeout") {
      if (!ParseSeconds(value, 0.1, 3600, &s->headerTimeout)) {
        *why = Refusal(option, "seconds from 0.1 to 3600", value);
        return false;
      }
    } else if (option == "--code-page") {
      std::uint32_t codePage;
      if (!ParseWhole(value, 1, 65535, &codePage)) {
        *why = Refusal(option, "an ANSI code page of Windows", value);
        return false;
      }
      std::string reason;
      if (!UseTextCodePage(static_cast<int>(codePage), &reason)) {
        *why = Refusal(option, "an ANSI code page of Windows", value) + ": " + reason;
        return false;
      }
    } else if (option == "--max-per-address") {
      if (!ParseWhole(value, 1, kMostConnections, &s->maxPerAddress)) {
        *why = Refusal(option, "a number of connections from 1 to 20000", value);
        return false;
      }
    } else if (option == "--max-connections") {
      if (!ParseWhole(value, 1, kMostConnections, &s->maxConnections)) {
        *why = Refusal(option, "a number of connections from 1 to 20000", value);
        return false;
      }
    } else if (option == "--metrics") {
      // Only ADDRESS:PORT: the HTTP server would take a bare port as every interface,
      // and commas or letters after the port as more listeners or TLS.
      std::string where = value;
      std::size_t colon = where.rfind(':');
      std::uint16_t port;
      if (colon == std::string::npos || colon == 0 || where.find(',') != std::string::npos ||
          !ParsePort(where.c_str() + colon + 1, &port)) {
        *why = Refusal(option, "ADDRESS:PORT", value);
        return false;
      }
      s->metrics = where;
    } else if (option == "--keep-addresses") {
      if (!ParseAddressKeeping(value, &s->keepAddresses)) {
        *why = Refusal(option, "full, short or none", value);
        return false;
      }
    } else if (option == "--keep-days") {
      if (!ParseWhole(value, 1, 36500, &s->keepDays)) {
        *why = Refusal(option, "a number of days from 1 to 36500", value);
        return false;
      }
    } else {
      *why = "unknown option " + option;
      return false;
    }
  }
  if (s->listen.empty()) *why = "nothing to listen on";
  return !s->listen.empty();
}

