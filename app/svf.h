// selvor-svf: converts an SVF file into an XSVF file that selvor plays
// (svf/convert.h does the converting). It never plays anything and never
// touches an adapter.
#pragma once

// The program: `selvor-svf [--xsvf seed|full] [-o OUT.xsvf] [--check]
// [--strict] [--tck-as-time] FILE.svf`, --help and --version. Returns the
// exit status: 0 converted (with --check: the file can be converted); 1 the
// file cannot be expressed in the profile asked for, or is not sound SVF; 2
// a wrong command line; 3 a file that cannot be read or written.
int run_svf(int argc, char* const* argv, const char* version);
