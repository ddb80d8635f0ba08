// A statistics schedule that records each report the progress logic asks for,
// whether due or not. Link zendrel_fake_statistics_schedule instead of
// zendrel_statistics_schedule.
#pragma once
#include <vector>

// The force flag of every statistics report asked for, in call order.
extern std::vector<bool> statisticsReports;
