"""What the benches share: testbed/bench/bench.py (the loopback swarm) and
testbed/bench/link_bench.py (the emulated network) are small entry scripts over it.

    processes      the swarm's servers, stopped by pid; the machine's CPU counters
    measure        running a client to its end: wall, CPU, peak and anonymous RSS, I/O over time
    terminal       our program at a pseudo-terminal, answered as a person would answer it
    clients        the other clients' command lines, the rows' names, packing our program
    swarm          the data set, its torrent, tracker, seeders and web seed, on loopback or behind links
    emulated_net   the network namespaces and links of the emulated network, and its profiles
    loopback_runs, loopback_table   the loopback bench's runs and its table
    link_runs, link_table           the emulated network's runs and its table
    tables         medians, ranges and the lines every table ends with
    session        one run of a bench, from its servers' start to its table
    perf_doc       the latest tables kept in docs/performance.md
    options        the command line both entry scripts take
"""
import os
import sys

# The test bed's Python library: free ports, waits, /proc figures, network namespaces.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pylib"))
