#include "wire/outcome_text.h"

#include <cstdio>

const OutcomeValueLayout kOutcomeValueLayouts[kOutcomeValues] = {
    {"outcomeDownloadSeen", "outcome_download_seen", "1 once a tick saw the torrent downloading or complete"},
    {"outcomePayloadSeen", "outcome_payload_seen", "1 once payload was held while downloading, or it completed"},
    {"outcomePercent", "outcome_percent", "whole percent of the last downloading tick, 100 at completion"},
    {"outcomeCompleted", "outcome_completed", "1 when the download reached finished or seeding"},
    {"outcomeInstallLaunched", "outcome_install_launched", "1 when the user pressed Install and it started"},
};

int FormatOutcomeValues(char* buffer, std::size_t size, const int values[kOutcomeValues]) {
  return std::snprintf(buffer, size, kOutcomeTextFormat, values[0], values[1], values[2], values[3], values[4]);
}

bool ParseOutcomeText(const std::uint8_t* text, std::size_t length, long values[kOutcomeValues]) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + length;
  for (std::size_t i = 0; i < kOutcomeValues; ++i) {
    if (i > 0 && (p == end || *p++ != ' ')) return false;
    const std::uint8_t* digits = p;
    long value = 0;
    while (p != end && *p >= '0' && *p <= '9' && p - digits < 10) value = value * 10 + (*p++ - '0');
    if (p == digits || (*digits == '0' && p - digits > 1)) return false;  // none, or a leading zero
    if (value > 2147483647L || (p != end && *p != ' ')) return false;
    values[i] = value;
  }
  return p == end;
}
