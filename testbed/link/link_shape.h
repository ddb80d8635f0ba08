// What one direction of an emulated link does to the packets that cross it, and
// how a shape is read from its command-line form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct LinkShape {
  double delay_ms = 0;      // one-way delay
  double jitter_ms = 0;     // each packet's delay drawn uniformly from delay +- jitter
  double rate_bps = 0;      // bits per second on the wire; 0 = unlimited
  double loss = 0;          // probability that a packet is lost, 0..1
  uint64_t queue_bytes = 0; // bytes that may wait for the rate limit; 0 = chosen from the rate
};

// Reads "delay=75ms,jitter=2ms,rate=200mbit,loss=0.1%,queue=256k" into shape, keeping
// what the text does not name. Returns an error message, or nothing when it is read.
std::optional<std::string> ParseLinkShape(const std::string& text, LinkShape& shape);

// The queue that a shape really gets: its own, or 100 ms of its rate (at least 64 KiB).
uint64_t QueueBytesOf(const LinkShape& shape);

std::string DescribeLinkShape(const LinkShape& shape);
