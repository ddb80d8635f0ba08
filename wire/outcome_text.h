// The outcome report's payload: five numbers as text, "%d %d %d %d %d", with single
// blanks between them and no zero byte of its own (the frame adds one).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr char kOutcomeTextFormat[] = "%d %d %d %d %d";
inline constexpr std::size_t kOutcomeValues = 5;
// The buffer the program formats the text in; the longest text has 11 characters.
inline constexpr std::size_t kOutcomeTextBufferBytes = 100;

struct OutcomeValueLayout {
  const char* name;    // the program's, and the key of the collector's JSON
  const char* column;  // in the collector's table "reports"
  const char* content;
};
// In the order the text gives them.
extern const OutcomeValueLayout kOutcomeValueLayouts[kOutcomeValues];

// The text of the five values into buffer (at most size bytes with its zero byte);
// its length, as snprintf gives it.
int FormatOutcomeValues(char* buffer, std::size_t size, const int values[kOutcomeValues]);

// The five values of an outcome text: decimal integers without sign, leading zero or
// blank, each below 2^31, separated by single blanks, nothing else. False otherwise.
bool ParseOutcomeText(const std::uint8_t* text, std::size_t length, long values[kOutcomeValues]);
