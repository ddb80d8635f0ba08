// zendrel-collector forget --machine-id HEX --db FILE|URL
#pragma once

// argv[0] is "forget". Returns the process's exit code.
int ForgetMain(int argc, char** argv);
