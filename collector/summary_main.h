// zendrel-collector summary --db FILE|URL [--json] [--html FILE]
#pragma once

// argv[0] is "summary". Returns the process's exit code.
int SummaryMain(int argc, char** argv);
