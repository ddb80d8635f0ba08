// The collector's HTTP listener for operators, apart from the report ports:
// GET /metrics (the text exposition format), /healthz (200 while the accept loop
// goes round) and /readyz (200 while the store commits, else 503). It runs on
// civetweb's own threads and only reads the atomic figures of collector_metrics.h,
// so a scrape costs the loop and the writer nothing but those reads.
#pragma once
#include <string>

// Starts listening on ADDRESS:PORT ("[::1]:PORT" for IPv6; port 0 picks one);
// *bound tells the address it got. False with the reason.
bool StartMetricsServer(const std::string& where, std::string* bound, std::string* why);
void StopMetricsServer();
